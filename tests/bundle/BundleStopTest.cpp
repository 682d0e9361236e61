/*
 * Tests that a Bundle which stops leaves the configuration folder and the list as they were and
 * shows one message. It stops in three cases: the build folder already holds a sub-folder, TMPDIR
 * names a missing folder, or the chosen folder is a bind mount of a configuration sub-folder. It
 * also tests that a second Bundle, of a behaviour without a title, builds in a folder named after
 * the behaviour. Each row writes a fresh behaviour tree, rescans the list, selects a behaviour and
 * presses Bundle with the folder question answered in advance. It then compares snapshots of the
 * folders, the list rows, the messages and the URLs handed to the opener. The path helpers read
 * through gHome, which main sets before the test runs, and init empties the Desktop and the model
 * folder before each row.
 */
#include "app/App.h"
#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "catalogue/BuildFolder.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/SBListWin.h"
#include "common/BundleAnswerer.h"
#include "common/MxpReader.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/Framework.h"

#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace OrluGlobals;
using Tree = QList<QPair<QString, QByteArray>>;

using TestSupport::fileBytes;
using TestSupport::snapshot;

namespace {

// Points at main's TemporaryHome; the path helpers below dereference it, so they may only be
// called once main has set it.
TestSupport::TemporaryHome* gHome = nullptr;
// Set once in main; the bind-mount row skips itself when it is false.
bool gOwnMounts = false;   // this process has a mount namespace of its own

QString configPath() { return gHome->dataFolder() + "/Macromedia/Dreamweaver 8/Configuration"; }
QString modelPath() { return configPath() + "/ServerBehaviors/PHP_MySQL"; }
QString desktop() { return gHome->desktopFolder(); }

// Entries come sorted by name with letter case ignored, so "Insert.mxp" sorts before
// "Insert_main.edml" ('.' is below '_'). That is the order of the fixed list the build folder is
// compared with.
QStringList entries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Every name becomes a member participant, in the order given.
QByteArray group(const QList<QByteArray>& names)
{
    QByteArray text = "<group name=\"g\" version=\"6.0\">\n<groupParticipants selectParticipant=\"x\">\n";
    for (const QByteArray& n : names)
        text += "<groupParticipant name=\"" + n + "\" partType=\"member\" />\n";
    return text + "</groupParticipants>\n</group>\n";
}

// A behaviour's dialog, group file and participant; a dialog without a title when title is empty.
Tree behaviour(const QByteArray& name, const QString& title)
{
    // An untitled dialog is built with the placeholder title "x", and then the title line is cut
    // out. The replace only removes it if the dialog holds that exact text.
    QByteArray dialog = TestSupport::builderDialog(title.isEmpty() ? "x" : title);
    if (title.isEmpty())
        dialog.replace("<title>x</title>\n", "");
    return {
        {name + ".htm", dialog},
        {name + ".edml", group({name + "_main"})},
        {name + "_main.edml", "<participant version=\"5.0\"><![CDATA[" + name + "]]></participant>\n"},
    };
}


} // namespace

// A Bundle that fails, or meets a place it must not write to, leaves the behaviour whole in the
// configuration folder and in the list, and says so.
class BundleStopTest final : public QObject {
    Q_OBJECT

    SBListWin* m_window = nullptr;
    // The successful row expects exactly the build folder here, and stopped rows expect nothing.
    QList<QUrl> m_launched;

    QStringList rows() const { return TestSupport::rows(m_window->ListBox1); }

    // The folder answer is set only for this click and cleared right after, so a later folder
    // question in the same row gets no preset answer.
    void bundle(const QString& name, const QString& chosen)
    {
        Listbox* list = m_window->ListBox1;
        const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(name + " is not listed: " + rows().join(", ")));
        list->setCurrentItem(found.first());
        QVERIFY(m_window->BundleBtn->isEnabled());
        Framework::setNextFolderAnswer(FolderItem::fromPath(chosen));
        m_window->BundleBtn->click();
        Framework::setNextFolderAnswer(std::nullopt);
    }

private slots:
    // The opener records each URL and reports success, so no outside program is started.
    void initTestCase()
    {
        Framework::setOpener([this](const QUrl& url) {
            m_launched.append(url);
            return true;
        });
        QVERIFY(QDir().mkpath(modelPath()));
        gAuthorName = "john smith";
        gDWVer = "Dreamweaver 8";
        m_window = SBListWin::instance();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The menu showing the model folder's name confirms the window reads from the temporary
        // home.
        QCOMPARE(m_window->SMMenu->Text(), QString("PHP_MySQL"));
    }

    // gRenameAs is left set by an earlier Bundle, and a leftover build folder would change where
    // the next Bundle writes, so both are reset here.
    void init()
    {
        m_launched.clear();
        gRenameAs.clear();
        QDir(desktop()).removeRecursively();
        QVERIFY(QDir().mkpath(desktop()));
        QDir(modelPath()).removeRecursively();
        QVERIFY(QDir().mkpath(modelPath()));
    }

    // Each row bundles "Insert" (titled "Insert Record") and then, when the row says so, "Plain",
    // which has no title. stopped: the last Bundle must stop with a message holding that text,
    // and leave the configuration folder and the list as they were. Otherwise it must put its
    // package in the build folder named here, below the Desktop, and remove its sources.
    void bundleEndsWhole_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("stopped");
        QTest::addColumn<QString>("built");
        QTest::addRow("a sub-folder in the existing build folder")
            << "sub-folder" << "Nothing was removed from the configuration folder" << "";
        QTest::addRow("no temporary folder for the package")
            << "no temporary folder" << "Nothing was removed from the configuration folder" << "";
        QTest::addRow("a bind mount of a configuration sub-folder as the build folder")
            << "bind sub-folder" << "inside the Dreamweaver configuration folder" << "";
        QTest::addRow("a second Bundle of a behaviour without a title") << "second untitled" << "" << "Plain";
    }
    void bundleEndsWhole()
    {
        QFETCH(QString, how);
        QFETCH(QString, stopped);
        QFETCH(QString, built);

        // The "sub" folder belongs to no behaviour; it must survive every row, and it is the
        // folder the bind-mount row mounts.
        Tree tree = behaviour("Insert", "Insert Record") + behaviour("Plain", "");
        tree.append(qMakePair(QString("sub/inside.txt"), QByteArray("a folder of the configuration")));
        QVERIFY(TestSupport::makeTree(modelPath(), tree));
        // Rescans the model folder, so the list then shows both behaviours.
        QTest::mouseClick(m_window->PushButton2, Qt::LeftButton);
        QCOMPARE(rows(), QStringList({"Insert", "Plain"}));

        QString name = "Insert";
        QString chosen = desktop();
        std::optional<TestSupport::BindMount> mount;
        // The guard restores TMPDIR on every way out of the slot, skips and failed checks
        // included, because one row points it at a missing folder.
        const QByteArray temporary = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&temporary] { qputenv("TMPDIR", temporary); });
        if (how == "sub-folder") {
            // The build folder the Bundle will choose, named after the title, is created
            // beforehand with a nested folder that a package cannot hold.
            QVERIFY(TestSupport::makeTree(desktop() + "/Insert Record", {{"extras/readme", "a folder cannot be packed"}}));
        } else if (how == "no temporary folder") {
            qputenv("TMPDIR", QFile::encodeName(gHome->path() + "/no such folder"));
        } else if (how == "bind sub-folder") {
            if (!gOwnMounts)
                QSKIP("no mount namespace of our own here: bind mounts need privilege");
            // The Desktop path then shows the model folder's "sub", so a build written there would
            // land inside the configuration folder.
            chosen = desktop() + "/Mounted";
            QVERIFY(QDir().mkpath(chosen));
            mount.emplace(modelPath() + "/sub", chosen);
            QVERIFY(mount->ok());
        } else if (how == "second untitled") {
            // The first Bundle must succeed silently and name its build folder after the title.
            // The row then bundles "Plain", whose expected build folder "Plain" shows that the
            // earlier title is not reused.
            TestSupport::BundleAnswerer first;
            bundle("Insert", desktop());
            QCOMPARE(first.messages, QStringList());
            QCOMPARE(gRenameAs, QString("Insert Record"));
            name = "Plain";
        }
        // Taken after the setup, so the first Bundle of the untitled row is part of what the
        // second must leave alone.
        const QMap<QString, QByteArray> configBefore = snapshot(configPath());
        const QMap<QString, QByteArray> desktopBefore = snapshot(desktop());
        const QStringList rowsBefore = rows();
        // Drops the URL opened by the first Bundle of the untitled row.
        m_launched.clear();

        TestSupport::BundleAnswerer answerer;
        bundle(name, chosen);

        if (!stopped.isEmpty()) {
            QCOMPARE(snapshot(configPath()), configBefore);
            QCOMPARE(rows(), rowsBefore);
            QCOMPARE(answerer.messages.size(), 1);
            const QString message = answerer.messages.first();
            // The message must open with BuildFolder::kNoFolderMessage and a blank line, and then
            // hold the row's own text.
            QVERIFY2(message.startsWith(BuildFolder::kNoFolderMessage + "\n\n") && message.contains(stopped), qPrintable(message));
            // The selection stays on the behaviour that was bundled.
            QCOMPARE(m_window->ListBox1->ListIndex(), int(rowsBefore.indexOf(name)));
            QVERIFY(m_launched.isEmpty());
            // For the bind mount the whole Desktop must be unchanged. Otherwise only the absence
            // of a package in the existing build folder is checked.
            if (how == "bind sub-folder")
                QCOMPARE(snapshot(desktop()), desktopBefore);
            else
                QVERIFY(!entries(desktop() + "/Insert Record").contains("Insert.mxp"));
            return;
        }

        QCOMPARE(answerer.messages, QStringList());
        QCOMPARE(gRenameAs, built);
        const QString build = desktop() + "/" + built;
        // Five entries: the three sources, the .mxi and the package, in entries' case-ignoring
        // order.
        QCOMPARE(entries(build), QStringList({name + ".edml", name + ".htm", name + ".mxi", name + ".mxp", name + "_main.edml"}));
        const auto package = MxpReader::parse(fileBytes(build + "/" + name + ".mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        // Four members: every entry except the package itself, each equal byte for byte to the
        // file of the same name.
        QCOMPARE(package->size(), 4);
        for (const MxpReader::Member& member : *package)
            QCOMPARE(member.content, fileBytes(build + "/" + member.name));
        // An earlier build folder is as it was; the sources went, the list shows what is left.
        const QMap<QString, QByteArray> desktopAfter = snapshot(desktop());
        // Only keys present before are checked, so the new build folder may appear while the
        // earlier "Insert Record" folder must be unchanged.
        for (auto item = desktopBefore.begin(); item != desktopBefore.end(); ++item)
            QCOMPARE(desktopAfter.value(item.key()), item.value());
        // After the untitled row's two Bundles both behaviours are gone, leaving only "sub" and an
        // empty list.
        QCOMPARE(entries(modelPath()), QStringList{"sub"});
        QCOMPARE(rows(), QStringList());
        QCOMPARE(m_launched, QList<QUrl>{QUrl::fromLocalFile(build)});
    }
};

// The mount check, the temporary home and gHome are all set before the application and the test
// object are made.
int main(int argc, char** argv)
{
    gOwnMounts = TestSupport::ownMountNamespace();
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    app.setAutoQuit(false);
    BundleStopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BundleStopTest.moc"
