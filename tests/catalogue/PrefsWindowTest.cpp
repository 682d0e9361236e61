// The Preferences window on real folders: the version rows it finds, the row it selects, and
// what OK, Cancel and the close box do to the settings, the preferences file and the main window.

#include "app/App.h"
#include "app/FileTypes.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/RegGlobals.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace OrluGlobals;
using Tree = QList<QPair<QString, QByteArray>>;

using TestSupport::rows;

namespace {
// Points at the TemporaryHome declared in main. main sets it before any slot runs, and the home
// outlives every slot, so setData and the folder checks can read its folders through it.
TestSupport::TemporaryHome* gHome = nullptr;

// Replaces the whole data folder with the given tree. QVERIFY in a helper records the failure and
// returns from the helper, not from the calling slot.
void setData(const Tree& tree)
{
    // The folder is emptied first, so version folders left by an earlier slot (kTwoVersions, say)
    // cannot add rows to the next window.
    QDir(gHome->dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(gHome->dataFolder()));
    QVERIFY(TestSupport::makeTree(gHome->dataFolder(), tree));
}

// Two versions, each with one server model and one behaviour.
const Tree kTwoVersions{
    {"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/Insert.htm", TestSupport::builderDialog("Insert")},
    {"Adobe/Dreamweaver 9/Configuration/ServerBehaviors/ASP_JS/Update.htm", TestSupport::builderDialog("Update")},
};

QString prefFile()
{
    // The tests check this file's existence and its bytes; readprefs reads it back.
    return RegGlobals::getPrefFile().path();
}

// The preferences file as stored: three texts of one length byte each, then the licence after
// its length in four bytes, high byte first.
QByteArray prefsBytes(const QByteArray& author, const QByteArray& version, const QByteArray& model,
                      const QByteArray& licence)
{
    // Example: author "Ann" becomes the byte 3 then "Ann", and a licence of 300 bytes is preceded
    // by 00 00 01 2C.
    QByteArray bytes;
    for (const QByteArray& text : {author, version, model})
        bytes += char(text.size()) + text;
    const quint32 n = quint32(licence.size());
    // Two chars added together would add their numbers, so the second byte is wrapped in a
    // QByteArray to make every + an append.
    bytes += char(n >> 24) + QByteArray(1, char(n >> 16)) + char(n >> 8) + char(n);
    return bytes + licence;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a visible marker rather than empty bytes, so a failing comparison
    // shows why it failed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}
} // namespace

// QTest runs the private slots in declaration order, calling init before and cleanup after each
// slot and each data row. Every slot builds its windows afresh through instance().
class PrefsWindowTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { TestSupport::clearSettings(); }
    void cleanup() { TestSupport::deleteProgramWindows(); }

    // Checks the fixed-size window's controls: their geometry, texts, help tags and creation
    // order.
    void layout()
    {
        // A single version folder gives the menu exactly one row, which is why it is expected
        // disabled below.
        setData({{"Macromedia/Dreamweaver 8/", {}}});
        Prefs* prefs = Prefs::instance();
        QCOMPARE(prefs->windowTitle(), QString("Preferences"));
        QCOMPARE(prefs->size(), QSize(414, 267));
        // Equal minimum and maximum sizes pin the window at 414 by 267.
        QCOMPARE(prefs->minimumSize(), prefs->maximumSize());   // not resizable

        struct Control {
            const char* name;
            QRect geometry;
            QString text;
            QString helpTag;
        };
        const Control controls[] = {
            {"StaticText1", {20, 14, 102, 20}, "Application", {}},
            {"dwvermenu", {134, 13, 260, 20}, "Dreamweaver 8", "Choose the version of Dreamweaver that you are bundling for."},
            {"CancelBtn", {121, 227, 80, 20}, "Cancel", {}},
            {"OKBtn", {213, 227, 80, 20}, "OK", {}},
            {"StaticText2", {20, 45, 102, 20}, "Author", {}},
            {"AuthorName", {134, 44, 260, 22}, "", "Name of the person writing the extensions"},
            {"StaticText3", {20, 79, 102, 20}, "License", {}},
            {"LicenseAgreement", {134, 78, 260, 137}, "",
             "If you have a 3rd party license that you would like to display, put it here."},
        };
        // Created in this order, which is also the tab order.
        QStringList order;
        // children() lists widgets in creation order. Unnamed children are skipped, so only the
        // eight named controls make up the list.
        for (QObject* child : prefs->children())
            if (child->isWidgetType() && !child->objectName().isEmpty())
                order.append(child->objectName());
        QCOMPARE(order, (QStringList{"StaticText1", "dwvermenu", "CancelBtn", "OKBtn", "StaticText2", "AuthorName",
                                     "StaticText3", "LicenseAgreement"}));
        for (const Control& c : controls) {
            auto* widget = prefs->findChild<QWidget*>(QString::fromLatin1(c.name));
            // The control's name is passed as the failure message, so a missing control is named
            // in the output.
            QVERIFY2(widget, c.name);
            QCOMPARE(widget->geometry(), c.geometry);
            QCOMPARE(widget->toolTip(), c.helpTag);
            QString text;
            // Each control's text is read through its own class. A widget matching none of these
            // keeps an empty text, so its expected text must be empty. Labels must also be
            // right-aligned.
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                text = label->text();
                QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                text = button->text();
            } else if (auto* menu = qobject_cast<PopupMenu*>(widget)) {
                text = menu->Text();
            } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
                text = field->text();
            } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
                text = area->toPlainText();
            }
            QCOMPARE(text, c.text);
        }
        QVERIFY(prefs->OKBtn->isDefault());
        QVERIFY(!prefs->CancelBtn->isDefault());
        // The menu is enabled only when there is a choice; the versionRows rows check this case by
        // case.
        QVERIFY(!prefs->dwvermenu->isEnabled());   // one row
        // With tabChangesFocus, Tab moves on to the next control instead of typing a tab into the
        // licence.
        QVERIFY(prefs->LicenseAgreement->tabChangesFocus());
        QCOMPARE(prefs->LicenseAgreement->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // Each row lists the installed folders, the stored version, the expected menu rows, the
    // selected index (-1 when none) and whether the menu is enabled. Read together, the rows give
    // the rules. With one row, that row is selected whatever is stored. The stored name matches
    // regardless of case. Among equal rows the later one wins. A stored name that matches nothing
    // selects row 0, and no rows select -1.
    void versionRows_data()
    {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("enabled");

        QTest::addRow("one Macromedia version")
            << Tree{{"Macromedia/Dreamweaver 8/Configuration/", {}}} << "" << QStringList{"Dreamweaver 8"} << 0 << false;
        QTest::addRow("the only row is selected whatever is stored")
            << Tree{{"Macromedia/Dreamweaver 8/", {}}} << "Dreamweaver CS4 - en_US" << QStringList{"Dreamweaver 8"} << 0 << false;
        QTest::addRow("Adobe version with Configuration")
            << Tree{{"Adobe/Dreamweaver 9/Configuration/", {}}} << "" << QStringList{"Dreamweaver 9"} << 0 << false;
        // A version holding sub-folders gives one row per sub-folder, joined to the version as
        // "name - sub-folder". The dot-file gives no row, while the visible readme.txt in the next
        // row does.
        QTest::addRow("Adobe version with sub-folders")
            << Tree{{"Adobe/Dreamweaver CS4/en_US/Configuration/", {}}, {"Adobe/Dreamweaver CS4/.DS_Store", "x"}}
            << "" << QStringList{"Dreamweaver CS4 - en_US"} << 0 << false;
        QTest::addRow("visible files inside an Adobe version give rows")
            << Tree{{"Adobe/Dreamweaver CS5/en_US/", {}}, {"Adobe/Dreamweaver CS5/readme.txt", "x"}} << "Dreamweaver CS5 - readme.txt"
            << QStringList{"Dreamweaver CS5 - en_US", "Dreamweaver CS5 - readme.txt"} << 1 << true;
        // The tree lists the second vendor root first, yet its row comes after the first root's.
        // The stored name then picks index 1.
        QTest::addRow("Macromedia first, then Adobe")
            << Tree{{"Adobe/Dreamweaver CS4/en_US/", {}}, {"Macromedia/Dreamweaver 8/", {}}} << "Dreamweaver CS4 - en_US"
            << QStringList{"Dreamweaver 8", "Dreamweaver CS4 - en_US"} << 1 << true;
        // Under the first vendor root a plain file whose name matches gives a row; under the
        // second root only folders do.
        QTest::addRow("a Macromedia file counts")
            << Tree{{"Macromedia/Dreamweaver 8 notes.txt", "x"}} << "" << QStringList{"Dreamweaver 8 notes.txt"} << 0 << false;
        QTest::addRow("an Adobe file does not")
            << Tree{{"Adobe/Dreamweaver.txt", "x"}} << "" << QStringList{} << -1 << false;
        // Only names containing the searched word give rows, so other products in both roots leave
        // the menu empty.
        QTest::addRow("other products")
            << Tree{{"Macromedia/Fireworks 8/", {}}, {"Macromedia/Extension Manager/", {}}, {"Adobe/Photoshop/Configuration/", {}}}
            << "" << QStringList{} << -1 << false;
        QTest::addRow("nothing installed") << Tree{} << "Dreamweaver 8" << QStringList{} << -1 << false;
        QTest::addRow("stored version in another case")
            << Tree{{"Macromedia/Dreamweaver 8/", {}}, {"Macromedia/Dreamweaver MX 2004/", {}}} << "dreamweaver mx 2004"
            << QStringList{"Dreamweaver 8", "Dreamweaver MX 2004"} << 1 << true;
        // Two rows read the same; the stored name matches indexes 1 and 2, and index 2 is
        // selected.
        QTest::addRow("equal rows: the later one")
            << Tree{{"Macromedia/Dreamweaver 9/", {}}, {"Macromedia/Dreamweaver 8/", {}}, {"Adobe/Dreamweaver 9/Configuration/", {}}}
            << "Dreamweaver 9" << QStringList{"Dreamweaver 8", "Dreamweaver 9", "Dreamweaver 9"} << 2 << true;
        // With several rows and none stored, the first is offered rather than a blank choice.
        QTest::addRow("stored version gone")
            << Tree{{"Macromedia/Dreamweaver 8/", {}}, {"Macromedia/Dreamweaver MX/", {}}} << "Dreamweaver 7"
            << QStringList{"Dreamweaver 8", "Dreamweaver MX"} << 0 << true;
        // The word may appear in any case and anywhere in the name; rows keep the folder's own
        // spelling.
        QTest::addRow("name contains Dreamweaver in any case")
            << Tree{{"Macromedia/dreamweaver 8/", {}}, {"Macromedia/My DREAMWEAVER/", {}}} << ""
            << QStringList{"dreamweaver 8", "My DREAMWEAVER"} << 0 << true;
    }

    void versionRows()
    {
        QFETCH(Tree, tree);
        QFETCH(QString, stored);
        QFETCH(QStringList, rows);
        QFETCH(int, selected);
        QFETCH(bool, enabled);
        setData(tree);
        // The stored version is set before instance() builds the window, because the rows and the
        // selection are worked out while the window is built.
        gDWVer = stored;
        Prefs* prefs = Prefs::instance();
        QCOMPARE(TestSupport::rows(prefs->dwvermenu), rows);
        QCOMPARE(prefs->dwvermenu->ListIndex(), selected);
        QCOMPARE(prefs->dwvermenu->isEnabled(), enabled);
        QCOMPARE(gDWVer, stored);   // building the window changes no setting
    }

    // OK stores the three values, writes the preferences file and re-scans the main window while
    // the dialog is still open.
    void okStoresSavesAndRescans()
    {
        setData(kTwoVersions);
        gDWVer = QStringLiteral("Dreamweaver 8");
        // The main window is built while the first version is stored, so its server-model menu
        // holds only that version's model; after OK it must hold the other's.
        SBListWin* main = SBListWin::instance();
        QCOMPARE(rows(main->SMMenu), QStringList{"PHP_MySQL"});

        // A QPointer reads null once the dialog is deleted, so the check in the Change handler
        // never touches a destroyed window.
        QPointer<Prefs> shown;
        bool openDuringRescan = false;
        // The handler runs when the rescan refills SMMenu. It records whether the dialog was still
        // visible and the new version already stored, which together prove the order: store, then
        // rescan, then close.
        connect(main->SMMenu, &PopupMenu::Change, this, [&] {
            openDuringRescan = shown && shown->isVisible() && gDWVer == QLatin1String("Dreamweaver 9");
        });
        bool modal = false;
        // The handler answers the modal window once it shows. The trigger below blocks in the
        // modal loop, and the handler runs inside that loop.
        TestSupport::answerModal([&](QWidget* window) {
            auto* prefs = qobject_cast<Prefs*>(window);
            QVERIFY(prefs);
            shown = prefs;
            modal = prefs->windowModality() == Qt::ApplicationModal;
            QCOMPARE(prefs->dwvermenu->Text(), QString("Dreamweaver 8"));
            // Row 1 is the second version folder, the one whose server model is ASP_JS.
            prefs->dwvermenu->setListIndex(1);
            // The name is typed key by key into the field, as a user would enter it.
            QTest::keyClicks(prefs->AuthorName, QStringLiteral("Ann Author"));
            prefs->LicenseAgreement->setPlainText(QStringLiteral("line 1\nline 2"));
            QTest::mouseClick(prefs->OKBtn, Qt::LeftButton);
        });
        // Opening through the menu item also checks that EditPreferences is wired to the dialog.
        MenuBar1::instance()->item(QStringLiteral("EditPreferences"))->trigger();

        QVERIFY(modal);
        QCOMPARE(gDWVer, QString("Dreamweaver 9"));
        QCOMPARE(gAuthorName, QString("Ann Author"));
        QCOMPARE(gLicense, QString("line 1\nline 2"));
        QVERIFY(openDuringRescan);
        QCOMPARE(rows(main->SMMenu), QStringList{"ASP_JS"});
        QCOMPARE(rows(main->ListBox1), QStringList{"Update"});
        // The configuration folder now sits inside the chosen version's folder, measured from the
        // data folder.
        QCOMPARE(QDir(gHome->dataFolder()).relativeFilePath(gConfigFold.path()), QString("Adobe/Dreamweaver 9/Configuration"));
        // QTRY_VERIFY polls because the dialog may finish closing only after further event-loop
        // turns.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

        QVERIFY(QFile::exists(prefFile()));
        // The values are cleared before readprefs, so the comparisons that follow can only pass if
        // they were read back from the file.
        gDWVer.clear();
        gAuthorName.clear();
        gLicense.clear();
        RegGlobals::readprefs();
        QCOMPARE(gDWVer, QString("Dreamweaver 9"));
        QCOMPARE(gAuthorName, QString("Ann Author"));
        QCOMPARE(gLicense, QString("line 1\nline 2"));
    }

    void okWithEmptyFields()
    {
        setData(kTwoVersions);
        gDWVer = QStringLiteral("Dreamweaver 8");
        gAuthorName = QStringLiteral("Someone");
        gLicense = QStringLiteral("Some licence");
        SBListWin::instance();
        TestSupport::answerModal([](QWidget* window) {
            auto* prefs = qobject_cast<Prefs*>(window);
            QVERIFY(prefs);
            QCOMPARE(prefs->AuthorName->text(), QString("Someone"));
            QCOMPARE(prefs->LicenseAgreement->toPlainText(), QString("Some licence"));
            prefs->AuthorName->clear();
            prefs->LicenseAgreement->clear();
            // Return in the line edit presses the default button, which layout showed to be OK.
            QTest::keyClick(prefs->AuthorName, Qt::Key_Return);   // the default button
        });
        // ShowModal blocks here while the handler registered above answers the window.
        Prefs::instance()->ShowModal();
        // Emptied fields are stored as empty; the old values are not kept.
        QCOMPARE(gAuthorName, QString());
        QCOMPARE(gLicense, QString());
        // The menu was not touched, so the version stays as it was.
        QCOMPARE(gDWVer, QString("Dreamweaver 8"));
        QVERIFY(QFile::exists(prefFile()));
    }

    void cancelChangesNothing_data()
    {
        // Each row names one way to dismiss the window: the Cancel button, the close box or
        // Escape.
        QTest::addColumn<QString>("how");
        QTest::addRow("Cancel") << "cancel";
        QTest::addRow("close box") << "close";
        QTest::addRow("Escape") << "escape";
    }

    void cancelChangesNothing()
    {
        QFETCH(QString, how);
        setData(kTwoVersions);
        gDWVer = QStringLiteral("Dreamweaver 8");
        gAuthorName = QStringLiteral("Old Author");
        gLicense = QStringLiteral("Old licence");
        SBListWin* main = SBListWin::instance();
        // gConfigFold is copied so the test can show afterwards that dismissing left the
        // configuration folder where it was.
        const FolderItem folder = gConfigFold;
        TestSupport::answerModal([how](QWidget* window) {
            auto* prefs = qobject_cast<Prefs*>(window);
            QVERIFY(prefs);
            // All three values are changed before dismissing, so any one of them leaking into the
            // settings would show.
            prefs->dwvermenu->setListIndex(1);
            prefs->AuthorName->setText(QStringLiteral("New Author"));
            prefs->LicenseAgreement->setPlainText(QStringLiteral("New licence"));
            // close() sends the same close event as the title-bar box, and Escape goes to the
            // focused field as a user's key would.
            if (how == QLatin1String("cancel"))
                QTest::mouseClick(prefs->CancelBtn, Qt::LeftButton);
            else if (how == QLatin1String("close"))
                prefs->close();
            else
                QTest::keyClick(prefs->AuthorName, Qt::Key_Escape);
        });
        main->EditPreferences_Action();
        QCOMPARE(gDWVer, QString("Dreamweaver 8"));
        QCOMPARE(gAuthorName, QString("Old Author"));
        QCOMPARE(gLicense, QString("Old licence"));
        // The folder, SMMenu and ListBox1 keep the first version's contents, so no rescan ran.
        QCOMPARE(gConfigFold, folder);
        QCOMPARE(rows(main->SMMenu), QStringList{"PHP_MySQL"});
        QCOMPARE(rows(main->ListBox1), QStringList{"Insert"});
        // No preferences file appears, so none of the three routes saved anything.
        QVERIFY(!QFile::exists(prefFile()));
        // The next opening is a new window that reads the settings afresh.
        QCOMPARE(Prefs::instance()->AuthorName->text(), QString("Old Author"));
    }

    // A text nobody edited in the window goes back as the bytes it was loaded from, though the
    // window showed it changed: the licence editor turns CR and CR LF into LF, and Latin-1 shows
    // as its characters. A text the user edited is stored anew, the other still as loaded.
    void okKeepsUneditedBytes_data()
    {
        QTest::addColumn<QByteArray>("author");
        QTest::addColumn<QByteArray>("licence");
        QTest::addColumn<QString>("shownLicence");
        QTest::addColumn<QString>("typedAuthor");   // appended in the window; empty: no edit
        QTest::addColumn<QByteArray>("storedAuthor");

        QTest::addRow("licence with CR LF")
            << QByteArray("Ann") << QByteArray("one\r\ntwo\r\n") << "one\ntwo\n" << "" << QByteArray("Ann");
        QTest::addRow("licence with CR")
            << QByteArray("Ann") << QByteArray("one\r\ntwo\rthree") << "one\ntwo\nthree" << "" << QByteArray("Ann");
        QTest::addRow("Latin-1 licence with CR LF")
            << QByteArray("Ann") << QByteArray("\xa9 2009 Ann\r\nAll rights reserved.\r\n")
            << QString::fromUtf8("\u00a9 2009 Ann\nAll rights reserved.\n") << "" << QByteArray("Ann");
        QTest::addRow("Latin-1 author")
            << QByteArray("Jos\xe9 \xc5ngstr\xf6m") << QByteArray("plain") << "plain" << "" << QByteArray("Jos\xe9 \xc5ngstr\xf6m");
        // Only the author is edited. It is stored anew as a whole, loaded part included, while the
        // untouched licence keeps its loaded CR LF bytes.
        QTest::addRow("author edited, CR LF licence kept")
            << QByteArray("Jos\xe9") << QByteArray("one\r\ntwo") << "one\ntwo" << QString::fromUtf8("\u00e9")
            << QByteArray("Jos\xc3\xa9\xc3\xa9");
    }
    void okKeepsUneditedBytes()
    {
        QFETCH(QByteArray, author);
        QFETCH(QByteArray, licence);
        QFETCH(QString, shownLicence);
        QFETCH(QString, typedAuthor);
        QFETCH(QByteArray, storedAuthor);
        setData(kTwoVersions);
        // The folder is made by hand because the file is written here before any save has created
        // it.
        QVERIFY(QDir().mkpath(QFileInfo(prefFile()).path()));
        {
            // The inner block closes the file, and so flushes it, before readprefs reads it.
            QFile file(prefFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(prefsBytes(author, "Dreamweaver 8", "PHP_MySQL", licence)) > 0);
        }
        // The globals are loaded from the written file before the main window and the dialog are
        // built from them.
        RegGlobals::readprefs();
        SBListWin::instance();

        QString shown;
        TestSupport::answerModal([&](QWidget* window) {
            auto* prefs = qobject_cast<Prefs*>(window);
            // Only the Preferences window is answered; any other modal window is closed so it
            // cannot block the slot.
            if (!prefs) {
                window->close();
                return;
            }
            shown = prefs->LicenseAgreement->toPlainText();
            if (!typedAuthor.isEmpty()) {
                // end(false) moves the cursor to the end without selecting, so insert appends to
                // the loaded text instead of replacing it.
                prefs->AuthorName->end(false);
                prefs->AuthorName->insert(typedAuthor);
            }
            QTest::mouseClick(prefs->OKBtn, Qt::LeftButton);
        });
        Prefs::instance()->ShowModal();

        QCOMPARE(shown, shownLicence);
        // The whole file is compared: the version and the model are as written, and the licence
        // keeps its loaded bytes.
        QCOMPARE(fileBytes(prefFile()), prefsBytes(storedAuthor, "Dreamweaver 8", "PHP_MySQL", licence));
    }

    // With no version installed, OK stores an empty version; the scan it starts asks for the
    // Preferences window, which is this one still open: nothing more is shown and nothing hangs.
    void okWithoutAnyVersion()
    {
        setData({});
        // A version is stored only while the main window is built; it is cleared before the dialog
        // opens, so the dialog finds no stored version.
        gDWVer = QStringLiteral("Dreamweaver 8");
        SBListWin* main = SBListWin::instance();
        gDWVer.clear();
        TestSupport::answerModal([](QWidget* window) {
            auto* prefs = qobject_cast<Prefs*>(window);
            QVERIFY(prefs);
            QCOMPARE(prefs->dwvermenu->ListCount(), 0);
            QVERIFY(!prefs->dwvermenu->isEnabled());
            QTest::mouseClick(prefs->OKBtn, Qt::LeftButton);
        });
        main->EditPreferences_Action();
        QCOMPARE(gDWVer, QString());
        // A hidden progress wheel shows that the scan started by OK has ended.
        QVERIFY(!main->ProgressWheel1->isVisible());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        int open = 0;
        // A bool adds as 0 or 1, so this counts the visible Preferences windows.
        for (QWidget* window : QApplication::topLevelWidgets())
            open += qobject_cast<Prefs*>(window) && window->isVisible();
        QCOMPARE(open, 0);
    }
};

int main(int argc, char** argv)
{
    // home is declared before app and test, so it is destroyed after both of them and stays valid
    // for every slot.
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    FileTypes::Initialize();
    PrefsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "PrefsWindowTest.moc"
