#include "app/App.h"
#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "app/RegGlobals.h"
#include "app/Startup.h"
#include "catalogue/SBListWin.h"
#include "common/BundleAnswerer.h"
#include "common/MxpReader.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/FileIO.h"
#include "platform/Framework.h"
#include "updates/LoopbackServer.h"
#include "updates/UpdatesWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <expected>

using namespace OrluGlobals;
using FileIO::TestHooks::Moment;
using TestSupport::fileBytes;

namespace {

// The child learns from this what to do: "start" starts the program as Main does and writes the
// texts of its message boxes to its output, each ended by a zero byte; "bundle" is ended with
// SIGKILL at the first set-aside of its Bundle. It shares the parent's home.
constexpr const char* kChildVariable = "PARVELLE_LEFTOVER_CHILD";

const QByteArray kCheck = "/updates/updates.php?appcode=VQ";
const QByteArray kInstaller = "/demos/dl/parvelle.dmg.gz";
const QString kDownloaded = QStringLiteral("The latest installer has been downloaded to your desktop!");

QString modelPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL";
}
QString desktop() { return qEnvironmentVariable("XDG_DESKTOP_DIR"); }
QString buildPath() { return desktop() + "/Insert Record"; }
QString temporaryPath() { return qEnvironmentVariable("TMPDIR"); }

QStringList entries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A behaviour whose copies are byte for byte its sources: no builder's marker, no sub-menu. Every
// file's name begins with the behaviour's, whichever a Bundle sets aside first.
QList<QPair<QString, QByteArray>> sample()
{
    return {
        {"Insert.htm", TestSupport::builderDialog("Insert Record", false)},
        {"Insert.edml", "<group name=\"g\" version=\"6.0\">\n<groupParticipants selectParticipant=\"x\">\n"
                        "<groupParticipant name=\"Insert_main\" partType=\"member\" />\n"
                        "<groupParticipant name=\"Insert_conn\" partType=\"member\" />\n"
                        "</groupParticipants>\n</group>\n"},
        {"Insert_main.edml", TestSupport::participant("<?php insert(); ?>")},
        {"Insert_conn.edml", TestSupport::participant("<?php connect(); ?>")},
    };
}

void settings()
{
    gAuthorName = "john smith";
    gDWVer = "Dreamweaver 8";
}

// Selects the behaviour and presses Bundle, the Desktop chosen as the place of the build folder.
void bundle(SBListWin* window, TestSupport::BundleAnswerer& answerer)
{
    const QList<QListWidgetItem*> found = window->ListBox1->findItems("Insert", Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(TestSupport::rows(window->ListBox1).join(", ")));
    window->ListBox1->setCurrentItem(found.first());
    QVERIFY(window->BundleBtn->isEnabled());
    answerer.menuFolder = QString();
    Framework::setNextFolderAnswer(FolderItem::fromPath(desktop()));
    window->BundleBtn->click();
    Framework::setNextFolderAnswer(std::nullopt);
}

int runChild(const QByteArray& what)
{
    if (what == "start") {
        TestSupport::BundleAnswerer answerer;
        Startup();
        answerer.stop();
        for (const QString& text : answerer.messages) {
            const QByteArray bytes = text.toUtf8() + '\0';
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        }
        std::fflush(stdout);
        return 0;
    }
    settings();
    FileIO::TestHooks::moment = [](Moment moment, qint64) {
        if (moment == Moment::SetAside)
            ::raise(SIGKILL);
    };
    SBListWin* window = SBListWin::instance();
    TestSupport::BundleAnswerer answerer;
    bundle(window, answerer);
    return 3;   // the end never came
}

// Runs this program as a child in the role what; output gets what the child wrote to its output.
std::expected<QProcess::ExitStatus, QString> runChildProcess(const QByteArray& what, QByteArray* output = nullptr)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, QString::fromLatin1(what));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
        return std::unexpected(QStringLiteral("the child (%1) did not end within 30 seconds").arg(QString::fromLatin1(what)));
    }
    if (output)
        *output = child.readAllStandardOutput();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0)
        return std::unexpected(QStringLiteral("the child (%1) gave %2").arg(QString::fromLatin1(what)).arg(child.exitCode()));
    return child.exitStatus();
}

// Names that resemble the hidden names of ours without being one of them, or ours in name but
// not in kind. None of them may be taken, emptied or renamed.
enum class Kind { File, Folder, FolderWithFolder };
struct LookAlike final {
    const char* what;
    QString name;
    Kind kind;
};

const QString kHex = QStringLiteral("3f9c0a7d52e14b68a0c97e3d1b5f2a84");
const QString kOtherHex = QStringLiteral("b07e6d15c2a94f3880d1e5a6c47b9f02");
const QString kNotHex = QStringLiteral("ghijklmnopqrstuvwxyzghijklmnopqr");

QList<LookAlike> lookAlikes()
{
    return {
        {"new file, 31 hex digits", ".parvelle-new-" + kHex.left(31), Kind::File},
        {"new file, 33 hex digits", ".parvelle-new-" + kHex + "5", Kind::File},
        {"new file, upper-case hex", ".parvelle-new-" + kHex.toUpper(), Kind::File},
        {"new file, no hex", ".parvelle-new-" + kNotHex, Kind::File},
        {"new file's name on a folder", ".parvelle-new-" + kHex, Kind::Folder},
        {"work folder's name on a file", ".parvelle-mxp-" + kHex, Kind::File},
        {"work folder, upper-case hex", ".parvelle-mxp-" + kHex.toUpper(), Kind::Folder},
        {"work folder holding a folder", ".parvelle-mxp-" + kOtherHex, Kind::FolderWithFolder},
        {"set aside, no hex", ".parvelle-aside-" + kNotHex + "-Name.edml", Kind::File},
        {"set aside, named ..", ".parvelle-aside-" + kHex + "-..", Kind::File},
        {"set aside, named .", ".parvelle-aside-" + kHex + "-.", Kind::File},
    };
}

bool plant(const QString& folder, const LookAlike& row)
{
    const QByteArray mark = QByteArray("planted: ") + row.what + "\n";
    switch (row.kind) {
    case Kind::File:
        return TestSupport::makeTree(folder, {{row.name, mark}});
    case Kind::Folder:
        return TestSupport::makeTree(folder, {{row.name + "/Insert.mxp", mark}});
    case Kind::FolderWithFolder:
        return TestSupport::makeTree(folder, {{row.name + "/Insert.mxp", mark}, {row.name + "/sub/notes.txt", mark}});
    }
    return false;
}

// A look-alike in a folder as it stands: kind, bytes, and what a folder holds.
QMap<QString, QByteArray> standing(const QString& folder, const LookAlike& row)
{
    QMap<QString, QByteArray> items = TestSupport::snapshot(folder);
    items.removeIf([&row](const auto& item) { return item.key() != row.name && !item.key().startsWith(row.name + "/"); });
    return items;
}

} // namespace

// The hidden names of ours are the only items a sweep or a start takes; a source kept at a start
// stays out of every later Bundle.
class LeftoverTest final : public QObject {
    Q_OBJECT
    SBListWin* m_window = nullptr;

    QStringList rows() const { return TestSupport::rows(m_window->ListBox1); }

    // The installer downloaded to the Desktop through Help > Check for Updates.
    void download()
    {
        LoopbackServer server;
        server.setAnswer(kCheck, {.body = "9.9"});
        server.setAnswer(kInstaller, {.body = QByteArray(40000, 'i'), .blockSize = 10000, .pauseMs = 5});
        UpdatesWindow::setServerAddress(server.address());
        App::instance()->MajorVersion = 1;
        App::instance()->MinorVersion = 2;
        App::instance()->BugVersion = 0;
        const QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QVERIFY(window);
        QCOMPARE(window->OKBtn->text(), QString("Download"));
        TestSupport::BundleAnswerer answerer;
        QTest::mouseClick(window->OKBtn, Qt::LeftButton);
        QCOMPARE(answerer.messages, QStringList{kDownloaded});
        QCOMPARE(fileBytes(desktop() + "/parvelle.dmg.gz"), QByteArray(40000, 'i'));
        if (window)
            window->close();
        QTRY_VERIFY(window.isNull());
    }

private slots:
    void initTestCase()
    {
        Framework::setOpener([](const QUrl&) { return true; });
        Framework::setDelay([](double) {});
        UpdatesWindow::setTimeoutSeconds(30);
        UpdatesWindow::setCheckDeadlineSeconds(30);
        QVERIFY(QDir().mkpath(modelPath()));
        settings();
        // The child's start reads them as the program does.
        QVERIFY(RegGlobals::saveprefs());
        m_window = SBListWin::instance();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void init()
    {
        QDir(desktop()).removeRecursively();
        QVERIFY(QDir().mkpath(desktop()));
        QDir(modelPath()).removeRecursively();
        QVERIFY(QDir().mkpath(modelPath()));
        QVERIFY(TestSupport::makeTree(modelPath(), sample()));
        m_window->getSMList();
        QCOMPARE(rows(), QStringList{"Insert"});
    }

    // Look-alikes in the Desktop, an existing build folder, the temporary folder and the model
    // folder stay as they were through a download, a Bundle and a new start. First in the run:
    // each folder is swept once a run, and here the sweep must meet them.
    void lookAlikesStayWhole()
    {
        const QList<QPair<QString, QString>> places = {
            {"Desktop", desktop()}, {"build folder", buildPath()},
            {"temporary folder", temporaryPath()}, {"model folder", modelPath()}};
        QHash<QString, QMap<QString, QByteArray>> last;   // by place, then name
        for (const auto& [place, folder] : places) {
            QVERIFY(QDir().mkpath(folder));
            for (const LookAlike& row : lookAlikes()) {
                QVERIFY2(plant(folder, row), row.what);
                last[place + "/" + row.name] = standing(folder, row);
            }
        }

        // What each step took, emptied or renamed; the check comes at the end, so every step's
        // harm shows.
        QStringList harmed;
        const auto look = [&](const QString& step) {
            for (const auto& [place, folder] : places)
                for (const LookAlike& row : lookAlikes()) {
                    const QMap<QString, QByteArray> now = standing(folder, row);
                    if (now != last[place + "/" + row.name])
                        harmed << QStringLiteral("%1: %2: %3 %4").arg(step, place, row.what, now.contains(row.name) ? "changed" : "gone");
                    last[place + "/" + row.name] = now;
                }
        };

        download();
        if (QTest::currentTestFailed())
            return;
        look("download");

        TestSupport::BundleAnswerer answerer;
        bundle(m_window, answerer);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(answerer.messages, QStringList());
        QCOMPARE(entries(modelPath()).filter(QRegularExpression("^[^.]")), QStringList());
        const auto package = MxpReader::parse(fileBytes(buildPath() + "/Insert.mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        look("Bundle");

        // A work folder that an ended run left in the temporary folder, exactly as we make one:
        // the next start takes it, while every look-alike beside it stays.
        const QString stale = temporaryPath() + "/.parvelle-mxp-" + kOtherHex.left(31) + "7";
        QVERIFY(TestSupport::makeTree(stale, {{"Insert.mxp", "cut short"}}));

        QByteArray said;
        const auto started = runChildProcess("start", &said);
        QVERIFY2(started.has_value(), qPrintable(TestSupport::errorText(started)));
        look("new start");
        QVERIFY2(!QFileInfo::exists(stale), "a stale work folder outlived the next start");

        for (const QString& line : harmed)
            qWarning("%s", qPrintable(line));
        QVERIFY2(harmed.isEmpty(), qPrintable(QStringLiteral("%1 harms, as listed above").arg(harmed.size())));
        // Nothing was put back, so nothing is said, and the model folder holds the look-alikes alone.
        QCOMPARE(QString::fromUtf8(said), QString());
        QStringList left = entries(modelPath());
        QStringList planted;
        for (const LookAlike& row : lookAlikes())
            planted << row.name;
        left.sort();
        planted.sort();
        QCOMPARE(left, planted);
    }

    // A source set aside by an ended Bundle whose name was taken meanwhile is kept at the next
    // start under a name of its own, which the message gives; the behaviour's next Bundle leaves
    // it where it is, out of the package and out of the installation file.
    void keptSourceStaysOutOfTheNextBundle()
    {
        const QMap<QString, QByteArray> sources = TestSupport::snapshot(modelPath());
        const auto ended = runChildProcess("bundle");
        QVERIFY2(ended.has_value(), qPrintable(TestSupport::errorText(ended)));
        QCOMPARE(*ended, QProcess::CrashExit);
        const QStringList aside = entries(modelPath()).filter(QRegularExpression("^\\.parvelle-aside-[0-9a-f]{32}-"));
        QVERIFY2(aside.size() == 1, qPrintable(entries(modelPath()).join(", ")));
        const QString name = aside.first().mid(QStringLiteral(".parvelle-aside-").size() + 33);
        QVERIFY2(sources.contains(name), qPrintable(name));
        // The file saved again meanwhile.
        const QByteArray old = sources.value(name);
        const QByteArray saved = old + "<!-- saved again -->\n";
        QVERIFY(TestSupport::makeTree(modelPath(), {{name, saved}}));

        QByteArray said;
        const auto started = runChildProcess("start", &said);
        QVERIFY2(started.has_value(), qPrintable(TestSupport::errorText(started)));
        const QStringList kept = entries(modelPath()).filter("(kept by Parvelle");
        QVERIFY2(kept.size() == 1, qPrintable(entries(modelPath()).join(", ")));
        const QString keptName = kept.first();
        QCOMPARE(fileBytes(modelPath() + "/" + keptName), old);
        QCOMPARE(fileBytes(modelPath() + "/" + name), saved);
        const QStringList messages = QString::fromUtf8(said).split(QChar(0), Qt::SkipEmptyParts);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(keptName), qPrintable(messages.first()));

        // The ended run's build folder goes, so the next one holds that Bundle's files alone.
        QVERIFY(QDir(buildPath()).removeRecursively());
        QTest::mouseClick(m_window->PushButton2, Qt::LeftButton);
        QCOMPARE(rows(), QStringList{"Insert"});
        TestSupport::BundleAnswerer answerer;
        bundle(m_window, answerer);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(answerer.messages, QStringList());

        const auto package = MxpReader::parse(fileBytes(buildPath() + "/Insert.mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        QStringList members;
        for (const MxpReader::Member& member : *package)
            members << QString::fromUtf8(member.name);
        QVERIFY2(entries(modelPath()) == QStringList{keptName},
                 qPrintable(QStringLiteral("left in the model folder: %1; packed: %2")
                                .arg(entries(modelPath()).join(", "), members.join(", "))));
        QCOMPARE(fileBytes(modelPath() + "/" + keptName), old);
        members.sort();
        QCOMPARE(members, QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert_conn.edml", "Insert_main.edml"}));
        const QByteArray mxi = fileBytes(buildPath() + "/Insert.mxi");
        QVERIFY2(!mxi.contains("kept by Parvelle"), mxi.constData());
        QCOMPARE(fileBytes(buildPath() + "/" + name), saved);

        // The name the start gives it, which no collection takes.
        QCOMPARE(keptName, "_" + name + " (kept by Parvelle)");
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        App app(argc, argv);
        app.setAutoQuit(false);
        return runChild(qgetenv(kChildVariable));
    }
    TestSupport::TemporaryHome home;
    App app(argc, argv);
    app.setAutoQuit(false);
    LeftoverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LeftoverTest.moc"
