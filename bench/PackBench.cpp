// Packs build folders of the shapes users have and sets each against the limit: zlib at level 9
// over the same 1024-byte slices of the same files through one deflate stream reset for each
// slice, reading each file in blocks and writing the same records to a file that it syncs, as any
// safe writer must. The limit's output must be the package byte for byte, which the benchmark
// checks. Shapes:
// - a 50 MB folder of members from a few KB to a few MB, half text and half random bytes;
// - 5,000 members of 1 to 4 KB of text, as a large build folder of small dialogs and scripts;
// - one member of 256 MiB, text and random bytes in turns.
// Each folder is made and synced first. Then every run, packing or the limit, is a process of
// its own, spawned and reaped by this one and timed from spawn to end, so none inherits another's
// heap and both pay the same loading. Runs alternate (pack, limit, pack, limit...); each figure is
// the median with min-max, and the ratio the median of the pairs' ratios. The packing process's
// own peak memory (its maximum resident set) is printed beside the largest member.
//
// Run without arguments. "--pack <folder>" and "--limit <folder> <output>" are the timed children;
// "--make <small|mixed|large> <folder>" only writes a build folder, for a profiler.

#include "package/MakeMXP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char** environ;

#include "BenchSupport.h"

using namespace Bench;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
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

const QByteArray kInstallFile =
    "<macromedia-extension name=\"Bench\" version=\"1.0.0\" type=\"serverBehavior\">\n</macromedia-extension>\n";

struct Shape final {
    QString what;
    qint64 members = 0;
    qint64 bytes = 0;
    qint64 largest = 0;
};

bool add(Shape& shape, const QString& path, const QByteArray& bytes)
{
    if (!writeFile(path, bytes))
        return false;
    ++shape.members;
    shape.bytes += bytes.size();
    shape.largest = std::max<qint64>(shape.largest, bytes.size());
    return true;
}

// Sizes from a few KB to a few MB, with one text member much larger than the rest; text and
// random bytes take turns so that each is half of the content.
bool mixedFolder(const QString& folder, Shape& shape)
{
    QRandomGenerator random(20100630);
    qint64 textBytes = 0, randomTotal = 0;
    for (int index = 0; textBytes + randomTotal < 50 * kMiB; ++index) {
        const bool first = index == 0;
        const qint64 size = first ? 8 * kMiB : qint64(2048 * std::pow(2.0, random.generateDouble() * 10));
        const bool noise = !first && randomTotal < textBytes;
        const bool page = !noise && !first && random.bounded(2) == 0;
        const char* stem = noise ? "data" : page ? "page" : "script";
        const char* extension = noise ? "bin" : page ? "htm" : "js";
        const QString name = QStringLiteral("%1%2.%3").arg(QLatin1String(stem)).arg(index, 4, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(extension));
        const QByteArray bytes = noise ? randomBytes(random, size) : page ? htmlPage(random, size) : script(random, size);
        if (!add(shape, folder + '/' + name, bytes))
            return false;
        (noise ? randomTotal : textBytes) += bytes.size();
    }
    return add(shape, folder + "/Bench.mxi", kInstallFile);
}

// Dialogs and scripts of 1 to 4 KB.
bool smallFilesFolder(const QString& folder, Shape& shape)
{
    QRandomGenerator random(20260101);
    for (int index = 0; index < 5000; ++index) {
        const qint64 size = 1024 + random.bounded(3 * 1024 + 1);
        const bool page = index % 2 == 0;
        const QByteArray bytes = (page ? htmlPage(random, size) : script(random, size)).left(size);
        const QString name = QStringLiteral("%1%2.%3").arg(QLatin1String(page ? "Page" : "script")).arg(index, 4, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(page ? "htm" : "js"));
        if (!add(shape, folder + '/' + name, bytes))
            return false;
    }
    return add(shape, folder + "/Bench.mxi", kInstallFile);
}

// 256 MiB in turns of 8 MiB of text and 8 MiB of random bytes.
bool largeFileFolder(const QString& folder, Shape& shape)
{
    QRandomGenerator random(20260202);
    const QByteArray text = htmlPage(random, 8 * kMiB).left(8 * kMiB);
    const QByteArray noise = randomBytes(random, 8 * kMiB);
    QFile file(folder + "/archive.bin");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int turn = 0; turn < 32; ++turn)
        if (file.write(turn % 2 ? noise : text) != 8 * kMiB)
            return false;
    file.close();
    shape.members = 1;
    shape.bytes = shape.largest = 256 * kMiB;
    return true;
}

// Child: packs the folder once. Prints its peak memory.
int packChild(const char* folder)
{
    const Status made = OrluGlobals::makeMXP(FolderItem::fromPath(QFile::decodeName(folder)), QLatin1String(kPackageName));
    if (!made) {
        std::fprintf(stderr, "pack failed: %s\n", qPrintable(made.error()));
        return 1;
    }
    std::printf("%lld\n", statusKiB("VmHWM"));
    return 0;
}

// The limit's output, buffered and written in large pieces.
class Output final {
public:
    explicit Output(int fd) : m_fd(fd) {}
    unsigned char* room(std::size_t size)
    {
        if (m_used + size > sizeof m_buffer && !flush())
            return nullptr;
        return m_buffer + m_used;
    }
    void used(std::size_t size) { m_used += size; }
    bool put(const void* data, std::size_t size)
    {
        unsigned char* at = room(size);
        if (!at)
            return false;
        std::memcpy(at, data, size);
        used(size);
        return true;
    }
    bool putLong(std::int32_t value)
    {
        const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        return put(bytes, 4);
    }
    bool putShort(int value)
    {
        const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
        return put(bytes, 2);
    }
    bool flush()
    {
        for (std::size_t done = 0; done < m_used;) {
            const ssize_t put = ::write(m_fd, m_buffer + done, m_used - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += std::size_t(put);
        }
        m_used = 0;
        return true;
    }

private:
    int m_fd;
    std::size_t m_used = 0;
    unsigned char m_buffer[256 * 1024];
};

// Child: the limit. Every item of the folder not named with a leading ".", in the package's
// order (by name, letter case aside, the first ".mxi" first), opened once; one statx for its
// size and dates, one attribute read for its codes; read in blocks of 64 KiB, each 1024-byte
// slice deflated at level 9 through one stream reset per slice; the package's records written
// to output, which is synced.
int limitChild(const char* folder, const char* output)
{
    DIR* listing = ::opendir(folder);
    if (!listing)
        return 1;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = ::strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    const auto install = std::find_if(names.begin(), names.end(), [](const std::string& name) {
        return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".mxi") == 0;
    });
    if (install != names.end())
        std::rotate(names.begin(), install, install + 1);

    const int target = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0)
        return 1;
    static unsigned char block[64 * 1024];
    static Output out(target);
    z_stream stream{};
    if (::deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    ::tzset();
    bool ok = out.putLong(3) && out.putLong(1);
    for (const std::string& name : names) {
        const int fd = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct statx info {};
        if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
            return 1;
        const time_t seconds = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
        struct tm local {};
        ::localtime_r(&seconds, &local);
        unsigned char codes[32] = {};
        if (::fgetxattr(fd, "user.com.apple.FinderInfo", codes, sizeof codes) < 8)
            std::memset(codes, 0, sizeof codes);
        const unsigned char reversed[8] = {codes[3], codes[2], codes[1], codes[0], codes[7], codes[6], codes[5], codes[4]};
        ok = ok && out.putLong(std::int32_t(name.size())) && out.put(name.data(), name.size())
            && out.putShort(local.tm_year + 1900) && out.putShort(local.tm_mon + 1) && out.putShort(local.tm_mday)
            && out.putShort(local.tm_hour) && out.putShort(local.tm_min) && out.putShort(local.tm_sec)
            && out.put(reversed, sizeof reversed);
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0)
                return 1;
            for (ssize_t offset = 0; offset < got; offset += 1024) {
                const uInt size = uInt(std::min<ssize_t>(1024, got - offset));
                unsigned char* record = out.room(8 + compressBound(1024));
                if (!record)
                    return 1;
                ::deflateReset(&stream);
                stream.next_in = block + offset;
                stream.avail_in = size;
                stream.next_out = record + 8;
                stream.avail_out = uInt(compressBound(1024));
                if (::deflate(&stream, Z_FINISH) != Z_STREAM_END)
                    return 1;
                const std::uint32_t sizes[2] = {size, std::uint32_t(stream.total_out)};
                for (int k = 0; k < 2; ++k)
                    for (int b = 0; b < 4; ++b)
                        record[4 * k + b] = static_cast<unsigned char>(sizes[k] >> (8 * b));
                out.used(8 + stream.total_out);
            }
            if (got < ssize_t(sizeof block))
                break;
        }
        ::close(fd);
        ok = ok && out.putLong(0) && out.putLong(0);
    }
    ::closedir(listing);
    ::deflateEnd(&stream);
    if (!ok || !out.flush() || ::fsync(target) != 0 || ::close(target) != 0)
        return 1;
    std::printf("%lld\n", statusKiB("VmHWM"));
    return 0;
}

struct Run final {
    double seconds = -1;
    double peakMiB = 0;
};

// Spawns this program with arguments and times it from the spawn to its reaping; its one line
// of output is its peak memory.
Run timedRun(const std::vector<std::string>& arguments)
{
    static std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::vector<char*> argv{self.data()};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    pid_t pid = 0;
    const double start = now();
    const bool spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    int status = 0;
    const bool reaped = spawned && ::waitpid(pid, &status, 0) == pid;
    const double seconds = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    char text[64] = {};
    const ssize_t got = ::read(pipe[0], text, sizeof text - 1);
    ::close(pipe[0]);
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) {
        std::fprintf(stderr, "the run \"%s\" failed\n", arguments.front().c_str());
        return {};
    }
    return Run{seconds, double(std::strtoll(text, nullptr, 10)) / 1024};
}

std::string amount(qint64 bytes)
{
    char text[32];
    if (bytes < kMiB)
        std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / kMiB);
    return text;
}

bool sameBytes(const QString& a, const QString& b)
{
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || one.size() != other.size())
        return false;
    while (!one.atEnd())
        if (one.read(16 * kMiB) != other.read(16 * kMiB))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--pack") == 0)
        return packChild(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--limit") == 0)
        return limitChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        Shape shape;
        const QString folder = QFile::decodeName(argv[3]);
        const bool made = QDir().mkpath(folder)
            && (std::strcmp(argv[2], "small") == 0 ? smallFilesFolder(folder, shape)
                : std::strcmp(argv[2], "mixed") == 0 ? mixedFolder(folder, shape)
                                                     : largeFileFolder(folder, shape));
        return made ? 0 : 1;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid() || !QDir().mkpath(root.filePath(QStringLiteral("tmp")))) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The package is made in a temporary folder on the same disk as the build folder, as usual.
    qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
    const QString limitOutput = root.filePath(QStringLiteral("limit.out"));
    std::printf("each run a fresh process, timed from its spawn to its end; packing and the limit alternate\n");

    struct Plan final {
        const char* what;
        bool (*make)(const QString&, Shape&);
        int pairs;
    };
    const Plan plans[] = {
        {"5,000 files of 1-4 KB", smallFilesFolder, 41},
        {"50 MB mixed folder", mixedFolder, 15},
        {"one file of 256 MiB", largeFileFolder, 7},
    };
    bool warm = false;
    for (const Plan& plan : plans) {
        const QString folder = root.filePath(QStringLiteral("build"));
        QDir(folder).removeRecursively();
        Shape shape;
        if (!QDir().mkpath(folder) || !plan.make(folder, shape)) {
            std::fprintf(stderr, "cannot write the build folder\n");
            return 1;
        }
        ::sync();   // no write-back of the new folder during the timed runs
        const std::string native = QFile::encodeName(folder).toStdString();
        const std::string output = QFile::encodeName(limitOutput).toStdString();
        const QString package = folder + QLatin1Char('/') + QLatin1String(kPackageName);
        if (!warm) {
            // One untimed pair first: the program's own pages are then as warm as the folder's.
            if (timedRun({"--pack", native}).seconds < 0 || timedRun({"--limit", native, output}).seconds < 0)
                return 1;
            QFile::remove(package);
            QFile::remove(limitOutput);
            ::sync();
            warm = true;
        }
        std::vector<double> packs, limits, ratios, peaks, limitPeaks;
        const QString packed = root.filePath(QStringLiteral("package.out"));
        for (int p = 0; p < plan.pairs; ++p) {
            const Run pack = timedRun({"--pack", native});
            // Out of the build folder, where it would be a member of what comes next.
            if (pack.seconds < 0 || !QFile::rename(package, packed))
                return 1;
            const Run limit = timedRun({"--limit", native, output});
            if (limit.seconds < 0)
                return 1;
            // The limit writes the very records the package holds.
            if (p == 0 && !sameBytes(packed, limitOutput)) {
                std::fprintf(stderr, "the package and the limit's output differ\n");
                return 1;
            }
            // Both outputs go between runs, and the disk is synced: neither run's own sync then
            // pays for taking the other's space back.
            QFile::remove(packed);
            QFile::remove(limitOutput);
            ::sync();
            packs.push_back(pack.seconds);
            limits.push_back(limit.seconds);
            ratios.push_back(pack.seconds / limit.seconds);
            peaks.push_back(pack.peakMiB);
            limitPeaks.push_back(limit.peakMiB);
        }
        const Spread p = spread(packs), l = spread(limits), r = spread(ratios), m = spread(peaks), lm = spread(limitPeaks);
        std::printf("%s: %lld members, %s, largest member %s; %d pairs\n", plan.what, shape.members,
                    amount(shape.bytes).c_str(), amount(shape.largest).c_str(), plan.pairs);
        std::printf("  pack %.3f s (%.3f-%.3f), limit %.3f s (%.3f-%.3f)\n", p.median, p.min, p.max, l.median, l.min, l.max);
        std::printf("  pack/limit ratio: median %.2f (%.2f-%.2f)\n", r.median, r.min, r.max);
        std::printf("  peak memory of the packing process: %.1f MiB (%.1f-%.1f), of the limit's %.1f MiB; largest member %s\n",
                    m.median, m.min, m.max, lm.median, amount(shape.largest).c_str());
        std::fflush(stdout);
    }
    return 0;
}
