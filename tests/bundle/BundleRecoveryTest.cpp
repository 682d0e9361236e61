#include "app/App.h"
#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/SBListWin.h"
#include "common/BundleAnswerer.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/FileIO.h"
#include "platform/Framework.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>

using namespace OrluGlobals;
using FileIO::TestHooks::Moment;

namespace {

// The child that is ended learns from this which set-aside ends it; it shares the parent's home.
constexpr const char* kChildVariable = "PARVELLE_RECOVERY_KILL_AT";
const QStringList kSources = {"Insert.htm", "Insert.edml", "Insert_main.edml", "Shared_conn.edml"};
int gSetAsideLeft = 0;

QString modelPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL";
}
QString buildPath() { return qEnvironmentVariable("XDG_DESKTOP_DIR") + "/Insert Record"; }

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A behaviour whose copies are byte for byte its sources: no builder's marker, no sub-menu.
QList<QPair<QString, QByteArray>> sample()
{
    return {
        {"Insert.htm", TestSupport::builderDialog("Insert Record", false)},
        {"Insert.edml", "<group name=\"g\" version=\"6.0\">\n<groupParticipants selectParticipant=\"x\">\n"
                        "<groupParticipant name=\"Insert_main\" partType=\"member\" />\n"
                        "<groupParticipant name=\"Shared_conn\" partType=\"member\" />\n"
                        "</groupParticipants>\n</group>\n"},
        {"Insert_main.edml", TestSupport::participant(QByteArray(2 * 1024 * 1024, 'm'))},
        {"Shared_conn.edml", TestSupport::participant("<?php connect(); ?>")},
        {"Other.htm", TestSupport::builderDialog("Other", false)},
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
    QVERIFY(found.size() == 1);
    window->ListBox1->setCurrentItem(found.first());
    QVERIFY(window->BundleBtn->isEnabled());
    // No sub-menu: the copies are then byte for byte their sources.
    answerer.menuFolder = QString();
    Framework::setNextFolderAnswer(FolderItem::fromPath(qEnvironmentVariable("XDG_DESKTOP_DIR")));
    window->BundleBtn->click();
    Framework::setNextFolderAnswer(std::nullopt);
}

// The child: a Bundle ended with SIGKILL at the chosen set-aside of a source.
int runChild(int killAt)
{
    settings();
    gSetAsideLeft = killAt;
    FileIO::TestHooks::moment = [](Moment moment, qint64) {
        if (moment == Moment::SetAside && --gSetAsideLeft == 0)
            ::raise(SIGKILL);
    };
    SBListWin* window = SBListWin::instance();
    if (!QTest::qWaitForWindowExposed(window))
        return 4;
    TestSupport::BundleAnswerer answerer;
    bundle(window, answerer);
    return 3;   // the end never came
}

} // namespace

// A Bundle ended while it removes its sources, or on a file system without a rename that refuses
// to replace: no source stays hidden, and each is at its name or gone with its very bytes copied.
class BundleRecoveryTest final : public QObject {
    Q_OBJECT
    SBListWin* m_window = nullptr;

    QStringList rows() const { return TestSupport::rows(m_window->ListBox1); }

private slots:
    void initTestCase()
    {
        Framework::setOpener([](const QUrl&) { return true; });
        QVERIFY(QDir().mkpath(modelPath()));
        settings();
        m_window = SBListWin::instance();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void sourcesAreWholeAfterAnEndedBundle_data()
    {
        QTest::addColumn<int>("killAt");   // 0: not ended, but no rename that refuses to replace
        QTest::addRow("ended at the first set-aside") << 1;
        QTest::addRow("ended at the third set-aside") << 3;
        QTest::addRow("no rename that refuses to replace") << 0;
    }
    void sourcesAreWholeAfterAnEndedBundle()
    {
        QFETCH(int, killAt);
        QDir(buildPath()).removeRecursively();
        QDir(modelPath()).removeRecursively();
        QVERIFY(QDir().mkpath(modelPath()));
        QVERIFY(TestSupport::makeTree(modelPath(), sample()));
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DESKTOP_DIR")));
        m_window->getSMList();
        QCOMPARE(rows(), QStringList({"Insert", "Other"}));
        QMap<QString, QByteArray> before;
        for (const QString& name : kSources)
            before.insert(name, read(modelPath() + "/" + name));

        TestSupport::BundleAnswerer answerer;
        if (killAt > 0) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(kChildVariable, QString::number(killAt));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QVERIFY(QFileInfo::exists(buildPath() + "/Insert.mxi"));
            // The next start's scan.
            m_window->getSMList();
        } else {
            FileIO::TestHooks::renameNoReplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
            const auto unhook = qScopeGuard([] { FileIO::TestHooks::renameNoReplace = nullptr; });
            bundle(m_window, answerer);
            QCOMPARE(answerer.messages, QStringList());
            QVERIFY(QFileInfo::exists(buildPath() + "/Insert.mxp"));
        }

        const QStringList left = QDir(modelPath()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
        int gone = 0;
        for (const QString& name : kSources) {
            if (left.contains(name)) {
                QCOMPARE(read(modelPath() + "/" + name), before.value(name));
            } else {
                ++gone;
                QCOMPARE(read(buildPath() + "/" + name), before.value(name));
            }
        }
        // Sources go in turn: those before the one set aside when the end came.
        QCOMPARE(gone, killAt > 0 ? killAt - 1 : kSources.size());
        QCOMPARE(rows().contains("Insert"), left.contains("Insert.htm"));
        QCOMPARE(answerer.messages, QStringList());
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        App app(argc, argv);
        app.setAutoQuit(false);
        return runChild(qEnvironmentVariableIntValue(kChildVariable));
    }
    TestSupport::TemporaryHome home;
    App app(argc, argv);
    app.setAutoQuit(false);
    BundleRecoveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BundleRecoveryTest.moc"
