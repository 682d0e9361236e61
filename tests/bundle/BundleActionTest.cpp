/*
 * End-to-end tests of the bundle action, driven through the real server-behaviour list window
 * inside a temporary home whose data folder holds the configuration and whose desktop receives the
 * build folders. Each test fills the model folder and clicks Refresh to list it; bundle() then
 * selects a row, primes the folder dialog's answer and clicks Bundle while a BundleAnswerer
 * answers the sheet and records every message shown. Results are read back from disk: the build
 * folder's copies, the .mxi installation file parsed element by element, the .mxp package read by
 * MxpReader, and what is left in the model folder. The opener hook records the folder the action
 * would open instead of opening it, and BuildFolder's before-removal hook lets a test change
 * sources between the copying and the removal.
 */
#include "BuildSettings.h"
#include "app/App.h"
#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/BuildFolder.h"
#include "catalogue/SBListWin.h"
#include "common/BundleAnswerer.h"
#include "common/MxpReader.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/Framework.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrluGlobals;
using TestSupport::BundleAnswerer;
using TestSupport::fileBytes;
using TestSupport::snapshot;
using Tree = QList<QPair<QString, QByteArray>>;

namespace {

// Points at the TemporaryHome made in main, set before any test runs; every path helper reads it.
TestSupport::TemporaryHome* gHome = nullptr;
bool gOwnMounts = false;   // this process has a mount namespace of its own

// Relative to the temporary home's data folder; the window finds its model folders below it.
const QString kConfig = "Macromedia/Dreamweaver 8/Configuration";
// A dialog carrying this marker is marked on copy, and the marker itself is removed.
const QByteArray kMarker = "<!-- auto-generated=true -->";

QString configPath() { return gHome->dataFolder() + "/" + kConfig; }
QString modelPath() { return configPath() + "/ServerBehaviors/PHP_MySQL"; }
QString desktop() { return gHome->desktopFolder(); }

QString systemSays(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QStringList entries(const QString& path)
{
    // Sorted with letter case ignored, so "notes.txt" falls between "Insert_main.edml" and
    // "Shared_conn.edml" in the expected lists.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QByteArray header()
{
    return QByteArray("<!-- Wrapped with Parvelle by Quillon -->\n<!-- For more information about Parvelle, please see ")
        + BuildSettings::WebPage + "/ -->\n";
}

QByteArray group(const QList<QByteArray>& names)
{
    // Each name becomes one groupParticipant element; the action collects the participants its
    // group file names.
    QByteArray text = "<group name=\"g\" version=\"6.0\">\n<groupParticipants selectParticipant=\"x\">\n";
    for (const QByteArray& n : names)
        text += "<groupParticipant name=\"" + n + "\" partType=\"member\" />\n";
    return text + "</groupParticipants>\n</group>\n";
}

// The sample behaviour: a builder dialog, its group file, a participant named like it, one that
// is not, one the group names but the folder lacks, and another behaviour that must stay.
Tree sample(const QString& behaviour = "Insert", const QString& title = "Insert Record")
{
    // The behaviour's name as bytes, the stem of the file names built from it.
    const QByteArray b = behaviour.toUtf8();
    return {
        {b + ".htm", TestSupport::builderDialog(title)},
        {b + ".edml", group({b + "_main", "Shared_conn", "Missing_part"})},
        {b + "_main.edml", TestSupport::participant("<?php insert(); ?>")},
        {"Shared_conn.edml", TestSupport::participant("<?php connect(); ?>")},
        {"Other.htm", TestSupport::builderDialog("Other")},
        {"Other.edml", group({"Other_main"})},
        {"Other_main.edml", TestSupport::participant("other")},
    };
}

// The ".mxi" text read back element by element: "name attr=value ..." and "[CDATA text]" lines.
QStringList parseMxi(const QByteArray& bytes, QString* error)
{
    // error must point at a string; it is set only when the reader reports an error and is
    // otherwise left as it was, and the lines read up to that point are still returned.
    QStringList lines;
    QXmlStreamReader xml(bytes);
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Two spaces per level of nesting and attributes in document order, so an element b
            // with x="1" inside a gives "a" and then "  b x=1".
            QString line = QString(depth * 2, ' ') + xml.name().toString();
            for (const QXmlStreamAttribute& a : xml.attributes())
                line += " " + a.name().toString() + "=" + a.value().toString();
            lines.append(line);
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::Characters && xml.isCDATA()) {
            lines.append(QString(depth * 2, ' ') + "[" + xml.text().toString() + "]");
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return lines;
}

// The sheet as it hangs below the main window's title, for the eye only (PARVELLE_GRAB_DIR).
void grabSheet(QWidget* sheet)
{
    // The sheet's parent must be the main window, which is cast to QMainWindow for its central
    // widget.
    QWidget* main = sheet->parentWidget();
    const int width = qMax(main->width(), sheet->width());
    // As wide as the wider of the two, and tall enough for the whole window and the upper half of
    // the sheet.
    QPixmap picture(width, main->height() + sheet->height() / 2);
    picture.fill(Qt::darkGray);
    QPainter painter(&picture);
    painter.drawPixmap((width - main->width()) / 2, 0, main->grab());
    // Both are centred; the sheet's top goes at the window height minus the central widget's
    // height, so a 600-pixel window with a 560-pixel central widget puts it at 40.
    painter.drawPixmap((width - sheet->width()) / 2, main->height() - static_cast<QMainWindow*>(main)->centralWidget()->height(), sheet->grab());
    painter.end();
    // Saved in the folder the grab environment variable names; wholeRoad sets this function only
    // when that variable is set.
    picture.save(qEnvironmentVariable("PARVELLE_GRAB_DIR") + "/bundle-sheet.png");
}


} // namespace

class BundleActionTest final : public QObject {
    Q_OBJECT

    SBListWin* m_window = nullptr;
    // URLs the action asked to open, collected by the opener hook set in initTestCase and cleared
    // before each test.
    QList<QUrl> m_launched;

    // A fresh model folder with these files, scanned by the window's Refresh button.
    void setModel(const Tree& tree)
    {
        // Removing first makes the listed rows reflect only this tree; a failed QVERIFY here
        // returns from this helper only, not from the test.
        QDir(modelPath()).removeRecursively();
        QVERIFY(QDir().mkpath(modelPath()));
        QVERIFY(TestSupport::makeTree(modelPath(), tree));
        // PushButton2 rescans the model folder, so the list shows the new behaviours.
        QTest::mouseClick(m_window->PushButton2, Qt::LeftButton);
    }

    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < m_window->ListBox1->ListCount(); ++i)
            out.append(m_window->ListBox1->List(i));
        return out;
    }

    // Clicks the behaviour's row and then Bundle, answering the sheet and the folder dialog.
    void bundle(const QString& behaviour, const std::optional<FolderItem>& chosen, BundleAnswerer& answerer)
    {
        Listbox* list = m_window->ListBox1;
        // An exact match, and exactly one row, so a behaviour whose name is a prefix of another's
        // is still found alone.
        const QList<QListWidgetItem*> found = list->findItems(behaviour, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(behaviour));
        const QRect rect = list->visualItemRect(found.first());
        // A real click on the row's centre selects it through the same path a user takes;
        // ListIndex must then be that row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(list->ListIndex(), list->row(found.first()));
        QVERIFY(m_window->BundleBtn->isEnabled());
        // The folder dialog gives back this answer; nullopt stands for Cancel.
        Framework::setNextFolderAnswer(chosen);
        // The checks after this click rely on the action having ended by the time it returns, the
        // answerer meeting the sheet and any message boxes meanwhile.
        QTest::mouseClick(m_window->BundleBtn, Qt::LeftButton);
        // Stopping the answerer and clearing the folder answer keeps neither from leaking into the
        // next run.
        answerer.stop();
        Framework::setNextFolderAnswer(std::nullopt);
        // Bundle is disabled after every run, whatever its outcome.
        QVERIFY(!m_window->BundleBtn->isEnabled());
    }

    // The build folder the action makes on the desktop for a display title.
    QString buildPath(const QString& name = "Insert Record") const { return desktop() + "/" + name; }

private slots:
    void initTestCase()
    {
        // Opening a URL is replaced by recording it and answering success, so nothing is launched.
        Framework::setOpener([this](const QUrl& url) {
            m_launched.append(url);
            return true;
        });
        // Before the window first scans, the configuration holds only the empty model folder.
        setModelFolderOnly();
        // These globals feed the installation file; the author and license lines in wholeRoad's
        // expectations come from them.
        gAuthorName = "john smith";
        gLicense = "Use freely.";
        gDWVer = "Dreamweaver 8";
        // The window is a singleton shared by all tests, so state it keeps, such as the selected
        // model, carries from one to the next.
        m_window = SBListWin::instance();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // PHP_MySQL is the only model folder, so it is the selected one.
        QCOMPARE(m_window->SMMenu->Text(), QString("PHP_MySQL"));
    }

    void init()
    {
        m_launched.clear();
        // Only the desktop is reset here; each test resets the model folder itself through
        // setModel.
        QDir(desktop()).removeRecursively();
        QVERIFY(QDir().mkpath(desktop()));
    }

    // The whole road on the sample behaviour, every file of the build folder checked.
    void wholeRoad()
    {
        setModel(sample());
        // Only behaviours with a dialog are rows; participant and group files are not listed.
        QCOMPARE(rows(), QStringList({"Insert", "Other"}));
        const QMap<QString, QByteArray> before = snapshot(modelPath());

        BundleAnswerer answerer;
        if (!qEnvironmentVariableIsEmpty("PARVELLE_GRAB_DIR"))
            answerer.onSheet = grabSheet;
        // Choosing the desktop makes the build folder "Insert Record" in it, after the dialog's
        // title.
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        QCOMPARE(answerer.sheets, 1);
        // The answerer's default menu text leads to gFolder "JS/", one level, which is why the
        // dialog's script paths gain one "../" below.
        QCOMPARE(gFolder, QString("JS/"));
        QCOMPARE(gRenameAs, QString("Insert Record"));

        const QString build = buildPath();
        // Missing_part is absent and the Other behaviour's files are not collected.
        QCOMPARE(entries(build), QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml", "Shared_conn.edml"}));
        QByteArray dialog = before.value("Insert.htm");
        dialog.replace(kMarker, "");
        dialog.replace("src=\"../", "src=\"../../");
        QCOMPARE(fileBytes(build + "/Insert.htm"), header() + dialog);
        for (const QString& name : QStringList{"Insert.edml", "Insert_main.edml", "Shared_conn.edml"})
            QCOMPARE(fileBytes(build + "/" + name), before.value(name));

        QString error;
        const QStringList mxi = parseMxi(fileBytes(build + "/Insert.mxi"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The installation file starts without an XML declaration.
        QVERIFY(!fileBytes(build + "/Insert.mxi").contains("<?xml"));
        // Each destination puts its file in the model folder under the sub-menu folder.
        const QString destination = "$dreamweaver/Configuration/ServerBehaviors/PHP_MySQL/JS/";
        QCOMPARE(mxi, QStringList({
            "macromedia-extension name=Insert Record version=1.0 type=serverbehavior requires-restart=true",
            "  Author name=john smith",
            "  Products",
            "    product name=Dreamweaver version=6 required=true",
            "  description",
            "    [Inserts a record. ]",
            "  ui-access",
            "    [Server Behaviors->JS->Insert Record]",
            "  license-agreement",
            "    [Use freely.]",
            "  files",
            "    file source=Insert.edml destination=" + destination + "Insert.edml win-extension=edml",
            "    file source=Insert.htm destination=" + destination + "Insert.htm win-extension=htm",
            "    file source=Insert_main.edml destination=" + destination + "Insert_main.edml win-extension=edml",
            "    file source=Shared_conn.edml destination=" + destination + "Shared_conn.edml win-extension=edml",
        }));
        const FolderItem mxiItem = FolderItem::fromPath(build + "/Insert.mxi");
        // True only where the file system kept the type; the creator and the packed codes are then
        // checked too.
        const bool codesKept = mxiItem.MacType() == "TEXT";
        if (codesKept)
            QCOMPARE(mxiItem.MacCreator(), QByteArray("MmXm"));

        const auto package = MxpReader::parse(fileBytes(build + "/Insert.mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        QStringList members;
        for (const MxpReader::Member& member : *package) {
            members.append(QString::fromUtf8(member.name));
            QCOMPARE(member.content, fileBytes(build + "/" + member.name));
        }
        // The installation file is packed first, then the other files in the build folder's order.
        QCOMPARE(members, QStringList({"Insert.mxi", "Insert.edml", "Insert.htm", "Insert_main.edml", "Shared_conn.edml"}));
        if (codesKept) {
            // The package holds each four-byte code with its bytes reversed, so TEXT reads back as
            // TXET.
            QCOMPARE(package->first().type, QByteArray("TXET"));
            QCOMPARE(package->first().creator, QByteArray("mXmM"));
        }

        // The sources are gone, the other behaviour is untouched, and the list shows what is left.
        QMap<QString, QByteArray> left = before;
        // The model should hold the sample minus the four collected sources.
        for (const QString& name : QStringList{"Insert.htm", "Insert.edml", "Insert_main.edml", "Shared_conn.edml"})
            left.remove(name);
        QCOMPARE(snapshot(modelPath()), left);
        QCOMPARE(rows(), QStringList{"Other"});
        // The finished build folder is opened exactly once.
        QCOMPARE(m_launched, QList<QUrl>{QUrl::fromLocalFile(build)});
        QVERIFY(!m_window->BundleBtn->isEnabled());
    }

    // Cancel in the sheet or in the folder dialog: nothing written or removed anywhere.
    void cancelled_data()
    {
        QTest::addColumn<bool>("inSheet");
        QTest::addRow("sheet") << true;
        QTest::addRow("folder dialog") << false;
    }
    void cancelled()
    {
        // true cancels in the sheet; false answers the folder dialog with Cancel.
        QFETCH(bool, inSheet);
        setModel(sample());
        const QMap<QString, QByteArray> before = snapshot(modelPath());
        // Listing the temporary folder before and after shows the action leaves no temporary files
        // behind.
        const QStringList temporary = entries(QDir::tempPath());
        gRenameAs = "previous";
        BundleAnswerer answerer;
        answerer.cancelSheet = inSheet;
        bundle("Insert", std::nullopt, answerer);
        // Cancelling the folder dialog still reports the installation file's error text;
        // cancelling the sheet reports nothing.
        QCOMPARE(answerer.messages, inSheet ? QStringList() : QStringList{"An error occurred creating the MXI file."});
        QCOMPARE(snapshot(modelPath()), before);
        QCOMPARE(entries(desktop()), QStringList());
        QCOMPARE(rows(), QStringList({"Insert", "Other"}));
        QCOMPARE(entries(QDir::tempPath()), temporary);
        // The behaviour's row stays selected.
        QCOMPARE(m_window->ListBox1->ListIndex(), 0);
        QVERIFY(m_launched.isEmpty());
    }

    // A chosen folder named like the display name (letter case ignored) is the build folder.
    void chosenFolderNamedLikeDisplayName()
    {
        // Made before the run: the chosen folder already bears the title, in other letter case.
        QVERIFY(QDir().mkpath(buildPath("insert RECORD")));
        setModel(sample());
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(buildPath("insert RECORD")), answerer);
        QCOMPARE(answerer.messages, QStringList());
        // No separate "Insert Record" folder appears beside it.
        QCOMPARE(entries(desktop()), QStringList{"insert RECORD"});
        QCOMPARE(entries(buildPath("insert RECORD")),
                 QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml", "Shared_conn.edml"}));
        QCOMPARE(m_launched, QList<QUrl>{QUrl::fromLocalFile(buildPath("insert RECORD"))});
    }

    // A second run into the same place uses the existing build folder: the copies and the
    // installation file are replaced, other items stay and are packed, the old package with them.
    void sameFolderTwice()
    {
        setModel(sample());
        BundleAnswerer first;
        bundle("Insert", FolderItem::fromPath(desktop()), first);
        QCOMPARE(first.messages, QStringList());
        const QString build = buildPath();
        const QByteArray firstPackage = fileBytes(build + "/Insert.mxp");
        QVERIFY(!firstPackage.isEmpty());

        // Between the runs the build folder gains an unrelated file and a stale participant copy.
        QVERIFY(TestSupport::makeTree(build, {{"notes.txt", "kept"}, {"Insert_main.edml", "stale"}}));
        Tree again = sample();
        // Entry 0 is the dialog; without the marker its copy must be byte for byte the source.
        again[0].second = TestSupport::builderDialog("Insert Record", false);   // unmarked this time
        setModel(again);
        BundleAnswerer second;
        // An empty menu text gives no sub-menu, so "JS/" no longer appears in the installation
        // file.
        second.menuFolder = "";
        bundle("Insert", FolderItem::fromPath(desktop()), second);
        QCOMPARE(second.messages, QStringList());
        QCOMPARE(gFolder, QString());
        // The same display title leads to the same build folder on the desktop, which is reused.
        QCOMPARE(entries(desktop()), QStringList{"Insert Record"});
        QCOMPARE(entries(build), QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml", "notes.txt", "Shared_conn.edml"}));
        QCOMPARE(fileBytes(build + "/Insert.htm"), again[0].second);
        // The stale participant copy was replaced by the new source's bytes.
        QCOMPARE(fileBytes(build + "/Insert_main.edml"), again[2].second);
        QVERIFY(!fileBytes(build + "/Insert.mxi").contains("JS/"));

        const auto package = MxpReader::parse(fileBytes(build + "/Insert.mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        QStringList members;
        for (const MxpReader::Member& member : *package)
            members.append(QString::fromUtf8(member.name));
        // notes.txt and the previous package are packed too; the installation file still comes
        // first.
        QCOMPARE(members, QStringList({"Insert.mxi", "Insert.edml", "Insert.htm", "Insert.mxp", "Insert_main.edml", "notes.txt", "Shared_conn.edml"}));
        // Member 3 is Insert.mxp, packed as it stood after the first run, not as the package now
        // being written.
        QCOMPARE(package->at(3).content, firstPackage);
    }

    // The installation file and the package take the behaviour name up to 19 characters.
    void longBehaviourNames_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("base");
        QTest::addRow("19") << "Insert Master Detai" << "Insert Master Detai";
        QTest::addRow("20") << "Update Record Values" << "UpdtRcrdVl";
    }
    void longBehaviourNames()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, base);
        // The title "Long" names the build folder; the behaviour's name alone names the .mxi and
        // .mxp files.
        setModel(sample(behaviour, "Long"));
        BundleAnswerer answerer;
        bundle(behaviour, FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        const QStringList built = entries(buildPath("Long"));
        // The listing is printed when either file is missing.
        QVERIFY2(built.contains(base + ".mxi") && built.contains(base + ".mxp"), qPrintable(built.join(", ")));
        QVERIFY(MxpReader::parse(fileBytes(buildPath("Long") + "/" + base + ".mxp")).has_value());
    }

    // Script paths of the dialog copy climb once per menu level; the menu path and destinations follow.
    void menuLevels_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("climb");
        QTest::addColumn<QString>("menu");
        QTest::addRow("none") << "" << QByteArray() << "Server Behaviors->Insert Record";
        // A colon in the typed text separates menu levels, so "JS:Forms" is two levels and two
        // extra "../".
        QTest::addRow("one") << "JS" << QByteArray("../") << "Server Behaviors->JS->Insert Record";
        QTest::addRow("two") << "JS:Forms" << QByteArray("../../") << "Server Behaviors->JS->Forms->Insert Record";
    }
    void menuLevels()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, climb);
        QFETCH(QString, menu);
        setModel(sample());
        const QByteArray original = fileBytes(modelPath() + "/Insert.htm");
        BundleAnswerer answerer;
        answerer.menuFolder = typed;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        QByteArray expected = original;
        expected.replace(kMarker, "");
        // Each src="../ gains one "../" per level, and nothing else in the dialog changes but the
        // marker and the header.
        expected.replace("src=\"../", "src=\"../" + climb);
        QCOMPARE(fileBytes(buildPath() + "/Insert.htm"), header() + expected);
        QString error;
        const QStringList mxi = parseMxi(fileBytes(buildPath() + "/Insert.mxi"), &error);
        QVERIFY(error.isEmpty());
        // Entry 7 of the parsed list is the ui-access text and entry 11 the first file element,
        // Insert.edml's.
        QCOMPARE(mxi.at(7), "    [" + menu + "]");
        QString folder = typed;
        // Destinations use slashes where the typed text used colons.
        folder.replace(':', '/');
        QVERIFY2(mxi.at(11).contains("/PHP_MySQL/" + (folder.isEmpty() ? QString() : folder + "/") + "Insert.edml "), qPrintable(mxi.at(11)));
    }

    // A file that cannot be put in place (a non-empty folder of its name, which stops root too)
    // stops the action with a message; no source is removed and no package is written.
    void writeFails_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("message");
        QTest::addRow("a copy") << "Shared_conn.edml" << "could not all be copied";
        QTest::addRow("the installation file") << "Insert.mxi" << "An error occurred creating the MXI file.";
    }
    void writeFails()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, message);
        setModel(sample());
        const QMap<QString, QByteArray> before = snapshot(modelPath());
        // A folder with a file inside cannot be replaced by a file for any user, root included, so
        // writing at that name fails everywhere.
        QVERIFY(TestSupport::makeTree(buildPath(), {{obstacle + "/keep", "in the way"}}));
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        // Exactly one message, naming both the obstacle and the kind of failure.
        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().contains(message) && answerer.messages.first().contains(obstacle),
                 qPrintable(answerer.messages.first()));
        QCOMPARE(snapshot(modelPath()), before);
        // No package is written after a failure.
        QVERIFY(!entries(buildPath()).contains("Insert.mxp"));
        QCOMPARE(fileBytes(buildPath() + "/" + obstacle + "/keep"), QByteArray("in the way"));
        QVERIFY(m_launched.isEmpty());
        // The rows are unchanged because no source was removed.
        QCOMPARE(rows(), QStringList({"Insert", "Other"}));
    }

    // Links in the build folder at a copy's name and at the installation file's name: each is
    // replaced by the new file, what it pointed at stays as it was, and every source is either
    // where it was or a complete copy in the build folder.
    void linksInTheBuildFolder()
    {
        setModel(sample());
        const QMap<QString, QByteArray> before = snapshot(modelPath());
        const QString outside = desktop() + "/elsewhere.txt";
        // The build folder exists in advance, holding links into the model folder and at a file
        // outside it.
        QVERIFY(TestSupport::makeTree(desktop(), {{"elsewhere.txt", "keep me"}, {"Insert Record/", {}}}));
        QVERIFY(QFile::link(modelPath() + "/Insert.htm", buildPath() + "/Insert.htm"));
        QVERIFY(QFile::link(outside, buildPath() + "/Shared_conn.edml"));
        QVERIFY(QFile::link(outside, buildPath() + "/Insert.mxi"));

        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        QCOMPARE(fileBytes(outside), QByteArray("keep me"));
        const QString build = buildPath();
        QCOMPARE(entries(build), QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml", "Shared_conn.edml"}));
        for (const QString& name : entries(build))
            QVERIFY2(!QFileInfo(build + "/" + name).isSymLink(), qPrintable(name));

        QByteArray dialog = before.value("Insert.htm");
        dialog.replace(kMarker, "");
        dialog.replace("src=\"../", "src=\"../../");
        const QMap<QString, QByteArray> after = snapshot(modelPath());
        // Every source either stayed in the model with its bytes or went, and then its copy is
        // complete; the dialog's copy is marked and climbs one level.
        for (auto source = before.begin(); source != before.end(); ++source) {
            if (after.contains(source.key()))
                QCOMPARE(after.value(source.key()), source.value());
            else
                QCOMPARE(fileBytes(build + "/" + source.key()), source.key() == "Insert.htm" ? header() + dialog : source.value());
        }
        QCOMPARE(after.keys(), QStringList({"Other.edml", "Other.htm", "Other_main.edml"}));
        QVERIFY(fileBytes(build + "/Insert.mxi").contains("<macromedia-extension name=\"Insert Record\""));
        const auto package = MxpReader::parse(fileBytes(build + "/Insert.mxp"));
        QVERIFY2(package.has_value(), qPrintable(TestSupport::errorText(package)));
        for (const MxpReader::Member& member : *package)
            QCOMPARE(member.content, fileBytes(build + "/" + member.name));
    }

    // A build folder in the configuration folder is refused before anything is written.
    void refusedFolders_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("title");
        // With the title "PHP_MySQL" under ServerBehaviors, the build folder would be the model
        // folder itself.
        QTest::addRow("the model folder") << "/ServerBehaviors" << "PHP_MySQL";
        // An empty chosen path picks the configuration folder, so the build folder would be made
        // inside it.
        QTest::addRow("inside the configuration folder") << "" << "Insert Record";
    }
    void refusedFolders()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, title);
        // The title given to sample becomes the display title and so the build folder's name.
        setModel(sample("Insert", title));
        const QMap<QString, QByteArray> before = snapshot(configPath());
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(configPath() + chosen), answerer);
        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().contains("inside the Dreamweaver configuration folder"), qPrintable(answerer.messages.first()));
        QCOMPARE(snapshot(configPath()), before);
        QCOMPARE(entries(configPath()), QStringList{"ServerBehaviors"});
        QCOMPARE(entries(configPath() + "/ServerBehaviors"), QStringList{"PHP_MySQL"});
    }

    // The model or configuration folder reached by another path: a bind mount or a link at the
    // title's name, or a bind mount of the configuration folder that the build folder lands in.
    void refusedByIdentity_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("model folder bound at the title") << "bind model" << "";
        QTest::addRow("model folder linked at the title") << "link model" << "";
        QTest::addRow("inside the configuration folder bound elsewhere") << "bind config" << "/Bound/ServerBehaviors";
    }
    void refusedByIdentity()
    {
        QFETCH(QString, how);
        QFETCH(QString, chosen);
        setModel(sample());
        const QMap<QString, QByteArray> before = snapshot(configPath());
        std::optional<TestSupport::BindMount> mount;
        if (how == "link model") {
            // A link at the build folder's path pointing at the model folder.
            QVERIFY(QFile::link(modelPath(), buildPath()));
        } else {
            if (!gOwnMounts)
                QSKIP("no mount namespace of our own here: bind mounts need privilege");
            // The model folder is bound at the build folder's path, or the configuration folder at
            // Desktop/Bound, reached through Bound/ServerBehaviors.
            const QString at = how == "bind model" ? buildPath() : desktop() + "/Bound";
            QVERIFY(QDir().mkpath(at));
            mount.emplace(how == "bind model" ? modelPath() : configPath(), at);
            QVERIFY(mount->ok());
        }
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop() + chosen), answerer);
        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().contains("inside the Dreamweaver configuration folder"), qPrintable(answerer.messages.first()));
        QCOMPARE(snapshot(configPath()), before);
        // Nothing is opened after a refusal.
        QVERIFY(m_launched.isEmpty());
    }

    // A source changed between its copy and its removal stays, change and all. A collected file
    // named like the installation file or the package, which the action's own files would
    // replace, stops the action before anything is written. Either way the message names it.
    void sourcesKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("file");
        QTest::addRow("appended after its copy") << "append" << "Insert_main.edml";
        QTest::addRow("overwritten after its copy, same size and time") << "overwrite" << "Shared_conn.edml";
        QTest::addRow("another file renamed over it after its copy") << "rename over" << "Insert.htm";
        QTest::addRow("named like the package") << "collected" << "Insert.mxp";
        QTest::addRow("named like the installation file, other case") << "collected" << "insert.MXI";
    }
    void sourcesKept()
    {
        QFETCH(QString, change);
        QFETCH(QString, file);
        Tree tree = sample();
        // These rows add a file of the user's own whose name clashes with a file the action
        // writes.
        if (change == "collected")
            tree.append({file, "the user's own bytes"});
        setModel(tree);
        const QMap<QString, QByteArray> before = snapshot(modelPath());
        const QString source = modelPath() + "/" + file;
        QByteArray edited = before.value(file);
        bool hooked = false;
        // Clears the hook on every exit from the test, a failed check included, so later tests run
        // without it.
        const auto unhook = qScopeGuard([] { BuildFolder::setBeforeRemoval({}); });
        // Runs after the copies are made and before any source is removed; hooked records that it
        // was reached.
        BuildFolder::setBeforeRemoval([&] {
            hooked = true;
            const QByteArray path = QFile::encodeName(source);
            if (change == "append") {
                QFile out(source);
                edited += "<!-- edited -->\n";
                // The appended text is 16 bytes, and edited follows the file's new content.
                QVERIFY(out.open(QIODevice::Append) && out.write("<!-- edited -->\n") == 16);
            } else if (change == "overwrite") {
                struct stat was {};
                QVERIFY(::stat(path.constData(), &was) == 0);
                edited.replace(0, 8, "EDITED!!");
                QFile out(source);
                QVERIFY(out.open(QIODevice::ReadWrite) && out.write(edited) == edited.size());
                out.close();
                // Restores the access and modification times, so size and times alone cannot
                // reveal the change.
                const timespec times[2] = {was.st_atim, was.st_mtim};
                QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
            } else if (change == "rename over") {
                edited = "<html><title>Another</title></html>\n";
                QVERIFY(TestSupport::makeTree(modelPath(), {{".replacement", edited}}));
                // Renames a new file over the source: another inode at the same name.
                QVERIFY(::rename(QFile::encodeName(modelPath() + "/.replacement").constData(), path.constData()) == 0);
            }
        });
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);

        QCOMPARE(answerer.messages.size(), 1);
        // The message names the kept or clashing source by its native path.
        QVERIFY2(answerer.messages.first().contains(QDir::toNativeSeparators(source)), qPrintable(answerer.messages.first()));
        QCOMPARE(fileBytes(source), edited);
        if (change == "collected") {
            // A clash stops the action before the copying, so the hook never ran and nothing
            // reached the desktop.
            QVERIFY(!hooked);
            QCOMPARE(snapshot(modelPath()), before);
            QCOMPARE(entries(desktop()), QStringList());
            QVERIFY(m_launched.isEmpty());
            return;
        }
        QVERIFY(hooked);
        // The copy is of the source as it was read; the dialog's copy is marked and adjusted.
        QByteArray copy = before.value(file);
        // The copy holds the source as it was read before the change.
        if (file.endsWith(".htm"))
            copy = header() + copy.replace(kMarker, "").replace("src=\"../", "src=\"../../");
        QCOMPARE(fileBytes(buildPath() + "/" + file), copy);
        // The package is still written; only the changed source stays behind.
        QVERIFY(entries(buildPath()).contains("Insert.mxp"));
        QStringList left{"Other.edml", "Other.htm", "Other_main.edml", file};
        // Sorted to match the order of the snapshot's keys.
        left.sort(Qt::CaseInsensitive);
        QCOMPARE(snapshot(modelPath()).keys(), left);
    }

    // When the build folder cannot be had, the message says why and names the file, after the
    // usual sentence; nothing is written or removed.
    void noBuildFolderSaysWhy_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addRow("read-only parent") << "read-only";
        QTest::addRow("title too long for a folder name") << "long title";
        QTest::addRow("dialog file that fails to read") << "read error";
        QTest::addRow("dialog file too large to hold") << "too large";
    }
    void noBuildFolderSaysWhy()
    {
        QFETCH(QString, cause);
        Tree tree = sample();
        const QString longTitle(351, 'T');
        if (cause == "long title")
            tree[0].second = TestSupport::builderDialog(longTitle);
        setModel(tree);
        QString chosen = desktop();
        QString named;
        QString reason;
        std::optional<TestSupport::BindMount> mount;
        // Gives write permission back on every exit, so the next init can clear the desktop.
        const auto unlock = qScopeGuard([&chosen] {
            if (chosen != desktop())
                QFile::setPermissions(chosen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (cause == "read-only") {
            chosen = desktop() + "/Locked";
            QVERIFY(QDir().mkpath(chosen));
            // named is the path the message must contain and reason the text it must give.
            named = chosen + "/Insert Record";
            if (::geteuid() == 0) {
                if (!gOwnMounts)
                    QSKIP("root writes into any folder, and no mount namespace of our own here for a read-only mount");
                mount.emplace(chosen, chosen, true);
                QVERIFY(mount->ok());
                reason = systemSays(EROFS);
            } else {
                QVERIFY(QFile::setPermissions(chosen, QFile::ReadOwner | QFile::ExeOwner));
                reason = systemSays(EACCES);
            }
        } else if (cause == "long title") {
            named = desktop() + "/" + longTitle;
            reason = systemSays(ENAMETOOLONG);
        } else if (cause == "read error") {
            // A kernel attribute that is a regular file yet fails every read.
            const QString attribute = "/sys/class/net/lo/speed";
            if (!QFileInfo(attribute).isFile())
                QSKIP("no kernel attribute here that fails to read");
            // Linked into the model under a name that starts with the behaviour's and ends in
            // .htm; no folder may appear, so this file is read before one is made.
            named = modelPath() + "/Insert_speed.htm";
            QVERIFY(QFile::link(attribute, named));
            // Reading that attribute fails with EINVAL.
            reason = systemSays(EINVAL);
        } else {
            named = modelPath() + "/Insert_big.htm";
            QFile big(named);
            // resize makes a 65 MiB file without writing its bytes, one MiB over the limit the
            // message names.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(65 * 1024 * 1024));
            reason = "larger than 64 MiB";
        }
        const QStringList modelBefore = entries(modelPath());
        const QStringList desktopBefore = entries(desktop());

        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(chosen), answerer);
        QCOMPARE(answerer.messages.size(), 1);
        const QString message = answerer.messages.first();
        // The usual sentence, a blank line, then the native path and the reason.
        QVERIFY2(message.startsWith(BuildFolder::kNoFolderMessage + "\n\n") && message.contains(QDir::toNativeSeparators(named))
                     && message.contains(reason),
                 qPrintable(message));
        QCOMPARE(entries(modelPath()), modelBefore);
        // Every sample file is still in the model with its bytes.
        for (const auto& [name, bytes] : tree)
            QCOMPARE(fileBytes(modelPath() + "/" + name), bytes);
        QCOMPARE(entries(desktop()), desktopBefore);
        if (chosen != desktop())
            QCOMPARE(entries(chosen), QStringList());
        QVERIFY(m_launched.isEmpty());
    }

    // Pipes named like the behaviour's dialog and group files are left alone: the action runs to
    // the end without them.
    void pipesNamedLikeTheBehaviour()
    {
        setModel(sample());
        const QMap<QString, QByteArray> before = snapshot(modelPath());
        // Named like the behaviour's dialog and participant files, so the behaviour's file
        // patterns take them in.
        for (const char* pipe : {"Insert_pipe.htm", "Insert_pipe.edml"})
            QVERIFY(::mkfifo(QFile::encodeName(modelPath() + "/" + pipe).constData(), 0600) == 0);
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        QCOMPARE(entries(buildPath()),
                 QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml", "Shared_conn.edml"}));
        for (const char* pipe : {"Insert_pipe.htm", "Insert_pipe.edml"}) {
            struct stat info {};
            // lstat shows each is still a pipe, neither replaced nor copied.
            QVERIFY(::lstat(QFile::encodeName(modelPath() + "/" + pipe).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
        }
        QCOMPARE(snapshot(modelPath()).keys(),
                 QStringList({"Insert_pipe.edml", "Insert_pipe.htm", "Other.edml", "Other.htm", "Other_main.edml"}));
        QCOMPARE(before.value("Other.htm"), fileBytes(modelPath() + "/Other.htm"));
    }

    // A Latin-1 dialog file keeps Latin-1: its title comes back in the same bytes it was read from.
    void latin1Title()
    {
        Tree tree = sample();
        // The two accented letters' UTF-8 bytes are swapped for single Latin-1 bytes, so the file
        // is no longer valid UTF-8.
        tree[0].second = TestSupport::builderDialog("Caf\u00e9 \u00e0 la carte").replace("\xc3\xa9 \xc3\xa0", "\xe9 \xe0");
        setModel(tree);
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages, QStringList());
        // The title is read as Latin-1 into the display name.
        QCOMPARE(gRenameAs, QString::fromUtf8("Caf\u00e9 \u00e0 la carte"));
        QByteArray dialog = tree[0].second;
        dialog.replace(kMarker, "");
        dialog.replace("src=\"../", "src=\"../../");
        // The build folder is named by that title, and the copy's title is written back in
        // Latin-1, the same bytes as read.
        QCOMPARE(fileBytes(buildPath(gRenameAs) + "/Insert.htm"), header() + dialog);
    }

    // A malformed group file is reported once and the action goes on to the end.
    void malformedGroupGoesOn()
    {
        Tree tree = sample();
        // groupParticipants is never closed, so the reader fails on the third line.
        tree[1].second = "<group>\n<groupParticipants>\n</group>\n";
        setModel(tree);
        BundleAnswerer answerer;
        bundle("Insert", FolderItem::fromPath(desktop()), answerer);
        QCOMPARE(answerer.messages.size(), 1);
        // Reported once with its line; the sheet is still shown and the run finishes.
        QVERIFY2(answerer.messages.first().startsWith("XML Exception on line: 3, Node: "), qPrintable(answerer.messages.first()));
        QCOMPARE(answerer.sheets, 1);
        // Insert_main, named like the behaviour, is still collected; Shared_conn, reached only
        // through the group file, is not and stays in the model.
        QCOMPARE(entries(buildPath()), QStringList({"Insert.edml", "Insert.htm", "Insert.mxi", "Insert.mxp", "Insert_main.edml"}));
        QVERIFY(QFile::exists(modelPath() + "/Shared_conn.edml"));
    }

    // The real corpus configuration: every dialog of the server model packaged on its own from a
    // fresh copy; every package reads back whole and holds exactly the build folder's files.
    void corpus()
    {
        const QString corpus = TestSupport::corpusFolder();
        // Skipped where no corpus folder is set up.
        if (corpus.isEmpty())
            QSKIP("no corpus here");
        const QString source = corpus + "/phakt/Configuration/ServerBehaviors/PHP_ADODB";
        const QStringList dialogs = QDir(source).entryList({"*.htm"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        // More than 20 dialogs must be found, so a corpus that is only partly there fails instead
        // of passing with few runs.
        QVERIFY(dialogs.size() > 20);
        const QString model = configPath() + "/ServerBehaviors/PHP_ADODB";
        const QString saved = m_window->SMMenu->Text();
        int marked = 0;
        for (const QString& dialog : dialogs) {
            // Each dialog gets a fresh copy of the configuration, since each run removes its
            // sources.
            QDir(configPath()).removeRecursively();
            QVERIFY(TestSupport::copyTree(corpus + "/phakt/Configuration", configPath()));
            // Rescans the model menu for the new tree, then selects PHP_ADODB.
            m_window->getSMList();
            m_window->SMMenu->setListIndex(m_window->SMMenu->findText("PHP_ADODB"));
            QCOMPARE(m_window->SMMenu->Text(), QString("PHP_ADODB"));
            const QString behaviour = dialog.chopped(4);
            // Hand-made dialogs are not listed; the row is added as the scan would add a builder's.
            if (m_window->ListBox1->findItems(behaviour, Qt::MatchExactly).isEmpty())
                m_window->ListBox1->AddRow(behaviour);
            const QString chosen = desktop() + "/run " + behaviour;
            QVERIFY(QDir().mkpath(chosen));
            const QMap<QString, QByteArray> before = snapshot(model);

            BundleAnswerer answerer;
            answerer.menuFolder = "";
            bundle(behaviour, FolderItem::fromPath(chosen), answerer);
            QCOMPARE(answerer.messages, QStringList());
            // folderName turns the display title into the folder's name, slash to colon as choose
            // does.
            const QString build = chosen + "/" + BuildFolder::folderName(gRenameAs);
            const QMap<QString, QByteArray> built = snapshot(build);
            // Names over 19 characters are shortened, so the package is then found by its
            // extension alone.
            const QString base = behaviour.size() > 19 ? QString() : behaviour;
            const QStringList names = built.keys();
            const auto mxp = std::find_if(names.begin(), names.end(), [](const QString& n) { return n.endsWith(".mxp"); });
            QVERIFY2(mxp != names.end(), qPrintable(dialog + " -> " + gRenameAs + ": " + names.join(", ") + " | " + entries(chosen).join(", ")));
            if (!base.isEmpty())
                QCOMPARE(*mxp, base + ".mxp");
            const auto package = MxpReader::parse(built.value(*mxp));
            QVERIFY2(package.has_value(), qPrintable(dialog + ": " + TestSupport::errorText(package)));
            // Every file in the build folder except the package itself is a member.
            QCOMPARE(package->size(), built.size() - 1);
            QVERIFY(package->first().name.endsWith(".mxi"));
            for (const MxpReader::Member& member : *package) {
                const QString name = QString::fromUtf8(member.name);
                QCOMPARE(member.content, built.value(name));
                if (name.endsWith(".mxi"))
                    continue;
                // No sub-menu: copies are exact but for the marking of a dialog that carries
                // the builder's marker; their sources are gone.
                QByteArray expected = before.value(name);
                if (name.endsWith(".htm") && expected.contains(kMarker)) {
                    expected.replace(kMarker, "");
                    // Latin-1 decoding maps each byte to one character, so the match's start and
                    // length are byte offsets in expected; without a dot-matches-newline option
                    // the match stays on one line.
                    const QRegularExpressionMatch title = QRegularExpression("<title>.*</title>", QRegularExpression::CaseInsensitiveOption)
                                                              .match(QString::fromLatin1(expected));
                    if (title.hasMatch())
                        expected.replace(title.capturedStart(), title.capturedLength(), "<title>" + gRenameAs.toUtf8() + "</title>");
                    expected.prepend(header());
                    // Counting marked dialogs lets the final check prove the marking path ran at
                    // least once.
                    ++marked;
                }
                QCOMPARE(member.content, expected);
                // Each packed source is gone from the model.
                QVERIFY2(!QFile::exists(model + "/" + name), qPrintable(name));
            }
            const auto mxi = std::find_if(names.begin(), names.end(), [](const QString& n) { return n.endsWith(".mxi"); });
            QVERIFY2(mxi != names.end(), qPrintable(dialog + ": " + names.join(", ")));
            QString error;
            parseMxi(built.value(*mxi), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QVERIFY(marked > 0);
        // Restores the setup the other tests expect: an empty PHP_MySQL model folder, rescanned
        // and selected again.
        QDir(configPath()).removeRecursively();
        setModelFolderOnly();
        m_window->getSMList();
        m_window->SMMenu->setListIndex(m_window->SMMenu->findText(saved));
    }

private:
    // A failed QVERIFY returns only from this helper; the caller goes on.
    void setModelFolderOnly() { QVERIFY(QDir().mkpath(modelPath())); }
};

int main(int argc, char** argv)
{
    gOwnMounts = TestSupport::ownMountNamespace();
    // The temporary home exists before the application object is made and lives until main
    // returns; gHome lets the helpers reach it.
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    app.setAutoQuit(false);
    BundleActionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BundleActionTest.moc"
