// Times the behaviour scan of one server-model folder against reading the same files.
//
// Builds a model folder of 2,000 behaviours in a temporary folder: dialog files of 10 to 40 KB
// in the shape of the builder's output (half of them qualify), each with its group file. Then,
// with a warm cache, takes the best of several runs of the scan (ConfigScan::qualifyingBehaviours)
// and of a plain read of every file the scan reads. Every timed run is a fresh process of its own,
// started once the folder is on disk, so no run inherits the heap of the generator or of another
// run. Last line: "scan/read ratio: <number>".
//
// Run without arguments; "--run <read|scan|listing|tests> <model folder>" is the timed child.

#include "catalogue/ConfigScan.h"
#include "platform/FolderItem.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBehaviours = 2000;
constexpr int kRepetitions = 9;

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

QByteArray initializeUIHeader()
{
    return "//--------------------------------------------------------------------\n"
           "// FUNCTION:\n"
           "//   initializeUI\n"
           "//\n"
           "// DESCRIPTION:\n"
           "//   Prepare the dialog and controls for user input\n"
           "//\n"
           "// ARGUMENTS:\n"
           "//   none\n"
           "//\n"
           "// RETURNS:\n"
           "//   nothing\n"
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
            text += kind == Kind::HandWritten ? handWrittenInitializeUIHeader() : initializeUIHeader();
            text += functionBody(rng, "initializeUI");
            headerWritten = true;
            continue;
        }
        const char* function = kFunctions[f++ % std::size(kFunctions)];
        text += header(function, "Returns true if a Server Behavior can be applied to the current document");
        text += functionBody(rng, function);
    }
    if (!headerWritten)
        text += (kind == Kind::HandWritten ? handWrittenInitializeUIHeader() : initializeUIHeader())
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

// Plain reading at its leanest: open, fstat, one read into a buffer of the file's size, close;
// the paths are made on the stack, in the order the scan reads the files.
qint64 readAll(const char* model)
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
    for (int i = 0; i < kBehaviours; ++i) {
        std::snprintf(path, sizeof path, "%s/Behaviour %04d.htm", model, i);
        readFile();
        if (readsGroupFile(kindOf(i))) {
            std::snprintf(path, sizeof path, "%s/Behaviour %04d.edml", model, i);
            readFile();
        }
    }
    return sink;
}

// Child: one timed run of what, fresh. Prints "<milliseconds> <result>".
int runChild(const char* what, const char* model)
{
    const FolderItem folder = FolderItem::fromPath(QFile::decodeName(model));
    // Where the scan's time goes: the tests on texts already in memory; loading them comes first.
    QList<QByteArray> dialogs;
    if (std::strcmp(what, "tests") == 0) {
        for (int i = 0; i < kBehaviours; ++i) {
            QFile file(folder.path() + QLatin1Char('/') + behaviourName(i) + QStringLiteral(".htm"));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            dialogs.append(file.readAll());
        }
        // Freshly read pages cost their first touch, which the scan pays while reading, not while
        // testing: touch them once before the clock runs.
        volatile qsizetype touched = 0;
        for (const QByteArray& dialog : dialogs)
            touched = touched + dialog.count('\0');
    }
    qint64 result = 0;
    QElapsedTimer timer;
    timer.start();
    if (std::strcmp(what, "read") == 0) {
        result = readAll(model);
    } else if (std::strcmp(what, "scan") == 0) {
        result = ConfigScan::qualifyingBehaviours(folder, QStringLiteral("Dreamweaver 8")).size();
    } else if (std::strcmp(what, "listing") == 0) {
        result = folder.Items().size();
    } else if (std::strcmp(what, "tests") == 0) {
        for (const QByteArray& dialog : dialogs)
            result += ConfigScan::dialogQualifies(dialog, QStringLiteral("Dreamweaver 8"));
    } else {
        return 1;
    }
    const double milliseconds = timer.nsecsElapsed() / 1e6;
    std::printf("%.4f %lld\n", milliseconds, qlonglong(result));
    return 0;
}

// The best time of fresh runs of what; the result of each run must be expected.
double bestMilliseconds(const char* what, const QString& model, qint64 expected)
{
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < kRepetitions; ++r) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), QLatin1String(what), model});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return -1;
        const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
        if (fields.size() != 2 || (expected >= 0 && fields.at(1).toLongLong() != expected)) {
            std::fprintf(stderr, "the %s run gave %s\n", what, fields.join(' ').constData());
            return -1;
        }
        best = std::min(best, fields.at(0).toDouble());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0)
        return runChild(argv[2], argv[3]);

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString model = root.path() + QStringLiteral("/PHP_MySQL");
    if (!QDir().mkpath(model))
        return 1;

    QRandomGenerator rng(20260101);
    QStringList expected;
    qint64 bytes = 0, filesRead = 0, bytesRead = 0;
    for (int i = 0; i < kBehaviours; ++i) {
        const QString name = behaviourName(i);
        const Kind kind = kindOf(i);
        const int size = 10 * 1024 + int(rng.bounded(30 * 1024 + 1));
        const QByteArray dialog = dialogFile(name, kind, size, rng);
        const QByteArray group = groupFile(name, kind == Kind::BuilderHidden);
        if (!writeFile(model + QLatin1Char('/') + name + QStringLiteral(".htm"), dialog)
            || !writeFile(model + QLatin1Char('/') + name + QStringLiteral(".edml"), group))
            return 1;
        bytes += dialog.size();
        ++filesRead;
        bytesRead += dialog.size();
        if (readsGroupFile(kind)) {
            ++filesRead;
            bytesRead += group.size();
        }
        if (kind == Kind::Builder)
            expected.append(name);
    }

    const QStringList found = ConfigScan::qualifyingBehaviours(FolderItem::fromPath(model), QStringLiteral("Dreamweaver 8"));
    if (found != expected) {
        std::fprintf(stderr, "the scan listed %lld behaviours, expected %lld\n", qlonglong(found.size()), qlonglong(expected.size()));
        return 1;
    }

    const double read = bestMilliseconds("read", model, bytesRead);
    const double scan = bestMilliseconds("scan", model, expected.size());
    const double listing = bestMilliseconds("listing", model, 2 * kBehaviours);
    const double tests = bestMilliseconds("tests", model, -1);
    if (read < 0 || scan < 0 || listing < 0 || tests < 0)
        return 1;

    std::printf("behaviours: %d, dialog bytes: %lld, files read by the scan: %lld\n", kBehaviours, qlonglong(bytes),
                qlonglong(filesRead));
    std::printf("read: %.2f ms (best of %d, each in a fresh process)\n", read, kRepetitions);
    std::printf("scan: %.2f ms (best of %d, each in a fresh process)\n", scan, kRepetitions);
    std::printf("  of which listing the folder: %.2f ms, tests on the dialog texts: %.2f ms\n", listing, tests);
    std::printf("scan/read ratio: %.2f\n", scan / read);
    return 0;
}
