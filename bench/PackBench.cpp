// Packs a generated build folder of about 50 MB, half HTML and script text, half random bytes,
// and sets it against the limit: zlib at level 9 over the same 1024-byte slices of the same files
// through one reused deflate stream, reading the files and writing the compressed slices as plainly
// as the system allows. The folder is made on disk first; each run, packing or the limit, is timed
// in a fresh process of its own that allocates nothing large before its clock starts, so neither
// inherits the heap of the other or of the generator. Also reports the peak memory the packing
// process takes beyond its largest member.
//
// Run without arguments. "--pack <folder>" and "--limit <folder> <output>" are the timed children.

#include "package/MakeMXP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kTotal = 50 * kMiB;
constexpr int kRounds = 3;
constexpr const char* kPackageName = "Bench.mxp";

const char* const kWords[] = {
    "record", "recordset", "server", "behavior", "insert", "update", "delete", "table", "column", "value",
    "connection", "string", "field", "form", "submit", "redirect", "page", "session", "user", "login",
    "query", "result", "filter", "parameter", "default", "the", "and", "of", "to", "when", "with",
    "from", "each", "first", "last", "next", "previous", "show", "hide", "region", "repeat", "navigation",
    "detail", "master", "list", "item", "index", "count", "total", "number", "date", "time", "name",
    "description", "author", "license", "extension", "folder", "participant", "group", "dialog", "title"};
const char* const kTags[] = {"div", "span", "p", "td", "tr", "table", "a", "li", "ul", "form", "input", "label", "select", "option"};
const char* const kAttributes[] = {"class", "id", "name", "value", "href", "style", "type", "width", "align"};
const char* const kKeywords[] = {"var", "function", "return", "if", "else", "for", "while", "new", "this", "null", "true", "false"};

template <typename T, std::size_t N>
const T& pick(QRandomGenerator& random, const T (&list)[N])
{
    return list[random.bounded(int(N))];
}

QByteArray identifier(QRandomGenerator& random)
{
    QByteArray name = pick(random, kWords);
    if (random.bounded(2))
        name += QByteArray(pick(random, kWords)).left(1).toUpper() + QByteArray(pick(random, kWords)).mid(1);
    return name;
}

QByteArray sentence(QRandomGenerator& random)
{
    QByteArray text;
    const int words = 4 + random.bounded(12);
    for (int i = 0; i < words; ++i)
        text += QByteArray(i ? " " : "") + pick(random, kWords);
    return text + '.';
}

QByteArray htmlPage(QRandomGenerator& random, qint64 size)
{
    QByteArray page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n<title>"
        + sentence(random) + "</title>\n</head>\n<body>\n";
    int depth = 0;
    while (page.size() < size) {
        const QByteArray tag = pick(random, kTags);
        QByteArray line = QByteArray(depth * 2, ' ') + '<' + tag;
        for (int a = random.bounded(3); a > 0; --a)
            line += ' ' + QByteArray(pick(random, kAttributes)) + "=\"" + identifier(random) + '"';
        line += '>';
        if (random.bounded(3) == 0 && depth < 8) {
            ++depth;
        } else {
            line += sentence(random) + "</" + tag + '>';
            if (depth > 0 && random.bounded(4) == 0) {
                --depth;
                line += "\n" + QByteArray(depth * 2, ' ') + "</div>";
            }
        }
        page += line + '\n';
    }
    return page + "</body>\n</html>\n";
}

QByteArray script(QRandomGenerator& random, qint64 size)
{
    QByteArray code = "// " + sentence(random) + "\n";
    while (code.size() < size) {
        const QByteArray name = identifier(random);
        code += "function " + name + "(" + identifier(random) + ", " + identifier(random) + ")\n{\n";
        for (int s = 2 + random.bounded(10); s > 0; --s) {
            switch (random.bounded(4)) {
            case 0:
                code += "  var " + identifier(random) + " = \"" + sentence(random) + "\";\n";
                break;
            case 1:
                code += "  if (" + identifier(random) + " == " + QByteArray::number(random.bounded(1000)) + ") {\n    "
                    + identifier(random) + "." + identifier(random) + "(" + identifier(random) + ");\n  }\n";
                break;
            case 2:
                code += "  for (var i = 0; i < " + identifier(random) + ".length; i++) " + identifier(random) + "[i] = "
                    + pick(random, kKeywords) + ";\n";
                break;
            default:
                code += "  // " + sentence(random) + "\n";
            }
        }
        code += "  return " + identifier(random) + ";\n}\n\n";
    }
    return code;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray randomBytes(QRandomGenerator& random, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.generate() & 0xff);
    return bytes;
}

// Sizes from a few KB to a few MB, with one text member much larger than the rest; text and
// random bytes take turns so that each is half of the content.
QStringList generateFolder(const QString& folder, qint64& largest)
{
    QRandomGenerator random(20100630);
    QStringList names;
    qint64 textBytes = 0, randomTotal = 0;
    largest = 0;
    int index = 0;
    while (textBytes + randomTotal < kTotal) {
        const bool first = index == 0;
        const qint64 size = first ? 8 * kMiB : qint64(2048 * std::pow(2.0, random.generateDouble() * 10));
        const bool noise = !first && randomTotal < textBytes;
        const bool page = !noise && !first && random.bounded(2) == 0;
        const char* stem = noise ? "data" : page ? "page" : "script";
        const char* extension = noise ? "bin" : page ? "htm" : "js";
        const QString name = QStringLiteral("%1%2.%3").arg(QLatin1String(stem)).arg(index++, 4, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(extension));
        const QByteArray bytes = noise ? randomBytes(random, size) : page ? htmlPage(random, size) : script(random, size);
        if (!writeFile(folder + '/' + name, bytes))
            return {};
        names.append(name);
        (noise ? randomTotal : textBytes) += bytes.size();
        largest = std::max<qint64>(largest, bytes.size());
    }
    const QByteArray mxi = "<macromedia-extension name=\"Bench\" version=\"1.0.0\" type=\"serverBehavior\">\n</macromedia-extension>\n";
    writeFile(folder + "/Bench.mxi", mxi);
    names.append(QStringLiteral("Bench.mxi"));
    return names;
}

// The children below use the system directly and keep their buffers on the stack until the clock
// runs, so the process is as fresh at the start of timing as a program packing right after start-up.

double now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A field of /proc/self/status in KiB, -1 where there is none.
long long statusKiB(const char* field)
{
    char text[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const std::size_t length = std::strlen(field);
    for (const char* line = text; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr)
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            return std::strtoll(line + length + 1, nullptr, 10);
    return -1;
}

// Starts the peak-RSS mark afresh at the current RSS.
bool resetPeak()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return done;
}

// Child: packs the folder once. Prints "<seconds> <peak RSS growth in KiB> <peak reset 0/1>".
int packChild(const char* folder)
{
    const bool peakReset = resetPeak();
    const long long before = peakReset ? statusKiB("VmRSS") : statusKiB("VmHWM");
    const double start = now();
    const Status made = OrluGlobals::makeMXP(FolderItem::fromPath(QFile::decodeName(folder)), QLatin1String(kPackageName));
    const double seconds = now() - start;
    const long long growth = statusKiB("VmHWM") - before;
    if (!made) {
        std::fprintf(stderr, "pack failed: %s\n", qPrintable(made.error()));
        return 1;
    }
    std::printf("%.6f %lld %d\n", seconds, growth, int(peakReset));
    return 0;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// Child: the limit. Every regular file of the folder not named with a leading ".", read in blocks,
// each 1024-byte slice deflated at level 9 through one stream reset per slice, the compressed
// bytes written to output. Prints "<seconds> <compressed bytes>".
int limitChild(const char* folder, const char* output)
{
    const double start = now();
    constexpr std::size_t kBlock = 64 * 1024, kOut = 256 * 1024;
    std::vector<unsigned char> block(kBlock), out(kOut);
    std::size_t pending = 0;
    long long compressedTotal = 0;
    z_stream stream{};
    if (::deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    const int target = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    DIR* listing = ::opendir(folder);
    if (target < 0 || !listing)
        return 1;
    const int folderFd = ::dirfd(listing);
    bool ok = true;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            break;
        }
        for (;;) {
            std::size_t filled = 0;
            while (filled < kBlock) {
                const ssize_t got = ::read(fd, block.data() + filled, kBlock - filled);
                if (got <= 0)
                    break;
                filled += std::size_t(got);
            }
            for (std::size_t offset = 0; offset < filled; offset += 1024) {
                if (kOut - pending < compressBound(1024)) {
                    ok = ok && writeAll(target, out.data(), pending);
                    pending = 0;
                }
                ::deflateReset(&stream);
                stream.next_in = block.data() + offset;
                stream.avail_in = uInt(std::min<std::size_t>(1024, filled - offset));
                stream.next_out = out.data() + pending;
                stream.avail_out = uInt(kOut - pending);
                if (::deflate(&stream, Z_FINISH) != Z_STREAM_END)
                    ok = false;
                pending += stream.total_out;
                compressedTotal += stream.total_out;
            }
            if (filled < kBlock)
                break;
        }
        ::close(fd);
    }
    ok = ok && writeAll(target, out.data(), pending);
    ::closedir(listing);
    ::deflateEnd(&stream);
    ok = ::close(target) == 0 && ok;
    const double seconds = now() - start;
    if (!ok)
        return 1;
    std::printf("%.6f %lld\n", seconds, compressedTotal);
    return 0;
}

// Runs this program as a child and returns the numbers of its one output line.
QList<double> runChild(const QStringList& arguments, QTextStream& out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        out << "child " << arguments.first() << " failed" << Qt::endl;
        return {};
    }
    QList<double> numbers;
    for (const QByteArray& field : child.readAllStandardOutput().simplified().split(' '))
        numbers.append(field.toDouble());
    return numbers;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--pack") == 0)
        return packChild(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--limit") == 0)
        return limitChild(argv[2], argv[3]);

    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString folder = root.filePath(QStringLiteral("build"));
    QDir().mkpath(folder);
    qint64 largest = 0;
    const QStringList names = generateFolder(folder, largest);
    if (names.isEmpty()) {
        std::fprintf(stderr, "cannot write the build folder\n");
        return 1;
    }
    qint64 total = 0;
    for (const QString& name : names)
        total += QFileInfo(folder + '/' + name).size();
    out << "members: " << names.size() << ", content: " << QString::number(double(total) / kMiB, 'f', 1)
        << " MiB (half text, half random), largest member: " << QString::number(double(largest) / kMiB, 'f', 1)
        << " MiB" << Qt::endl;

    const QString packagePath = folder + '/' + QLatin1String(kPackageName);
    const QString limitOutput = root.filePath(QStringLiteral("limit.out"));
    double packBest = 1e300, limitBest = 1e300;
    qint64 peakGrowthKiB = 0, packageSize = 0, limitSize = 0;
    bool peakReset = true;
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(packagePath);   // an older package would become a member
        const QList<double> pack = runChild({QStringLiteral("--pack"), folder}, out);
        if (pack.size() != 3)
            return 1;
        packageSize = QFileInfo(packagePath).size();
        QFile::remove(packagePath);
        peakGrowthKiB = std::max(peakGrowthKiB, qint64(pack.at(1)));
        peakReset = peakReset && pack.at(2) != 0;
        packBest = std::min(packBest, pack.at(0));

        const QList<double> limit = runChild({QStringLiteral("--limit"), folder, limitOutput}, out);
        if (limit.size() != 2)
            return 1;
        limitSize = qint64(limit.at(1));
        QFile::remove(limitOutput);
        limitBest = std::min(limitBest, limit.at(0));
        out << "round " << round + 1 << ": pack " << QString::number(pack.at(0), 'f', 3) << " s, limit "
            << QString::number(limit.at(0), 'f', 3) << " s" << Qt::endl;
    }

    out << "package: " << QString::number(double(packageSize) / kMiB, 'f', 1) << " MiB (compressed slices alone: "
        << QString::number(double(limitSize) / kMiB, 'f', 1) << " MiB)" << Qt::endl;
    out << "best of " << kRounds << ", each in a fresh process: pack " << QString::number(packBest, 'f', 3)
        << " s, limit (zlib level 9, one stream reset per slice) " << QString::number(limitBest, 'f', 3) << " s" << Qt::endl;
    if (!peakReset)
        out << "(peak mark could not be reset: growth measured against the earlier peak)" << Qt::endl;
    out << "peak RSS growth while packing: " << QString::number(double(peakGrowthKiB) / 1024, 'f', 2) << " MiB" << Qt::endl;
    out << "peak memory over largest member: "
        << QString::number((double(peakGrowthKiB) * 1024 - double(largest)) / kMiB, 'f', 2) << " MiB" << Qt::endl;
    out << "pack/limit ratio: " << QString::number(packBest / limitBest, 'f', 3) << Qt::endl;
    return 0;
}
