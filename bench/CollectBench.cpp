// The Bundle action's collection of a behaviour's files, against the least the same work can cost.
//
// Two shapes users have:
// 1. Time: a group file naming 40,000 participants that are missing (3.0 MB). Timed is the
//    collection, the group walk and the duplicate filter, against a plain read of the group file
//    with one hash-set insert per name, and that plus the one stat per name that telling a file
//    from a missing one needs.
// 2. Memory: a participant of 16, 100 and 500 MB. Measured is the growth of the peak resident
//    size while collecting, walking and copying the files into a build folder, against a plain
//    streaming copy of the same files.
// Every run is a fresh process with nothing allocated before the measured part; ours and the
// limits run in turn, round after round. Reported: the median of the runs with their minimum and
// maximum, and the median of the rounds' ratios.
//
// Run without arguments; "--run <what> <model folder> [build folder]" is one measured child.

#include "catalogue/BuildFolder.h"
#include "catalogue/FileCollection.h"
#include "platform/FolderItem.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "BenchSupport.h"

using namespace Bench;

namespace {

constexpr int kRuns = 9;
constexpr int kNames = 40000;
constexpr qint64 kMiB = 1024 * 1024;
const QString kBehaviour = QStringLiteral("Insert");

// The name test of the main window: the first characters of the names decide.
bool matches(const QString& file, const QString& behaviour)
{
    const qsizetype n = std::min<qsizetype>(std::min(behaviour.size(), file.size()), 26);
    if (file.startsWith(QLatin1Char('.')) || file.startsWith(QLatin1Char('_')))
        return false;
    return sameText(file.left(n), behaviour.left(n));
}

QByteArray dialog()
{
    return "<!DOCTYPE HTML SYSTEM \"-//Macromedia//DWExtension layout-engine 5.0//dialog\">\n"
           "<!-- auto-generated=true -->\n<html>\n<head>\n<title>Insert Record</title>\n</head>\n"
           "<body>\n<form></form>\n</body>\n</html>\n";
}

QByteArray groupFile(const QList<QByteArray>& names)
{
    QByteArray text = "<group name=\"Insert\" version=\"9.0\" serverBehavior=\"Insert.htm\">\n"
                      "  <title>Insert Record</title>\n  <groupParticipants selectParticipant=\"Insert_main\">\n";
    for (const QByteArray& name : names)
        text += "    <groupParticipant name=\"" + name + "\" partType=\"member\" />\n";
    return text + "  </groupParticipants>\n</group>\n";
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A participant of about size bytes: the insertions and searches such files hold, over and over.
bool writeParticipant(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray head = "<participant version=\"9.0\">\n  <quickSearch><![CDATA[mysql_query]]></quickSearch>\n"
                            "  <insertText location=\"aboveHTML+80\"><![CDATA[\n";
    const QByteArray line = "<?php $insertSQL = sprintf(\"INSERT INTO @@table@@ (@@columns@@) VALUES (%s)\", "
                            "GetSQLValueString($_POST['@@field@@'], \"text\")); ?>\n";
    const QByteArray tail = "]]></insertText>\n</participant>\n";
    QByteArray block;
    while (block.size() < 4 * kMiB)
        block += line;
    if (file.write(head) != head.size())
        return false;
    for (qint64 written = head.size(); written < size - tail.size(); written += block.size())
        if (file.write(block) != block.size())
            return false;
    return file.write(tail) == tail.size();
}

// ---- Measured children ----

// Collection, group walk and duplicate filter, as the action runs them before its sheet.
qint64 collectAndWalk(const char* model)
{
    QString title;
    auto files = FileCollection::collect(FolderItem::fromPath(QFile::decodeName(model)), kBehaviour, matches, title);
    if (!files)
        return -1;
    FileCollection::walkGroups(*files, [](const QString& alert) { std::fprintf(stderr, "alert: %s\n", qPrintable(alert)); });
    return FileCollection::withoutDuplicates(*files).size();
}

// The least the walk can do: read the group file whole, take each name and put it in a hash set;
// with stat, also look each participant up once.
qint64 limitWalk(const char* model, bool withStat)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s/Insert.edml", model);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    std::string text(std::size_t(info.st_size), '\0');
    if (::read(fd, text.data(), text.size()) != ssize_t(text.size()))
        return -1;
    ::close(fd);
    const int folder = ::open(model, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unordered_set<std::string> names;
    constexpr std::string_view attribute = " name=\"";
    for (std::size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at)) {
        at += attribute.size();
        const std::size_t end = text.find('"', at);
        std::string name = text.substr(at, end - at) + ".edml";
        if (withStat) {
            struct stat participant {};
            (void)::fstatat(folder, name.c_str(), &participant, 0);
        }
        names.insert(std::move(name));
    }
    ::close(folder);
    return qint64(names.size());
}

// What the action does with a behaviour's files up to the removal: collect, walk, copy.
qint64 collectAndCopy(const char* model, const char* build)
{
    QString title;
    auto files = FileCollection::collect(FolderItem::fromPath(QFile::decodeName(model)), kBehaviour, matches, title);
    if (!files)
        return -1;
    FileCollection::walkGroups(*files, [](const QString&) {});
    QList<BuildFolder::Copied> copied;
    const Status done = BuildFolder::copyFiles(FileCollection::withoutDuplicates(*files), FolderItem::fromPath(QFile::decodeName(build)),
                                               kBehaviour + QStringLiteral(".htm"), QString(), title, copied);
    if (!done) {
        std::fprintf(stderr, "%s\n", qPrintable(done.error()));
        return -1;
    }
    return copied.size();
}

// The least a copy of the same files takes: each read and written through one buffer.
qint64 limitCopy(const char* model, const char* build)
{
    static char buffer[1 << 20];
    qint64 files = 0;
    for (const char* name : {"Insert.edml", "Insert.htm", "Insert_big.edml"}) {
        char from[4096], to[4096];
        std::snprintf(from, sizeof from, "%s/%s", model, name);
        std::snprintf(to, sizeof to, "%s/%s", build, name);
        const int in = ::open(from, O_RDONLY | O_CLOEXEC);
        const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0)
            return -1;
        for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
            if (::write(out, buffer, size_t(got)) != got)
                return -1;
        if (::fsync(out) != 0)
            return -1;
        ::close(in);
        ::close(out);
        ++files;
    }
    return files;
}

// Prints "<milliseconds> <peak growth in KiB> <result>".
int runChild(const char* what, const char* model, const char* build)
{
    const bool reset = resetPeak();
    const long long before = reset ? statusKiB("VmRSS") : statusKiB("VmHWM");
    const double start = now();
    qint64 result = -1;
    if (std::strcmp(what, "walk") == 0)
        result = collectAndWalk(model);
    else if (std::strcmp(what, "limit-read") == 0)
        result = limitWalk(model, false);
    else if (std::strcmp(what, "limit-stat") == 0)
        result = limitWalk(model, true);
    else if (std::strcmp(what, "copy") == 0 && build)
        result = collectAndCopy(model, build);
    else if (std::strcmp(what, "limit-copy") == 0 && build)
        result = limitCopy(model, build);
    const double milliseconds = (now() - start) * 1000;
    const long long growth = statusKiB("VmHWM") - before;
    if (result < 0)
        return 1;
    std::printf("%.3f %lld %lld\n", milliseconds, growth, qlonglong(result));
    return 0;
}

// ---- The parent ----

struct Runs final {
    QList<double> milliseconds;
    QList<double> growthMiB;
};

struct Job final {
    QString what;
    QString model;
    qint64 expected;
    QString build;
};

// Runs one child once; it must give the expected result.
bool runOnce(const Job& job, Runs& runs)
{
    if (!job.build.isEmpty()) {
        QDir(job.build).removeRecursively();
        QDir().mkpath(job.build);
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--run"), job.what, job.model};
    if (!job.build.isEmpty())
        arguments.append(job.build);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s run failed\n", qPrintable(job.what));
        return false;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    if (fields.size() != 3 || fields.at(2).toLongLong() != job.expected) {
        std::fprintf(stderr, "the %s run gave %s, expected %lld\n", qPrintable(job.what), fields.join(' ').constData(),
                     qlonglong(job.expected));
        return false;
    }
    runs.milliseconds.append(fields.at(0).toDouble());
    runs.growthMiB.append(fields.at(1).toDouble() / 1024);
    return true;
}

// Runs the jobs in turn, kRuns rounds, so that a drift of the machine's load touches all alike.
std::optional<QList<Runs>> measure(const QList<Job>& jobs)
{
    QList<Runs> runs(jobs.size());
    for (int r = 0; r < kRuns; ++r)
        for (qsizetype j = 0; j < jobs.size(); ++j)
            if (!runOnce(jobs.at(j), runs[j]))
                return std::nullopt;
    return runs;
}

// Each round's ratio of a to b.
QList<double> ratios(const QList<double>& a, const QList<double>& b)
{
    QList<double> result;
    for (qsizetype i = 0; i < a.size(); ++i)
        result.append(a.at(i) / b.at(i));
    return result;
}

QString summary(QList<double> values, int decimals, const char* unit)
{
    const Spread s = spread(std::vector<double>(values.begin(), values.end()));
    const QString suffix = *unit ? QStringLiteral(" ") + QLatin1String(unit) : QString();
    return QStringLiteral("median %1%4 (min %2, max %3)")
        .arg(s.median, 0, 'f', decimals)
        .arg(s.min, 0, 'f', decimals)
        .arg(s.max, 0, 'f', decimals)
        .arg(suffix);
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--run") == 0)
        return runChild(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }

    // 1. A group file naming 40,000 missing participants.
    const QString names = root.filePath(QStringLiteral("names"));
    QList<QByteArray> participants;
    for (int i = 0; i < kNames; ++i)
        participants.append("Insert_participant_" + QByteArray::number(i).rightJustified(5, '0'));
    const QByteArray group = groupFile(participants);
    if (!QDir().mkpath(names) || !writeFile(names + QStringLiteral("/Insert.htm"), dialog())
        || !writeFile(names + QStringLiteral("/Insert.edml"), group))
        return 1;
    // The limit takes the group's own name too, as the walk has the group file itself.
    const auto timed = measure({{QStringLiteral("walk"), names, kNames + 2, {}},
                                {QStringLiteral("limit-read"), names, kNames + 1, {}},
                                {QStringLiteral("limit-stat"), names, kNames + 1, {}}});
    if (!timed)
        return 1;
    const Runs& walk = timed->at(0);
    const Runs& read = timed->at(1);
    const Runs& stat = timed->at(2);
    std::printf("group file of %d missing participants, %.1f MB; %d rounds of fresh processes, each in turn\n", kNames,
                double(group.size()) / 1e6, kRuns);
    std::printf("  collection, walk and duplicate filter:      %s\n", qPrintable(summary(walk.milliseconds, 1, "ms")));
    std::printf("  limit, read and a hash-set insert per name: %s\n", qPrintable(summary(read.milliseconds, 1, "ms")));
    std::printf("  limit, the same and one stat per name:      %s\n", qPrintable(summary(stat.milliseconds, 1, "ms")));
    std::printf("  collection/limit: %s against the read, %s against the read with stat\n",
                qPrintable(summary(ratios(walk.milliseconds, read.milliseconds), 2, "")),
                qPrintable(summary(ratios(walk.milliseconds, stat.milliseconds), 2, "")));

    // 2. A large participant: memory while collecting, walking and copying.
    std::printf("participant of each size: peak resident growth while collecting, walking and copying; %d runs\n", kRuns);
    for (const qint64 megabytes : {16, 100, 500}) {
        const QString model = root.filePath(QStringLiteral("large"));
        const QString build = root.filePath(QStringLiteral("build"));
        QDir(model).removeRecursively();
        if (!QDir().mkpath(model) || !writeFile(model + QStringLiteral("/Insert.htm"), dialog())
            || !writeFile(model + QStringLiteral("/Insert.edml"), groupFile({"Insert_big"}))
            || !writeParticipant(model + QStringLiteral("/Insert_big.edml"), megabytes * 1000 * 1000))
            return 1;
        const auto copied = measure({{QStringLiteral("copy"), model, 3, build}, {QStringLiteral("limit-copy"), model, 3, build}});
        if (!copied)
            return 1;
        const Runs* copy = &copied->at(0);
        const Runs* limit = &copied->at(1);
        std::printf("  %3lld MB: action %s, %s\n", qlonglong(megabytes), qPrintable(summary(copy->growthMiB, 1, "MiB")),
                    qPrintable(summary(copy->milliseconds, 0, "ms")));
        std::printf("          limit, a plain streaming copy: %s, %s\n", qPrintable(summary(limit->growthMiB, 1, "MiB")),
                    qPrintable(summary(limit->milliseconds, 0, "ms")));
        QDir(build).removeRecursively();
    }
    return 0;
}
