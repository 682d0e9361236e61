#include "app/App.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/RegGlobals.h"
#include "app/Startup.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/FileType.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {
TestSupport::TemporaryHome* gHome = nullptr;

class Thrower final : public QObject {
protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};
} // namespace

class ShellTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A stored version with one server model, so the main window scans without asking.
        QVERIFY(TestSupport::makeTree(gHome->dataFolder(), {
            {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert.htm",
             TestSupport::builderDialog("Insert Record")},
        }));
        OrluGlobals::gAuthorName = "John Smith";
        OrluGlobals::gDWVer = "Dreamweaver 8";
        RegGlobals::saveprefs();
        OrluGlobals::gAuthorName.clear();
        OrluGlobals::gDWVer.clear();
    }

    // The application's Open event loads the preferences before the main window scans with them.
    void startupOrder()
    {
        Startup();
        QVERIFY(FileTypeRegistry::Find("text").has_value());
        QCOMPARE(FileTypeRegistry::Find("mxi")->MacCreator, QByteArray("R*ch"));
        QVERIFY(App::instance()->AutoQuit());
        QCOMPARE(OrluGlobals::gAuthorName, QString("John Smith"));
        SBListWin* window = SBListWin::instance();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Parvelle v%1.%2").arg(App::instance()->MajorVersion).arg(App::instance()->MinorVersion));
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        QCOMPARE(window->ListBox1->ListCount(), 1);
        QCOMPARE(window->menuBar(), MenuBar1::instance());
    }

    void menuBar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("autoEnable");
        QTest::addRow("FileMenu") << "FileMenu" << "&File" << QKeySequence() << int(QAction::TextHeuristicRole) << true;
        QTest::addRow("FileQuit") << "FileQuit" << "Quit" << QKeySequence("Ctrl+Q") << int(QAction::QuitRole) << true;
        QTest::addRow("EditMenu") << "EditMenu" << "&Edit" << QKeySequence() << int(QAction::TextHeuristicRole) << true;
        QTest::addRow("EditUndo") << "EditUndo" << "&Undo" << QKeySequence("Ctrl+Z") << int(QAction::NoRole) << true;
        QTest::addRow("EditCut") << "EditCut" << "Cu&t" << QKeySequence("Ctrl+X") << int(QAction::NoRole) << true;
        QTest::addRow("EditCopy") << "EditCopy" << "&Copy" << QKeySequence("Ctrl+C") << int(QAction::NoRole) << true;
        QTest::addRow("EditPaste") << "EditPaste" << "&Paste" << QKeySequence("Ctrl+V") << int(QAction::NoRole) << true;
        QTest::addRow("EditClear") << "EditClear" << "Clear" << QKeySequence() << int(QAction::NoRole) << true;
        QTest::addRow("EditPreferences") << "EditPreferences" << "Preferences" << QKeySequence("Ctrl+,") << int(QAction::PreferencesRole) << true;
        QTest::addRow("HelpMenu") << "HelpMenu" << "&Help" << QKeySequence() << int(QAction::TextHeuristicRole) << true;
        QTest::addRow("HelpCheckforUpdates") << "HelpCheckforUpdates" << "Check for Updates" << QKeySequence() << int(QAction::NoRole) << false;
        QTest::addRow("HelpAboutParvelle") << "HelpAboutParvelle" << "About Parvelle..." << QKeySequence() << int(QAction::AboutRole) << true;
    }
    void menuBar()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        QFETCH(int, role);
        QFETCH(bool, autoEnable);
        QAction* action = MenuBar1::instance()->item(name);
        QVERIFY(action);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->shortcut(), shortcut);
        if (role != int(QAction::TextHeuristicRole))
            QCOMPARE(int(action->menuRole()), role);
        QCOMPARE(action->property("AutoEnable").toBool(), autoEnable);
    }

    void menuOrder()
    {
        const QList<QAction*> menus = MenuBar1::instance()->actions();
        QCOMPARE(menus.size(), 3);
        QStringList edit;
        for (QAction* a : menus.at(1)->menu()->actions())
            edit << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(edit, (QStringList{"&Undo", "-", "Cu&t", "&Copy", "&Paste", "Clear", "-", "Preferences"}));
        QStringList help;
        for (QAction* a : menus.at(2)->menu()->actions())
            help << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(help, (QStringList{"Check for Updates", "-", "About Parvelle..."}));
        // The main window enables Check for Updates.
        QVERIFY(MenuBar1::instance()->item("HelpCheckforUpdates")->isEnabled());
    }

    void editItemsActOnFocusedField()
    {
        QWidget window;
        auto* field = new QLineEdit("hello world", &window);
        window.show();
        window.activateWindow();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->setSelection(0, 5);
        MenuBar1::instance()->item("EditCut")->trigger();
        QCOMPARE(field->text(), QString(" world"));
        field->setCursorPosition(field->text().size());
        MenuBar1::instance()->item("EditPaste")->trigger();
        QCOMPARE(field->text(), QString(" worldhello"));
        MenuBar1::instance()->item("EditUndo")->trigger();
        QCOMPARE(field->text(), QString(" world"));
        field->selectAll();
        MenuBar1::instance()->item("EditClear")->trigger();
        QCOMPARE(field->text(), QString());
    }

    // An exception that escapes an event handler is shown, and the program goes on.
    void lastResortHandler()
    {
        Thrower thrower;
        QString shown;
        TestSupport::acceptNextMessageBox(&shown);
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_VERIFY(shown.contains("handler failed"));
    }

    // File > Quit ends the event loop, and the quit writes the preferences file.
    void quitSavesPreferences()
    {
        QFile::remove(RegGlobals::getPrefFile().path());
        OrluGlobals::gLicense = "written at quit";
        QTimer::singleShot(0, [] { MenuBar1::instance()->item("FileQuit")->trigger(); });
        QCOMPARE(App::instance()->exec(), 0);
        QVERIFY(QFile::exists(RegGlobals::getPrefFile().path()));
        OrluGlobals::gLicense.clear();
        RegGlobals::readprefs();
        QCOMPARE(OrluGlobals::gLicense, QString("written at quit"));
    }

    // Closing the main window quits, whatever else is open.
    void closingMainWindowQuits()
    {
        QWidget other;
        other.show();
        QTimer::singleShot(0, [] { SBListWin::instance()->close(); });
        QCOMPARE(App::instance()->exec(), 0);
    }
};

int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ShellTest.moc"
