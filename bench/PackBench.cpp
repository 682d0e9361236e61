// Packs a generated build folder of about 50 MB of HTML and script text, and compresses the same
// bytes as 1024-byte slices with compress2 at level 9 in memory: the writer's time over the bare
// compression time, and the peak memory the writer takes beyond its largest member.

#include "package/MakeMXP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>
#include <zlib.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kTotal = 50 * kMiB;
constexpr int kRounds = 3;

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

// Sizes from a few KB to a few MB, with one member much larger than the rest.
QStringList generateFolder(const QString& folder, qint64& largest)
{
    QRandomGenerator random(20100630);
    QStringList names;
    qint64 total = 0;
    largest = 0;
    int index = 0;
    while (total < kTotal) {
        const bool first = index == 0;
        const qint64 size = first ? 8 * kMiB : qint64(2048 * std::pow(2.0, random.generateDouble() * 10));
        const bool page = !first && random.bounded(2) == 0;
        const QString name = QStringLiteral("%1%2.%3").arg(page ? "page" : "script").arg(index++, 4, 10, QLatin1Char('0'))
                                 .arg(page ? "htm" : "js");
        const QByteArray bytes = page ? htmlPage(random, size) : script(random, size);
        if (!writeFile(folder + '/' + name, bytes))
            return {};
        names.append(name);
        total += bytes.size();
        largest = std::max<qint64>(largest, bytes.size());
    }
    const QByteArray mxi = "<macromedia-extension name=\"Bench\" version=\"1.0.0\" type=\"serverBehavior\">\n</macromedia-extension>\n";
    writeFile(folder + "/Bench.mxi", mxi);
    names.append(QStringLiteral("Bench.mxi"));
    return names;
}

// A field of /proc/self/status in KiB, -1 where there is none.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak-RSS mark afresh at the current RSS.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

double compressAlone(const QString& folder, const QStringList& names)
{
    std::vector<Bytef> out(compressBound(1024));
    qint64 nanoseconds = 0;
    for (const QString& name : names) {
        QFile file(folder + '/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = file.readAll();
        QElapsedTimer timer;
        timer.start();
        for (qsizetype offset = 0; offset < bytes.size(); offset += 1024) {
            uLongf size = uLongf(out.size());
            const uLong length = uLong(std::min<qsizetype>(1024, bytes.size() - offset));
            if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.constData() + offset), length, 9) != Z_OK)
                return -1;
        }
        nanoseconds += timer.nsecsElapsed();
    }
    return nanoseconds / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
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
        << " MiB, largest member: " << QString::number(double(largest) / kMiB, 'f', 1) << " MiB" << Qt::endl;

    const FolderItem build = FolderItem::fromPath(folder);
    const QString packagePath = folder + QStringLiteral("/Bench.mxp");
    double packBest = 1e300, zlibBest = 1e300;
    qint64 peakGrowthKiB = 0, packageSize = 0;
    const bool peakReset = resetPeak();
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(packagePath);   // an older package would become a member
        resetPeak();
        const qint64 before = peakReset ? statusKiB("VmRSS") : statusKiB("VmHWM");
        QElapsedTimer timer;
        timer.start();
        const Status made = OrluGlobals::makeMXP(build, QStringLiteral("Bench.mxp"));
        const double seconds = timer.nsecsElapsed() / 1e9;
        peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM") - before);
        if (!made) {
            out << "pack failed: " << made.error() << Qt::endl;
            return 1;
        }
        packageSize = QFileInfo(packagePath).size();
        packBest = std::min(packBest, seconds);

        const double alone = compressAlone(folder, names);
        if (alone < 0) {
            out << "compression alone failed" << Qt::endl;
            return 1;
        }
        zlibBest = std::min(zlibBest, alone);
        out << "round " << round + 1 << ": pack " << QString::number(seconds, 'f', 3) << " s, zlib alone "
            << QString::number(alone, 'f', 3) << " s" << Qt::endl;
    }
    QFile::remove(packagePath);

    out << "package: " << QString::number(double(packageSize) / kMiB, 'f', 1) << " MiB" << Qt::endl;
    out << "best of " << kRounds << ": pack " << QString::number(packBest, 'f', 3) << " s, zlib alone "
        << QString::number(zlibBest, 'f', 3) << " s" << Qt::endl;
    if (!peakReset)
        out << "(peak mark could not be reset: growth measured against the earlier peak)" << Qt::endl;
    out << "peak RSS growth while packing: " << QString::number(double(peakGrowthKiB) / 1024, 'f', 2) << " MiB" << Qt::endl;
    out << "peak memory over largest member: "
        << QString::number((double(peakGrowthKiB) * 1024 - double(largest)) / kMiB, 'f', 2) << " MiB" << Qt::endl;
    out << "pack/zlib ratio: " << QString::number(packBest / zlibBest, 'f', 3) << Qt::endl;
    return 0;
}
