// Times the behaviour scan of one server-model folder against the plain read of the same files.
//
// Builds model folders of 2,000 and 8,000 behaviours in a temporary folder: dialog files of 10 to
// 40 KB in the shape of the builder's output (half of them qualify), each with its group file;
// and an empty one, whose times are the fixed start-up cost. Then times whole processes, each
// fresh, spawned and reaped by this one: the scan (ConfigScan::qualifyingBehaviours) and the
// limit, which opens, fstats, reads into a buffer of the file's size and closes every dialog
// file and the group file of each dialog the scan reads it for, in the scan's order, from paths
// it already knows. Both are this same program, so both pay the same loading. Runs alternate
// (scan, read, scan, read...); each figure is the median, with min-max, and the ratio is the
// median of the pairs' ratios.
//
// Run without arguments; "--run <read|scan> <model folder> <behaviours>" is the timed child, and
// "--make <model folder> <behaviours>" only writes a model folder, for a profiler.

#include "catalogue/ConfigScan.h"
#include "common/BuilderText.h"
#include "platform/FolderItem.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

extern char** environ;

#include "BenchSupport.h"

using namespace Bench;

namespace {

enum class Kind { Builder, BuilderHidden, HandWritten, Wrapped, NoDoctype };

const char* const kFunctions[] = {
    "canApplyServerBehavior", "applyServerBehavior", "inspectServerBehavior", "deleteServerBehavior",
    "analyzeServerBehavior", "findServerBehaviors", "updateUI", "onChangeRecordset", "onChangeConnection",
    "getRecordsetNames", "displayHelp", "setTitle",
};

QByteArray header(const char* function, const QByteArray& description)
{
    return "//--------------------------------------------------------------------\n"
           "// FUNCTION:\n"
           "//   " + QByteArray(function) + "\n"
           "//\n"
           "// DESCRIPTION:\n"
           "//   " + description + "\n"
           "//\n"
           "// ARGUMENTS:\n"
           "//   sbObj - ServerBehavior object - one of the objects returned\n"
           "//           from findServerBehaviors\n"
           "//\n"
           "// RETURNS:\n"
           "//   boolean - true if the behavior can be applied, false otherwise\n"
           "//--------------------------------------------------------------------\n";
}

// A near miss, as hand-written dialogs have it: the same block with a longer description.
QByteArray handWrittenInitializeUIHeader()
{
    return "//--------------------------------------------------------------------\n"
           "// FUNCTION:\n"
           "//   initializeUI\n"
           "//\n"
           "// DESCRIPTION:\n"
           "//   Prepare the dialog and controls for user input, fill the recordset menu\n"
           "//   and select the first column (caf\xe9 menus keep their order)\n"
           "//\n"
           "// ARGUMENTS:\n"
           "//   none\n"
           "//--------------------------------------------------------------------\n";
}

QByteArray functionBody(QRandomGenerator& rng, const char* function)
{
    QByteArray body = "function " + QByteArray(function) + "(sbObj)\n{\n";
    const int lines = 6 + int(rng.bounded(20));
    for (int i = 0; i < lines; ++i) {
        switch (rng.bounded(5)) {
        case 0: body += "  var rsName = _recordset.getValue(); // the recordset chosen\n"; break;
        case 1: body += "  if (sbObj && sbObj.getParameter(\"rsName\") == rsName) { return false; }\n"; break;
        case 2: body += "  paramObj.colName = _colName.getValue();\n  paramObj.tableName = _table.getValue();\n"; break;
        case 3: body += "  dwscripts.applySB(paramObj, sbObj); /* participants are applied in order */\n"; break;
        default: body += "  for (var i = 0; i < list.length; i++) { names.push(list[i].getName()); }\n"; break;
        }
    }
    return body + "}\n\n";
}

QByteArray formRows(QRandomGenerator& rng, int bytes)
{
    QByteArray html = "<form name=\"theForm\">\n<table border=\"0\">\n";
    int row = 0;
    while (html.size() < bytes) {
        html += "  <tr>\n    <td align=\"right\" valign=\"baseline\" nowrap>Field " + QByteArray::number(row) + ":</td>\n"
                "    <td valign=\"baseline\" nowrap><input type=\"text\" name=\"field" + QByteArray::number(row)
              + "\" style=\"width:" + QByteArray::number(120 + int(rng.bounded(200))) + "px\"></td>\n  </tr>\n";
        ++row;
    }
    return html + "</table>\n</form>\n";
}

QByteArray dialogFile(const QString& title, Kind kind, int size, QRandomGenerator& rng)
{
    QByteArray text;
    if (kind != Kind::NoDoctype)
        text += "<!DOCTYPE HTML SYSTEM \"-//Macromedia//DWExtension layout-engine 5.0//dialog\">\n";
    if (kind == Kind::Wrapped)
        text += "<!-- Wrapped with Parvelle by Quillon -->\n<!-- https://www.example.com -->\n";
    if (kind != Kind::HandWritten)
        text += "<!-- auto-generated=true -->\n";
    text += "<html>\n<head>\n<title>" + title.toUtf8() + "</title>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
            "<script src=\"../../Shared/Common/Scripts/dwscripts.js\"></script>\n"
            "<script src=\"../../Shared/Common/Scripts/dwscriptsServer.js\"></script>\n"
            "<script src=\"../../Shared/Common/Scripts/ServerBehaviorClass.js\"></script>\n"
            "<script src=\"../../Shared/Controls/Scripts/ListMenu.js\"></script>\n"
            "<script src=\"../../Shared/Controls/Scripts/TextField.js\"></script>\n"
            "<script language=\"javascript\">\n"
            "//---------------   GLOBAL VARIABLES   ---------------\n"
            "var _recordset = new RecordsetMenu(\"" + title.toUtf8() + "\", \"recordset\");\n\n";

    // Functions up to about two thirds of the size, the initializeUI block somewhere among them,
    // then the form.
    const int scriptBytes = size * 2 / 3;
    const int headerAt = int(rng.bounded(scriptBytes / 2)) + scriptBytes / 4;
    bool headerWritten = false;
    int f = 0;
    while (text.size() < scriptBytes) {
        if (!headerWritten && text.size() >= headerAt) {
            text += kind == Kind::HandWritten ? handWrittenInitializeUIHeader() : QByteArray(kInitializeUIHeader);
            text += functionBody(rng, "initializeUI");
            headerWritten = true;
            continue;
        }
        const char* function = kFunctions[f++ % std::size(kFunctions)];
        text += header(function, "Returns true if a Server Behavior can be applied to the current document");
        text += functionBody(rng, function);
    }
    if (!headerWritten)
        text += (kind == Kind::HandWritten ? handWrittenInitializeUIHeader() : QByteArray(kInitializeUIHeader))
              + functionBody(rng, "initializeUI");
    text += "</script>\n</head>\n<body onLoad=\"initializeUI()\">\n";
    text += formRows(rng, size - int(text.size()) - 20);
    text += "</body>\n</html>\n";
    return text;
}

QByteArray groupFile(const QString& name, bool hidden)
{
    QByteArray xml = "<group name=\"" + name.toUtf8() + "\" version=\"9.0\" serverBehavior=\"" + name.toUtf8() + ".htm\"";
    if (hidden)
        xml += " hideFromBuilder=\"true\"";
    xml += ">\n  <title>" + name.toUtf8() + "</title>\n"
           "  <groupParticipants selectParticipant=\"" + name.toUtf8() + "_main\">\n"
           "    <groupParticipant name=\"Connection_include\" partType=\"member\" />\n"
           "    <groupParticipant name=\"" + name.toUtf8() + "_main\" partType=\"identifier\" />\n"
           "    <groupParticipant name=\"" + name.toUtf8() + "_close\" partType=\"member\" />\n"
           "  </groupParticipants>\n</group>\n";
    return xml;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Kind kindOf(int i)
{
    // Half qualify (one in ten of those hidden by its group file); of the rest most are
    // hand-written, some already wrapped, some not dialogs at all.
    switch (i % 20) {
    case 0: return Kind::BuilderHidden;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: return Kind::Builder;
    case 10: case 11: return Kind::Wrapped;
    case 12: case 13: return Kind::NoDoctype;
    default: return Kind::HandWritten;
    }
}

QString behaviourName(int i)
{
    return QStringLiteral("Behaviour %1").arg(i, 4, 10, QLatin1Char('0'));
}

bool readsGroupFile(Kind kind)
{
    return kind == Kind::Builder || kind == Kind::BuilderHidden;
}

// The limit: open, fstat, one read into a buffer of the file's size, close; the paths are made
// on the stack, in the order the scan reads the files.
qint64 plainRead(const char* model, int behaviours)
{
    qint64 sink = 0;
    char path[4096];
    const auto readFile = [&] {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
            sink += ::read(fd, bytes.data(), size_t(bytes.size()));
        }
        ::close(fd);
    };
    for (int i = 0; i < behaviours; ++i) {
        std::snprintf(path, sizeof path, "%s/Behaviour %04d.htm", model, i);
        readFile();
        if (readsGroupFile(kindOf(i))) {
            std::snprintf(path, sizeof path, "%s/Behaviour %04d.edml", model, i);
            readFile();
        }
    }
    return sink;
}

// Child: one run, fresh. Prints its result: the bytes read, or the behaviours found.
int runChild(const char* what, const char* model, int behaviours)
{
    qint64 result = 0;
    if (std::strcmp(what, "read") == 0)
        result = plainRead(model, behaviours);
    else if (std::strcmp(what, "scan") == 0)
        result = ConfigScan::qualifyingBehaviours(FolderItem::fromPath(QFile::decodeName(model)),
                                                  QStringLiteral("Dreamweaver 8")).size();
    else
        return 1;
    std::printf("%lld\n", qlonglong(result));
    return 0;
}

// Spawns this program with arguments and times it from the spawn to the reaping. The child's
// one line of output must be expected. -1 on any failure.
double timedRun(const std::vector<std::string>& arguments, qint64 expected)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    static std::string self = QCoreApplication::applicationFilePath().toStdString();
    argv.push_back(self.data());
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double start = now();
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    int status = 0;
    const bool reaped = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
    const double seconds = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char text[256] = {};
    const ssize_t got = ::read(out[0], text, sizeof text - 1);
    ::close(out[0]);
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) {
        std::fprintf(stderr, "the run \"%s\" failed\n", arguments.front().c_str());
        return -1;
    }
    if (std::strtoll(text, nullptr, 10) != expected) {
        std::fprintf(stderr, "the run \"%s\" gave %s", arguments.front().c_str(), text);
        return -1;
    }
    return seconds;
}

// Writes a model folder of that many behaviours; counts the behaviours the scan must list and the
// bytes the limit reads.
bool makeModel(const QString& model, int behaviours, qint64& expectedFound, qint64& bytesRead)
{
    if (!QDir().mkpath(model))
        return false;
    QRandomGenerator rng(20260101);
    expectedFound = 0;
    bytesRead = 0;
    for (int i = 0; i < behaviours; ++i) {
        const QString name = behaviourName(i);
        const Kind kind = kindOf(i);
        const int size = 10 * 1024 + int(rng.bounded(30 * 1024 + 1));
        const QByteArray dialog = dialogFile(name, kind, size, rng);
        const QByteArray group = groupFile(name, kind == Kind::BuilderHidden);
        if (!writeFile(model + QLatin1Char('/') + name + QStringLiteral(".htm"), dialog)
            || !writeFile(model + QLatin1Char('/') + name + QStringLiteral(".edml"), group))
            return false;
        bytesRead += dialog.size();
        if (readsGroupFile(kind))
            bytesRead += group.size();
        if (kind == Kind::Builder)
            ++expectedFound;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runChild(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        qint64 found = 0, bytes = 0;
        return makeModel(QFile::decodeName(argv[2]), std::atoi(argv[3]), found, bytes) ? 0 : 1;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    std::printf("each run a fresh process, timed from its spawn to its end; scan and limit alternate\n");
    for (const int behaviours : {0, 2000, 8000}) {
        const QString model = root.path() + QStringLiteral("/Model%1/PHP_MySQL").arg(behaviours);
        qint64 found = 0, bytes = 0;
        if (!makeModel(model, behaviours, found, bytes)) {
            std::fprintf(stderr, "cannot write the model folder\n");
            return 1;
        }
        ::sync();   // no write-back of the new folder during the timed runs
        const std::string folder = QFile::encodeName(model).toStdString();
        const std::string count = std::to_string(behaviours);
        const std::vector<std::string> scan{"--run", "scan", folder, count}, read{"--run", "read", folder, count};
        // One untimed run of each first: the program's own pages are then as warm as the files'.
        if (timedRun(scan, found) < 0 || timedRun(read, bytes) < 0)
            return 1;
        constexpr int pairs = 81;
        std::vector<double> scans, reads, ratios;
        for (int p = 0; p < pairs; ++p) {
            const double s = timedRun(scan, found);
            const double r = timedRun(read, bytes);
            if (s < 0 || r < 0)
                return 1;
            scans.push_back(s);
            reads.push_back(r);
            ratios.push_back(s / r);
        }
        const Spread s = spread(scans), r = spread(reads), q = spread(ratios);
        std::printf("%d behaviours (%lld listed, %.1f MB read by the limit), %d pairs:\n", behaviours,
                    qlonglong(found), double(bytes) / 1e6, pairs);
        std::printf("  scan %.2f ms (%.2f-%.2f), plain read %.2f ms (%.2f-%.2f)\n", s.median * 1e3, s.min * 1e3,
                    s.max * 1e3, r.median * 1e3, r.min * 1e3, r.max * 1e3);
        std::printf("  scan/read ratio: median %.2f (%.2f-%.2f)\n", q.median, q.min, q.max);
        std::fflush(stdout);
        QDir(root.path() + QStringLiteral("/Model%1").arg(behaviours)).removeRecursively();
    }
    return 0;
}
