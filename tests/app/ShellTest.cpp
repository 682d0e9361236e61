/*
 * Drives the whole application shell through its real menus and windows. initTestCase seeds a
 * temporary home with one server-model folder and a preferences file in Latin-1 bytes.
 * startupOrder then runs Startup once, and QtTest runs the slots in their written order, so later
 * tests such as menuOrder and closingMainWindowQuits rely on the main window it shows.
 * inPreferences opens the Preferences window through its menu item and runs a check while that
 * window is up. The quit tests each run App::exec and end it through a menu item or the main
 * window, then inspect the saved preferences file.
 */
#include "../updates/LoopbackServer.h"
#include "app/AboutWin.h"
#include "app/App.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/RegGlobals.h"
#include "app/Startup.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/FileType.h"
#include "updates/UpdatesWindow.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {
// Points at the TemporaryHome on main's stack; main sets it before qExec, so it is valid in every
// test.
TestSupport::TemporaryHome* gHome = nullptr;

// A preferences file as another system writes it: Latin-1 bytes in every field.
QByteArray latin1Prefs()
{
    // One length byte, then the bytes, so a field holds at most 255 bytes; "Jos\xe9 Smith" is 10
    // bytes, so its first byte is 10.
    const auto field = [](const QByteArray& text) { return QByteArray(1, char(text.size())) + text; };
    // Every field carries a byte above 127, so reading any of them as UTF-8 instead of Latin-1
    // would show in the checks.
    const QByteArray licence = "Licence \xe0 vie";
    return field("Jos\xe9 Smith") + field("Dreamweaver 8 \xe9") + field("PHP_MySQL\xe9")
        + QByteArray("\0\0\0", 3) + char(licence.size()) + licence;
}
// Built once, both to write the file in initTestCase and to compare against after the unchanged
// quit.
const QByteArray kLatin1Prefs = latin1Prefs();

QByteArray prefsFileBytes()
{
    // A missing or unreadable file gives an empty array, which never equals kLatin1Prefs.
    QFile file(RegGlobals::getPrefFile().path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the Preferences window as the user does, runs check in it, and cancels it whatever
// check found.
bool inPreferences(const std::function<void(Prefs*)>& check)
{
    bool opened = false;
    // Set up before the trigger so the handler is already waiting when the modal window appears.
    TestSupport::answerModal([&](QWidget* modal) {
        if (auto* prefs = qobject_cast<Prefs*>(modal)) {
            opened = true;
            // A failing QCOMPARE inside check only returns from this lambda, so Cancel below is
            // still clicked and the window never stays open for later tests.
            check(prefs);
            prefs->CancelBtn->click();
        }
    });
    MenuBar1::instance()->item("EditPreferences")->trigger();
    // False when no Prefs window was seen, so the callers' QVERIFY fails instead of passing
    // silently.
    return opened;
}

class Thrower final : public QObject {
protected:
    bool event(QEvent* e) override
    {
        // Only the User event throws; the markup in the message lets lastResortHandler check that
        // the text is not rendered as rich text.
        if (e->type() == QEvent::User)
            throw std::runtime_error("<b>handler</b> failed");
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
            {"Macromedia/Dreamweaver 8 é/Configuration/ServerBehaviors/PHP_MySQL/Insert.htm",
             TestSupport::builderDialog("Insert Record")},
        }));
        // QFile does not create folders, so the preferences folder must exist before the write.
        QVERIFY(QDir().mkpath(SpecialFolder::Preferences().path()));
        QFile file(RegGlobals::getPrefFile().path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Comparing the byte count catches a short write that would leave a truncated file.
        QCOMPARE(file.write(kLatin1Prefs), kLatin1Prefs.size());
    }

    // The application's Open event loads the preferences before the main window scans with them.
    void startupOrder()
    {
        // Startup runs only here; its Open handling must read the Latin-1 author before the main
        // window scans.
        Startup();
        QVERIFY(FileTypeRegistry::Find("text").has_value());
        QCOMPARE(FileTypeRegistry::Find("mxi")->MacCreator, QByteArray("R*ch"));
        QVERIFY(App::instance()->AutoQuit());
        QCOMPARE(OrluGlobals::gAuthorName, QString::fromLatin1("Jos\xe9 Smith"));
        SBListWin* window = SBListWin::instance();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Parvelle v%1.%2").arg(App::instance()->MajorVersion).arg(App::instance()->MinorVersion));
        // The single version folder holds only PHP_MySQL, so it is the model the menu shows.
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        // One entry, from the one Insert.htm written in initTestCase.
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
        // Rows with TextHeuristicRole are the menu titles, whose role the test body does not
        // compare.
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
        // The only item without AutoEnable; menuOrder checks that the main window enables it
        // instead.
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
        // AutoEnable is a dynamic property on the action, read back through QObject::property.
        QCOMPARE(action->property("AutoEnable").toBool(), autoEnable);
    }

    void menuOrder()
    {
        const QList<QAction*> menus = MenuBar1::instance()->actions();
        // File, Edit and Help; index 1 is Edit and 2 is Help, and a separator is recorded as "-".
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

    // The Edit items act on the field that has the focus in the Preferences window.
    void editItemsActOnPreferencesField()
    {
        QVERIFY(inPreferences([](Prefs* prefs) {
            QLineEdit* field = prefs->AuthorName;
            field->setText("hello world");
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            // Trace: cutting the selected "hello" leaves " world" and puts "hello" on the
            // clipboard; pasting at the end gives " worldhello"; undo takes the paste back; Clear
            // on everything leaves "".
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
        }));
    }

    // Clear removes the selection and nothing else: with none, the text stays as it is.
    void clearRemovesOnlyTheSelection_data()
    {
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionLength");
        QTest::addColumn<QString>("expected");
        QTest::addRow("one line, cursor only") << false << 2 << 0 << "hello";
        // Of "hello", start 1 and length 3 select "ell", leaving "ho"; length 0 only places the
        // cursor, so the text must stay.
        QTest::addRow("one line, selection") << false << 1 << 3 << "ho";
        QTest::addRow("several lines, cursor only") << true << 2 << 0 << "hello";
        QTest::addRow("several lines, selection") << true << 1 << 3 << "ho";
    }
    void clearRemovesOnlyTheSelection()
    {
        QFETCH(bool, multiLine);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionLength);
        QFETCH(QString, expected);
        QString text;
        QVERIFY(inPreferences([&](Prefs* prefs) {
            // The cast gives both branches of the conditional one type.
            QWidget* field = multiLine ? static_cast<QWidget*>(prefs->LicenseAgreement) : prefs->AuthorName;
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            if (multiLine) {
                prefs->LicenseAgreement->setPlainText("hello");
                QTextCursor cursor = prefs->LicenseAgreement->textCursor();
                cursor.setPosition(selectionStart);
                cursor.setPosition(selectionStart + selectionLength, QTextCursor::KeepAnchor);
                prefs->LicenseAgreement->setTextCursor(cursor);
            } else {
                prefs->AuthorName->setText("hello");
                prefs->AuthorName->setCursorPosition(selectionStart);
                // With length 0 no selection is made, so the cursor set just above is all there
                // is.
                if (selectionLength > 0)
                    prefs->AuthorName->setSelection(selectionStart, selectionLength);
            }
            MenuBar1::instance()->item("EditClear")->trigger();
            text = multiLine ? prefs->LicenseAgreement->toPlainText() : prefs->AuthorName->text();
        }));
        QCOMPARE(text, expected);
    }

    // Quit and Preferences answer their keys in every window that is not modal, as they do
    // under a menu bar that serves every window.
    void shortcutsWorkInEveryWindow_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("item");
        // Two non-modal windows times two keys give four rows, named like "About, Quit".
        for (const char* window : {"About", "Check for Updates"}) {
            QTest::addRow("%s, Quit", window) << window << QKeySequence("Ctrl+Q") << "FileQuit";
            QTest::addRow("%s, Preferences", window) << window << QKeySequence("Ctrl+,") << "EditPreferences";
        }
    }
    void shortcutsWorkInEveryWindow()
    {
        QFETCH(QString, window);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, item);
        LoopbackServer server;
        // The loopback server answers the update query with "0.0.1", so the Updates window can
        // report no updates without the network.
        server.setAnswer("/updates/updates.php?appcode=VQ", {.body = "0.0.1"});
        UpdatesWindow::setServerAddress(server.address());

        // QPointer, because closing the window may delete it; the last check accepts a null
        // pointer.
        QPointer<QWidget> target;
        if (window == "About") {
            MenuBar1::instance()->item("HelpAboutParvelle")->trigger();
            target = AboutWin::instance();
        } else {
            MenuBar1::instance()->item("HelpCheckforUpdates")->trigger();
            target = UpdatesWindow::instance();
            QCOMPARE(qobject_cast<UpdatesWindow*>(target.data())->StaticText1->text(), QString("No updates available."));
        }
        target->activateWindow();
        QTRY_VERIFY(target->isActiveWindow());

        if (item == "FileQuit") {
            // The item's own quit is another test's; here the key must reach the item.
            QSignalSpy quit(MenuBar1::instance()->item(item), &QAction::triggered);
            // The spy counts the trigger that the key sends from the About or Updates window.
            QTest::keySequence(target, keys);
            QCOMPARE(quit.count(), 1);
            QCoreApplication::processEvents();   // the queued quit finds no event loop to end
        } else {
            bool opened = false;
            TestSupport::answerModal([&opened](QWidget* modal) {
                if (auto* prefs = qobject_cast<Prefs*>(modal)) {
                    opened = true;
                    prefs->CancelBtn->click();
                }
            });
            QTest::keySequence(target, keys);
            // Cancel was clicked in the handler, so the window is closed again before the next
            // row.
            QVERIFY(opened);
        }
        target->close();
        QTRY_VERIFY(target.isNull() || !target->isVisible());
    }

    // An exception that escapes an event handler is shown, and the program goes on.
    void lastResortHandler()
    {
        Thrower thrower;
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        TestSupport::answerModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                format = box->textFormat();
                box->accept();
            }
        });
        // Posting makes the throw happen inside event dispatch, where the application's
        // last-resort handling must catch it.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        // QTRY_VERIFY keeps the event loop running until the box has been shown and answered.
        QTRY_VERIFY(shown.contains("<b>handler</b> failed"));
        // The exception's words are shown as they are, never as markup.
        QCOMPARE(format, Qt::PlainText);
    }

    // A modal window holds the keys: Quit waits until the Preferences window has closed.
    void modalWindowHoldsQuit()
    {
        QSignalSpy quit(MenuBar1::instance()->item("FileQuit"), &QAction::triggered);
        // Ctrl+Q sent inside the modal Preferences window must not reach the Quit item.
        QVERIFY(inPreferences([](Prefs* prefs) { QTest::keySequence(prefs, QKeySequence("Ctrl+Q")); }));
        QCOMPARE(quit.count(), 0);
    }

    // Started with a file from another system and quit with no setting changed, the program
    // writes the file back byte for byte.
    void quitWritesUnchangedPreferencesBack()
    {
        // The zero timer fires only once exec is running, so the trigger ends a live event loop.
        QTimer::singleShot(0, [] { MenuBar1::instance()->item("FileQuit")->trigger(); });
        QCOMPARE(App::instance()->exec(), 0);
        // Nothing was changed since startup, so the bytes must match, Latin-1 fields included.
        QCOMPARE(prefsFileBytes(), kLatin1Prefs);
    }

    // File > Quit ends the event loop, and the quit writes the preferences file.
    void quitSavesPreferences()
    {
        // Removing the file first means its existence afterwards can only come from the quit's
        // save.
        QFile::remove(RegGlobals::getPrefFile().path());
        OrluGlobals::gLicense = "written at quit";
        QTimer::singleShot(0, [] { MenuBar1::instance()->item("FileQuit")->trigger(); });
        QCOMPARE(App::instance()->exec(), 0);
        QVERIFY(QFile::exists(RegGlobals::getPrefFile().path()));
        OrluGlobals::gLicense.clear();
        // Reading the file back proves the written licence, not only that some file exists.
        RegGlobals::readprefs();
        QCOMPARE(OrluGlobals::gLicense, QString("written at quit"));
    }

    // Closing the main window quits, whatever else is open.
    void closingMainWindowQuits()
    {
        // A second top-level window stays open, yet closing the main window must still end exec
        // with 0.
        QWidget other;
        other.show();
        QTimer::singleShot(0, [] { SBListWin::instance()->close(); });
        QCOMPARE(App::instance()->exec(), 0);
    }
};

int main(int argc, char** argv)
{
    // The temporary home is made before the App and gHome set before qExec, so every test sees the
    // same home.
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ShellTest.moc"
