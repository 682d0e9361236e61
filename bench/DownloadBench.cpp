// Downloads an installer of 256 MiB (by default) from a server on 127.0.0.1 and reports how much
// the downloading process's peak memory grows and how long it takes, against the limit: the same
// bytes received by a plain socket read into one fixed 1 MiB buffer, written to a file that is
// then synced, as our writer syncs. Each run, ours or the
// limit's, is a fresh process that allocates nothing large before its measure starts; the two
// take turns, and the median of the runs is reported with the lowest and highest.
//
// Run: parvelle_bench_download [--mib <size>] [--runs <count>]
// "--child <http|plain> <port> <file> <bytes>" is a measured child.

#include "platform/FolderItem.h"
#include "updates/HTTPSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

using namespace Bench;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const char* const kTarget = "/demos/dl/parvelle.dmg.gz";

// Puts the whole buffer out; to a socket without the signal a closed peer raises.
bool writeAll(int fd, const char* data, std::size_t size, bool socket = false)
{
    while (size > 0) {
        const ssize_t put = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// The server: answers every request on its connection with the installer's bytes and a
// Content-Length, then closes. One connection at a time, for as long as the program runs.
int startServer(qint64 bytes)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    std::thread([listener, bytes] {
        std::vector<char> pattern(static_cast<std::size_t>(kMiB));
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = char((i * 2654435761u) >> 13);
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
                if (got <= 0)
                    break;
                request.append(chunk, std::size_t(got));
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
            bool ok = writeAll(connection, head.data(), head.size(), true);
            for (qint64 sent = 0; ok && sent < bytes;) {
                const std::size_t size = std::size_t(std::min<qint64>(kMiB, bytes - sent));
                ok = writeAll(connection, pattern.data(), size, true);
                sent += qint64(size);
            }
            ::shutdown(connection, SHUT_WR);
            while (::recv(connection, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(connection);
        }
    }).detach();
    return ntohs(address.sin_port);
}

// Child: our download, through HTTPSocket and the one writer.
int httpChild(int argc, char** argv, int port, const char* file, qint64 bytes)
{
    QCoreApplication app(argc, argv);
    resetPeak();
    const long long before = statusKiB("VmHWM");
    const double start = now();
    QString failure;
    {
        HTTPSocket socket;
        QObject::connect(&socket, &HTTPSocket::DownloadComplete, &app, &QCoreApplication::quit);
        QObject::connect(&socket, &HTTPSocket::Error, &app, [&](const QString& message) {
            failure = message;
            QCoreApplication::quit();
        });
        socket.Get(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(kTarget)),
                   FolderItem::fromPath(QFile::decodeName(file)), 60);
        QCoreApplication::exec();
    }
    const double seconds = now() - start;
    const long long growth = statusKiB("VmHWM") - before;
    if (!failure.isEmpty() || QFileInfo(QFile::decodeName(file)).size() != bytes) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("%.6f %lld\n", seconds, growth);
    return 0;
}

// Child: the limit. The same request on a plain socket, each read into one fixed buffer and
// written to the file, which is then synced as our writer syncs it.
int plainChild(int port, const char* file, qint64 bytes)
{
    resetPeak();
    const long long before = statusKiB("VmHWM");
    const double start = now();
    std::vector<char> buffer(static_cast<std::size_t>(kMiB));
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const std::string request = std::string("GET ") + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nConnection: close\r\n\r\n";
    const int target = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (connection < 0 || target < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || !writeAll(connection, request.data(), request.size(), true))
        return 1;
    std::size_t held = 0;
    bool inBody = false;
    qint64 received = 0;
    for (;;) {
        const ssize_t got = ::recv(connection, buffer.data() + held, buffer.size() - held, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        held += std::size_t(got);
        std::size_t from = 0;
        if (!inBody) {
            const char* end = static_cast<const char*>(memmem(buffer.data(), held, "\r\n\r\n", 4));
            if (!end)
                continue;
            from = std::size_t(end - buffer.data()) + 4;
            inBody = true;
        }
        if (!writeAll(target, buffer.data() + from, held - from))
            return 1;
        received += qint64(held - from);
        held = 0;
    }
    const bool synced = ::fsync(target) == 0;
    ::close(target);
    ::close(connection);
    const double seconds = now() - start;
    const long long growth = statusKiB("VmHWM") - before;
    if (!synced || received != bytes) {
        std::fprintf(stderr, "plain read failed: %lld of %lld bytes\n", received, bytes);
        return 1;
    }
    std::printf("%.6f %lld\n", seconds, growth);
    return 0;
}

// Runs this program as a child and returns the numbers of its one output line.
QList<double> runChild(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    QList<double> numbers;
    for (const QByteArray& field : child.readAllStandardOutput().simplified().split(' '))
        numbers.append(field.toDouble());
    return numbers;
}

QString summary(QList<double> values, int decimals)
{
    const Spread s = spread(std::vector<double>(values.begin(), values.end()));
    return QStringLiteral("%1 [%2-%3]").arg(s.median, 0, 'f', decimals).arg(s.min, 0, 'f', decimals).arg(s.max, 0, 'f', decimals);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        const int port = std::atoi(argv[3]);
        const qint64 bytes = std::atoll(argv[5]);
        if (std::strcmp(argv[2], "http") == 0)
            return httpChild(argc, argv, port, argv[4], bytes);
        return plainChild(port, argv[4], bytes);
    }

    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    qint64 mib = 256;
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::max<qint64>(1, std::atoll(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const qint64 bytes = mib * kMiB;
    const int port = startServer(bytes);
    QTemporaryDir folder;
    if (port <= 0 || !folder.isValid()) {
        std::fprintf(stderr, "cannot start the server or make a folder\n");
        return 1;
    }
    const QString file = folder.filePath(QStringLiteral("parvelle.dmg.gz"));

    struct Method {
        const char* name;
        const char* label;
        QList<double> seconds;
        QList<double> growthMiB;
    };
    Method methods[] = {
        {"plain", "limit: plain socket, 1 MiB buffer, to a file", {}, {}},
        {"http", "HTTPSocket (libcurl) through the one writer", {}, {}},
    };
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            Method& method = methods[(run + turn) % 2];   // the two take turns going first
            const QList<double> result = runChild({QStringLiteral("--child"), QLatin1String(method.name),
                                                   QString::number(port), file, QString::number(bytes)});
            QFile::remove(file);
            if (result.size() != 2) {
                out << method.name << " run failed" << Qt::endl;
                return 1;
            }
            method.seconds.append(result.at(0));
            method.growthMiB.append(result.at(1) / 1024);
        }
    }

    out << "download of " << mib << " MiB over loopback, " << runs << " runs each, each in a fresh process" << Qt::endl;
    out << "median [min-max]                                  peak memory growth (MiB)   time (s)" << Qt::endl;
    for (const Method& method : methods)
        out << QString::fromLatin1(method.label).leftJustified(50) << summary(method.growthMiB, 2).leftJustified(27)
            << summary(method.seconds, 3) << Qt::endl;
    // Each run's time against the limit's in the same pair.
    QList<double> ratios;
    for (int run = 0; run < runs; ++run)
        ratios.append(methods[1].seconds.at(run) / methods[0].seconds.at(run));
    out << "time ours/limit, median of the pairs [min-max]: " << summary(ratios, 2) << Qt::endl;
    return 0;
}
