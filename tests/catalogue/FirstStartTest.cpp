// A first start: no preferences file yet, so the main window asks for the settings while it
// opens; confirming them scans the chosen version inside that same, still opening, window.

#include "app/App.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/PushButtonCentering.h"
#include "app/RegGlobals.h"
#include "app/Startup.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace OrluGlobals;

using TestSupport::rows;

namespace {
// Set by main before the App exists; the home lives on main's stack for the whole run.
TestSupport::TemporaryHome* gHome = nullptr;

// Collects every top-level SBListWin, so the test can tell whether exactly one main window existed
// while the dialog asked.
QList<SBListWin*> mainWindows()
{
    QList<SBListWin*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<SBListWin*>(window))
            found.append(main);
    return found;
}

} // namespace

class FirstStartTest final : public QObject {
    Q_OBJECT
private slots:
    void firstStart()
    {
        // Dreamweaver 8 sits alone under one vendor folder and CS4 under another with a language
        // folder, giving the menu entries "Dreamweaver 8" and "Dreamweaver CS4 - en_US". The
        // Dreamweaver 8 behaviour "Insert" is absent from the final list, which shows that only
        // the chosen version was scanned.
        QVERIFY(TestSupport::makeTree(gHome->dataFolder(), {
            {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert.htm", TestSupport::builderDialog("Insert")},
            {"Adobe/Dreamweaver CS4/en_US/Configuration/ServerBehaviors/ASP_JS/Delete Record.htm",
             TestSupport::builderDialog("Delete Record")},
            {"Adobe/Dreamweaver CS4/en_US/Configuration/ServerBehaviors/PHP_MySQL/Insert Record.htm",
             TestSupport::builderDialog("Insert Record")},
            {"Adobe/Dreamweaver CS4/en_US/Configuration/ServerBehaviors/PHP_MySQL/Update Record.htm",
             TestSupport::builderDialog("Update Record")},
        }));
        const QString prefFile = RegGlobals::getPrefFile().path();
        // Without the preferences file, Startup treats the run as a first start.
        QVERIFY(!QFile::exists(prefFile));

        QStringList offered;
        int mainWindowsWhileAsking = -1;
        bool mainWindowVisible = false;
        // Registered before Startup because the dialog is modal and runs inside it. The handler
        // records the window count, picks index 1 (the CS4 entry), types the author and confirms.
        TestSupport::answerModal([&](QWidget* modal) {
            auto* prefs = qobject_cast<Prefs*>(modal);
            QVERIFY(prefs);
            mainWindowsWhileAsking = int(mainWindows().size());
            mainWindowVisible = mainWindowsWhileAsking == 1 && mainWindows().first()->isVisible();
            offered = rows(prefs->dwvermenu);
            prefs->dwvermenu->setListIndex(1);
            QTest::keyClicks(prefs->AuthorName, QStringLiteral("New User"));
            QTest::mouseClick(prefs->OKBtn, Qt::LeftButton);
        });
        Startup();

        QCOMPARE(offered, (QStringList{"Dreamweaver 8", "Dreamweaver CS4 - en_US"}));
        QCOMPARE(mainWindowsWhileAsking, 1);
        QVERIFY(mainWindowVisible);
        const QList<SBListWin*> windows = mainWindows();
        QCOMPARE(windows.size(), 1);
        SBListWin* window = windows.first();
        QCOMPARE(SBListWin::instance(), window);
        QCOMPARE(window->windowTitle(),
                 QStringLiteral("Parvelle v%1.%2").arg(App::instance()->MajorVersion).arg(App::instance()->MinorVersion));
        // ASP_JS and PHP_MySQL are CS4's models; PHP_MySQL, the last one, is selected and lists
        // its two behaviours.
        QCOMPARE(rows(window->SMMenu), (QStringList{"ASP_JS", "PHP_MySQL"}));
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        QVERIFY(window->SMMenu->isEnabled());
        QCOMPARE(window->ListBox1->ListCount(), 2);
        QCOMPARE(window->ListBox1->List(0), QString("Insert Record"));
        QCOMPARE(window->ListBox1->List(1), QString("Update Record"));
        QVERIFY(!window->ProgressWheel1->isVisible());
        QVERIFY(!window->BundleBtn->isEnabled());
        QVERIFY(MenuBar1::instance()->item(QStringLiteral("HelpCheckforUpdates"))->isEnabled());
        // QTRY_ waits for any modal that is still closing.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

        QVERIFY(QFile::exists(prefFile));
        // Clearing the globals first proves that readprefs takes both values from the written
        // file.
        gDWVer.clear();
        gAuthorName.clear();
        RegGlobals::readprefs();
        QCOMPARE(gDWVer, QString("Dreamweaver CS4 - en_US"));
        QCOMPARE(gAuthorName, QString("New User"));
    }
};

int main(int argc, char** argv)
{
    // home is built before app, so app is destroyed first and home last.
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    FirstStartTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "FirstStartTest.moc"
