// The main window on real folders: its layout and resizing, the server-model menu and the
// behaviour list the scan fills, the Bundle button's enabling, the menu items it handles, the
// failures it lives through, and closing it.

#include "app/App.h"
#include "app/FileTypes.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/PushButtonCentering.h"
#include "app/RegGlobals.h"
#include "catalogue/SBListWin.h"
#include "common/BuilderText.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/Framework.h"
#include "updates/UpdatesWindow.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <set>

using namespace OrluGlobals;
using Tree = QList<QPair<QString, QByteArray>>;

using TestSupport::rows;

namespace {
// Set by main before the App exists, pointing at main's own TemporaryHome.
TestSupport::TemporaryHome* gHome = nullptr;

// Dreamweaver 8's server-behaviour folder, relative to the data folder; openMainWindow opens that
// version by default.
const QString kSB = QStringLiteral("Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/");

QByteArray dialog(const char* title)
{
    return TestSupport::builderDialog(QString::fromLatin1(title));
}

// Empties the data folder and writes only the given tree, so each test sees just its own files. A
// failing QVERIFY here returns from this helper only, and the calling test goes on.
void setData(const Tree& tree)
{
    QDir(gHome->dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(gHome->dataFolder()));
    QVERIFY(TestSupport::makeTree(gHome->dataFolder(), tree));
}

QString dataPath(const QString& relative)
{
    return gHome->dataFolder() + QLatin1Char('/') + relative;
}

// gDWVer is set before instance() because the first scan reads it; the tests rely on this, for
// example "Dreamweaver 9" on kThreeModels opens with empty lists. A window that never gets exposed
// only logs a warning.
SBListWin* openMainWindow(const QString& version = QStringLiteral("Dreamweaver 8"))
{
    gDWVer = version;
    SBListWin* window = SBListWin::instance();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("main window not exposed");
    return window;
}

// The central widget holds every control, so its size is the area the layout checks measure,
// without the menu bar.
QSize contentSize(const SBListWin* window)
{
    return window->centralWidget()->size();
}

// Resizes the window so that its content area gets that size (the menu bar stands above it).
void resizeContent(SBListWin* window, int width, int height)
{
    // The menu bar's height is whatever the window has beyond its content. For example, 322 - 300
    // = 22, so asking for 450 high resizes the window to 472.
    const int menu = window->height() - contentSize(window).height();
    window->resize(width, height + menu);
}

// Three server models; the last one in folder order is PHP_MySQL.
const Tree kThreeModels{
    {kSB + "AAA notes.txt", "not a model"},
    {kSB + "ASP_JS/Delete Record.htm", dialog("Delete Record")},
    {kSB + "ColdFusion/", {}},
    {kSB + "PHP_MySQL/Insert Record.htm", dialog("Insert Record")},
    {kSB + "PHP_MySQL/Update Record.htm", dialog("Update Record")},
    {kSB + "PHP_MySQL/Hand Made.htm", "<html>no</html>"},
};

// An update server on 127.0.0.1 that answers every request with one version number.
class VersionServer final : public QTcpServer {
public:
    // Listens on a free local port; address() reads the chosen port back.
    explicit VersionServer(QByteArray version) : m_version(std::move(version))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received[socket] += socket->readAll();
                    // A request may arrive over several reads, so bytes gather per socket until
                    // the blank line that ends the headers.
                    if (!m_received[socket].contains("\r\n\r\n"))
                        return;
                    // Counts whole requests only, so a test can show that a second action did not
                    // ask again.
                    ++requests;
                    // Content-Length equals the version's size and the connection then closes, so
                    // the client knows where the body ends.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_version.size()) + "\r\n\r\n" + m_version);
                    socket->disconnectFromHost();
                });
                // Each socket is deleted once its peer has disconnected.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int requests = 0;

private:
    QByteArray m_version;
    // Bytes received so far, kept per socket until its headers are complete.
    QHash<QTcpSocket*, QByteArray> m_received;
};
} // namespace

class MainWindowTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test, so each test opens on fresh settings and an empty data folder.
    void init()
    {
        TestSupport::clearSettings();
        setData({});
    }

    // Runs after every test and removes the windows it left open.
    void cleanup() { TestSupport::deleteProgramWindows(); }

    void layoutAndInitialState()
    {
        // The versions are set before opening and restored right after, yet the title still reads
        // "v2.0": the title is fixed when the window is made, and BugVersion 3 does not show in
        // it.
        App::instance()->MajorVersion = 2;
        App::instance()->MinorVersion = 0;
        App::instance()->BugVersion = 3;
        SBListWin* window = openMainWindow();   // no such version: nothing is scanned
        App::instance()->MajorVersion = 1;
        App::instance()->BugVersion = 0;
        QCOMPARE(window->windowTitle(), QString("Parvelle v2.0"));
        QCOMPARE(window->menuBar(), static_cast<QMenuBar*>(MenuBar1::instance()));
        // The content starts at its minimum of 300 by 300. Only the width has a low maximum, 600;
        // 32000 leaves the height free.
        QCOMPARE(contentSize(window), QSize(300, 300));
        QCOMPARE(window->centralWidget()->minimumSize(), QSize(300, 300));
        QCOMPARE(window->centralWidget()->maximumSize(), QSize(600, 32000));
        QCOMPARE(window->maximumWidth(), 600);
        QCOMPARE(window->maximumHeight() - window->menuBar()->height(), 32000);

        struct Control {
            const char* name;
            QRect geometry;
            QString text;
            bool enabled;
            bool visible;
            int pixelSize;   // 0: the system's
        };
        const Control controls[] = {
            {"ListBox1", {20, 47, 260, 197}, {}, true, true, 12},
            {"BundleBtn", {211, 260, 69, 20}, "Bundle", false, true, 12},
            {"StaticText1", {20, 14, 88, 20}, "Server Model:", true, true, 12},
            {"SMMenu", {116, 14, 164, 20}, {}, false, true, 12},
            {"PushButton2", {20, 260, 69, 20}, "Refresh", true, true, 0},
            {"ProgressWheel1", {96, 262, 16, 16}, {}, true, false, 0},
        };
        // Child order follows creation order, and the check pins that order too.
        QStringList order;
        for (QObject* child : window->centralWidget()->children())
            if (child->isWidgetType())
                order.append(child->objectName());
        QCOMPARE(order, (QStringList{"ListBox1", "BundleBtn", "StaticText1", "SMMenu", "PushButton2", "ProgressWheel1"}));
        for (const Control& c : controls) {
            auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
            QVERIFY2(widget, c.name);
            QCOMPARE(widget->geometry(), c.geometry);
            QCOMPARE(widget->isEnabled(), c.enabled);
            // isVisibleTo is relative to the window, so the check holds whether or not the window
            // is on screen; only the progress wheel starts hidden.
            QCOMPARE(widget->isVisibleTo(window), c.visible);
            QCOMPARE(widget->toolTip(), QString());
            if (c.pixelSize)
                QCOMPARE(widget->font().pixelSize(), c.pixelSize);
            else
                QCOMPARE(widget->font(), QApplication::font(widget));
            // No control is bold or italic, whichever font it uses.
            QVERIFY(!widget->font().bold() && !widget->font().italic());
            if (auto* button = qobject_cast<QPushButton*>(widget))
                QCOMPARE(button->text(), c.text);
            if (auto* label = qobject_cast<QLabel*>(widget))
                QCOMPARE(label->text(), c.text);
        }
        // Return presses Bundle rather than Refresh.
        QVERIFY(window->BundleBtn->isDefault());
        QVERIFY(!window->PushButton2->isDefault());
        QCOMPARE(window->SMMenu->ListCount(), 0);
        QCOMPARE(window->ListBox1->ListCount(), 0);
        QCOMPARE(window->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(window->ListBox1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(window->ListBox1->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(window->ListBox1->dragDropMode(), QAbstractItemView::NoDragDrop);
        QCOMPARE(window->StaticText1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        // The accessor returns the open window.
        QCOMPARE(SBListWin::instance(), window);
    }

    // The expected left is (width - 69) / 2, since the button is 69 wide. 400 gives 165.5, so 165
    // or 166; 401 gives exactly 166; 50 gives -9.5, a negative left that is still accepted.
    void recenter_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("lefts");   // a half pixel may go either way
        QTest::addRow("400") << 400 << QList<int>{165, 166};
        QTest::addRow("401") << 401 << QList<int>{166};
        QTest::addRow("300") << 300 << QList<int>{115, 116};
        QTest::addRow("600") << 600 << QList<int>{265, 266};
        QTest::addRow("narrower than the button") << 50 << QList<int>{-9, -10};
    }

    // A bare window is enough: Recenter needs only the width it is given and moves nothing but x.
    void recenter()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, lefts);
        QWidget window;
        PushButtonCentering button(QStringLiteral("Bundle"), &window);
        button.setGeometry(211, 260, 69, 20);
        button.Recenter(width);
        QVERIFY2(lefts.contains(button.x()), qPrintable(QString::number(button.x())));
        QCOMPARE(button.y(), 260);
        QCOMPARE(button.size(), QSize(69, 20));
    }

    // "too small" stops at the 300 by 300 minimum and "too wide" at the 600 width, while 2000 high
    // is kept.
    void resizing_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("content");
        QTest::addColumn<QList<int>>("bundleLefts");
        QTest::addRow("600 by 400") << QSize(600, 400) << QSize(600, 400) << QList<int>{265, 266};
        QTest::addRow("401 by 350") << QSize(401, 350) << QSize(401, 350) << QList<int>{166};
        QTest::addRow("back to 300 by 300") << QSize(300, 300) << QSize(300, 300) << QList<int>{115, 116};
        QTest::addRow("too small") << QSize(200, 150) << QSize(300, 300) << QList<int>{115, 116};
        QTest::addRow("too wide") << QSize(800, 500) << QSize(600, 500) << QList<int>{265, 266};
        QTest::addRow("tall") << QSize(400, 2000) << QSize(400, 2000) << QList<int>{165, 166};
    }

    void resizing()
    {
        QFETCH(QSize, asked);
        QFETCH(QSize, content);
        QFETCH(QList<int>, bundleLefts);
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        // Opening does not centre the button: it stands where it was laid out.
        QCOMPARE(window->BundleBtn->pos(), QPoint(211, 260));

        // Going to 450 by 450 first makes every row a real change, including the row that returns
        // to 300 by 300. QTRY_ allows for the window system applying a resize later.
        resizeContent(window, 450, 450);
        QTRY_COMPARE(contentSize(window), QSize(450, 450));
        resizeContent(window, asked.width(), asked.height());
        QTRY_COMPARE(contentSize(window), content);
        const int w = content.width();
        const int h = content.height();
        // The list keeps 20 pixels on each side and ends 56 above the bottom: at 401 by 350 it is
        // (20, 47, 361, 247). Refresh and Bundle sit 40 above the bottom, which at 300 high gives
        // the laid-out 260.
        QCOMPARE(window->ListBox1->geometry(), QRect(20, 47, w - 40, h - 103));
        QCOMPARE(window->PushButton2->geometry(), QRect(20, h - 40, 69, 20));
        QCOMPARE(window->BundleBtn->y(), h - 40);
        QCOMPARE(window->BundleBtn->size(), QSize(69, 20));
        QVERIFY2(bundleLefts.contains(window->BundleBtn->x()), qPrintable(QString::number(window->BundleBtn->x())));
        // The top controls and the progress wheel keep their laid-out places at every size.
        QCOMPARE(window->StaticText1->geometry(), QRect(20, 14, 88, 20));
        QCOMPARE(window->SMMenu->geometry(), QRect(116, 14, 164, 20));
        QCOMPARE(window->ProgressWheel1->geometry(), QRect(96, 262, 16, 16));
    }

    // The first scan selects the last model; the selection then follows the model's name.
    void serverModelMenu()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        QCOMPARE(rows(window->SMMenu), (QStringList{"ASP_JS", "ColdFusion", "PHP_MySQL"}));
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        QVERIFY(window->SMMenu->isEnabled());
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));
        // gConfigFold is the chosen version's Configuration folder, the parent of ServerBehaviors.
        QCOMPARE(gConfigFold.path(), dataPath("Macromedia/Dreamweaver 8/Configuration"));

        // Choosing a model lists its behaviours.
        window->SMMenu->setListIndex(0);
        QCOMPARE(rows(window->ListBox1), QStringList{"Delete Record"});

        // A re-scan keeps it by name, though the folder now holds more items ahead of it.
        QVERIFY(TestSupport::makeTree(dataPath(kSB), {{"AAB notes.txt", "x"}, {"AA_Model/", {}}}));
        // "AA_Model" now sorts ahead, so ASP_JS moves from index 0 to index 1 yet stays selected;
        // the text file is not a model.
        window->getSMList();
        QCOMPARE(rows(window->SMMenu), (QStringList{"AA_Model", "ASP_JS", "ColdFusion", "PHP_MySQL"}));
        QCOMPARE(window->SMMenu->Text(), QString("ASP_JS"));
        QCOMPARE(rows(window->ListBox1), QStringList{"Delete Record"});

        // Once it is gone, the last model is selected.
        QVERIFY(QDir(dataPath(kSB + "ASP_JS")).removeRecursively());
        window->getSMList();
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));

        // Another version with a model of the same name: that model stays selected.
        QVERIFY(TestSupport::makeTree(gHome->dataFolder(), {
            {"Adobe/Dreamweaver 9/Configuration/ServerBehaviors/ColdFusion/Go.htm", dialog("Go")},
            {"Adobe/Dreamweaver 9/Configuration/ServerBehaviors/PHP_MySQL/Stay.htm", dialog("Stay")},
            {"Adobe/Dreamweaver 9/Configuration/ServerBehaviors/XSLT/", {}},
        }));
        // Dreamweaver 9 sits under Adobe with no language folder. PHP_MySQL stays selected even
        // though XSLT is now last.
        gDWVer = QStringLiteral("Dreamweaver 9");
        window->getSMList();
        QCOMPARE(rows(window->SMMenu), (QStringList{"ColdFusion", "PHP_MySQL", "XSLT"}));
        QCOMPARE(window->SMMenu->Text(), QString("PHP_MySQL"));
        QCOMPARE(rows(window->ListBox1), QStringList{"Stay"});
    }

    void oneModelIsSelectedAndTheMenuDisabled()
    {
        setData({{kSB + "PHP_MySQL/Insert.htm", dialog("Insert")}});
        SBListWin* window = openMainWindow();
        // With one model there is no choice, so that model is selected and the menu disabled.
        QCOMPARE(rows(window->SMMenu), QStringList{"PHP_MySQL"});
        QCOMPARE(window->SMMenu->ListIndex(), 0);
        QVERIFY(!window->SMMenu->isEnabled());
        QCOMPARE(rows(window->ListBox1), QStringList{"Insert"});
    }

    void bundleEnabledWhileOneRowIsSelected()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        // Bundle's enabling follows the list's selection: off with none, on at index 1, off again
        // at -1.
        QVERIFY(!window->BundleBtn->isEnabled());
        window->ListBox1->setListIndex(1);
        QVERIFY(window->BundleBtn->isEnabled());
        window->ListBox1->setListIndex(-1);
        QVERIFY(!window->BundleBtn->isEnabled());

        // Selecting by mouse.
        QListWidgetItem* first = window->ListBox1->item(0);
        // A real click at the row's centre shows that the mouse path enables Bundle just as
        // setListIndex does.
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, {}, window->ListBox1->visualItemRect(first).center());
        QCOMPARE(window->ListBox1->ListIndex(), 0);
        QVERIFY(window->BundleBtn->isEnabled());

        // Refresh rebuilds the list from the folder and takes the selection with the old rows.
        QVERIFY(TestSupport::makeTree(dataPath(kSB), {{"PHP_MySQL/Delete Record.htm", dialog("Delete Record")}}));
        // The new behaviour sorts first, ahead of the two already listed.
        QTest::mouseClick(window->PushButton2, Qt::LeftButton);
        QCOMPARE(rows(window->ListBox1), (QStringList{"Delete Record", "Insert Record", "Update Record"}));
        QVERIFY(!window->BundleBtn->isEnabled());

        // So does choosing another model.
        window->ListBox1->setListIndex(2);
        QVERIFY(window->BundleBtn->isEnabled());
        window->SMMenu->setListIndex(0);
        QCOMPARE(rows(window->ListBox1), QStringList{"Delete Record"});
        QVERIFY(!window->BundleBtn->isEnabled());

        // Bundle is the default button: Return presses it while it is enabled. (The Bundle action
        // itself is left out here.)
        disconnect(window->BundleBtn, &QPushButton::clicked, window, nullptr);
        QSignalSpy pressed(window->BundleBtn, &QPushButton::clicked);
        // With nothing selected Bundle is disabled, so Return presses nothing.
        QTest::keyClick(window->ListBox1, Qt::Key_Return);
        QVERIFY(!window->BundleBtn->isDown());   // a press shows at once
        window->ListBox1->setListIndex(0);
        QTest::keyClick(window->ListBox1, Qt::Key_Return);
        // The button shows down at once and is released a moment later, so the spy must wait for
        // clicked.
        QVERIFY(window->BundleBtn->isDown());
        QVERIFY(pressed.wait());
        QCOMPARE(pressed.count(), 1);
        // Keypad Enter presses the default button as Return does.
        QTest::keyClick(window->ListBox1, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(pressed.wait());
    }

    void progressWheelShowsWhileScanning()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        QVERIFY(!window->ProgressWheel1->isVisible());
        bool visibleDuringScan = false;
        // A zero timer fires at the first turn the scan gives the event loop, so it sees the wheel
        // while it is shown.
        QTimer::singleShot(0, window, [&] { visibleDuringScan = window->ProgressWheel1->isVisible(); });
        window->getSMList();   // gives the event loop a turn before each model
        QVERIFY(visibleDuringScan);
        QVERIFY(!window->ProgressWheel1->isVisible());
    }

    // The scan gives the event loop a turn before each model: closing the window in such a turn
    // ends the scan, and the window goes without the scan touching it again.
    void closingWhileScanning()
    {
        setData(kThreeModels);
        // The QPointer turns null once the window is deleted, which may come after the close;
        // hence QTRY_.
        QPointer<SBListWin> window = openMainWindow();
        QTimer::singleShot(0, window, [window] { window->close(); });
        window->getSMList();
        QTRY_VERIFY(window.isNull());
    }

    // With no version stored the scan asks for one; cancelling leaves everything as it was.
    void noVersionAsksAndCancelChangesNothing()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        // ASP_JS is chosen first so the check can tell a kept selection from the default last
        // model.
        window->SMMenu->setListIndex(0);
        const FolderItem folder = gConfigFold;
        gDWVer.clear();
        bool wheelDuringDialog = false;
        bool asked = false;
        // Closing the Preferences window stands for Cancel.
        TestSupport::answerModal([&](QWidget* modal) {
            asked = qobject_cast<Prefs*>(modal) != nullptr;
            wheelDuringDialog = window->ProgressWheel1->isVisible();
            modal->close();
        });
        window->getSMList();
        QVERIFY(asked);
        QVERIFY(wheelDuringDialog);
        QVERIFY(!window->ProgressWheel1->isVisible());
        QCOMPARE(gConfigFold, folder);
        QCOMPARE(window->SMMenu->Text(), QString("ASP_JS"));
        QCOMPARE(rows(window->ListBox1), QStringList{"Delete Record"});
    }

    void missingVendorFolderAtFirstScan()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow(QStringLiteral("Dreamweaver 9"));   // no Adobe folder
        // With no Configuration folder found, gConfigFold is nil and the menu stays empty and
        // disabled; Refresh then lists nothing and leaves the wheel hidden.
        QVERIFY(gConfigFold.isNil());
        QCOMPARE(window->SMMenu->ListCount(), 0);
        QVERIFY(!window->SMMenu->isEnabled());
        QCOMPARE(window->ListBox1->ListCount(), 0);
        QTest::mouseClick(window->PushButton2, Qt::LeftButton);
        QCOMPARE(window->ListBox1->ListCount(), 0);
        QVERIFY(!window->ProgressWheel1->isVisible());
    }

    // A folder missing on the way keeps the previous Configuration folder; a missing last step
    // leaves no folder, and the menu and list keep their rows.
    void versionFolderGoneLaterOn()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        const FolderItem folder = gConfigFold;

        gDWVer = QStringLiteral("Dreamweaver CS4 - en_US");   // no Adobe folder
        window->getSMList();
        QCOMPARE(gConfigFold, folder);
        QCOMPARE(rows(window->SMMenu), (QStringList{"ASP_JS", "ColdFusion", "PHP_MySQL"}));
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));

        gDWVer = QStringLiteral("Dreamweaver 7");   // Macromedia holds no such folder
        window->getSMList();
        QVERIFY(gConfigFold.isNil());
        QCOMPARE(rows(window->SMMenu), (QStringList{"ASP_JS", "ColdFusion", "PHP_MySQL"}));
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));
        // Refresh with no folder leaves the list as it was.
        window->PushButton2_Action();
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));
    }

    // Folders that cannot be reached leave the window working with empty lists.
    void missingFoldersGiveEmptyLists()
    {
        setData({{"Macromedia/Dreamweaver 8/Configuration/Objects/", {}}});
        SBListWin* window = openMainWindow();   // no ServerBehaviors folder
        // The Configuration folder is found even though ServerBehaviors is not.
        QCOMPARE(gConfigFold.path(), dataPath("Macromedia/Dreamweaver 8/Configuration"));
        QCOMPARE(window->SMMenu->ListCount(), 0);
        QVERIFY(!window->SMMenu->isEnabled());
        QCOMPARE(window->ListBox1->ListCount(), 0);
        window->PushButton2_Action();
        QCOMPARE(window->ListBox1->ListCount(), 0);

        // The Configuration folder itself gone after the scan found it.
        setData(kThreeModels);
        window->getSMList();
        QCOMPARE(rows(window->ListBox1), (QStringList{"Insert Record", "Update Record"}));
        QVERIFY(QDir(dataPath(kSB + "PHP_MySQL")).removeRecursively());
        window->PushButton2_Action();   // the model's folder is gone
        QCOMPARE(window->ListBox1->ListCount(), 0);
        QVERIFY(QDir(dataPath("Macromedia/Dreamweaver 8/Configuration")).removeRecursively());
        window->getSMList();
        QCOMPARE(window->SMMenu->ListCount(), 0);
        QCOMPARE(window->ListBox1->ListCount(), 0);
        QVERIFY(!window->ProgressWheel1->isVisible());
    }

    void badFilesAreSkippedOrListed()
    {
        // The binary file is 13 bytes: \0, \x01, \x02, \xff and "<!DOCTYPE", with the length given
        // so the leading NUL is kept; it is not listed. A group file that does not parse leaves
        // "Broken Group" listed, a valid one that hides its dialog drops "Hidden", and a non-UTF-8
        // byte in a comment does not keep "Latin" off the list.
        setData({
            {kSB + "PHP_MySQL/Binary.htm", QByteArray("\0\x01\x02\xff<!DOCTYPE", 13)},
            {kSB + "PHP_MySQL/Broken Group.htm", dialog("Broken Group")},
            {kSB + "PHP_MySQL/Broken Group.edml", "<group hideFromBuilder=\"true\"><unclosed></group>"},
            {kSB + "PHP_MySQL/Hidden.htm", dialog("Hidden")},
            {kSB + "PHP_MySQL/Hidden.edml", "<group hideFromBuilder=\"true\"><x/></group>"},
            {kSB + "PHP_MySQL/Latin.htm", "<!-- caf\xe9 -->" + dialog("Latin")},
        });
        SBListWin* window = openMainWindow();
        QCOMPARE(rows(window->ListBox1), (QStringList{"Broken Group", "Latin"}));
    }

    void menuItems()
    {
        // Check for Updates waits for the main window to enable it.
        QVERIFY(!MenuBar1::instance()->item(QStringLiteral("HelpCheckforUpdates"))->isEnabled());
        SBListWin* window = openMainWindow();
        QAction* check = MenuBar1::instance()->item(QStringLiteral("HelpCheckforUpdates"));
        QVERIFY(check->isEnabled());
        // Disabling the item and then emitting the Help menu's aboutToShow shows that opening the
        // menu enables it again.
        check->setEnabled(false);
        QMetaObject::invokeMethod(MenuBar1::instance()->findChild<QMenu*>(QStringLiteral("HelpMenu")), "aboutToShow");
        QVERIFY(check->isEnabled());

        // It opens the update window, which asks the server once; asking again shows that window.
        VersionServer server("0.1");
        // The old address is put back afterwards so later uses reach the usual server.
        const QString previous = UpdatesWindow::serverAddress();
        UpdatesWindow::setServerAddress(server.address());
        check->trigger();
        UpdatesWindow* updates = UpdatesWindow::instance();
        QVERIFY(updates->isVisible());
        QCOMPARE(server.requests, 1);
        // A second call returns false, keeps the same window and sends no new request.
        QVERIFY(!window->HelpCheckforUpdates_Action());
        QCOMPARE(UpdatesWindow::instance(), updates);
        QCOMPARE(server.requests, 1);
        UpdatesWindow::setServerAddress(previous);

        // Preferences opens the Preferences window and is not marked handled.
        TestSupport::answerModal([](QWidget* modal) { modal->close(); });
        QVERIFY(!window->EditPreferences_Action());
    }

    // A copy of a real hand-made server model: none of its dialogs qualifies; once two of them
    // carry the builder's header, the one whose group file does not hide it is listed.
    void corpusModel()
    {
        const QString corpus = TestSupport::corpusFolder();
        if (corpus.isEmpty())
            QSKIP("no corpus here");
        const QString configuration = dataPath("Macromedia/Dreamweaver 8/Configuration");
        QVERIFY(TestSupport::copyTree(corpus + QStringLiteral("/phakt/Configuration"), configuration));
        SBListWin* window = openMainWindow();
        QCOMPARE(rows(window->SMMenu), QStringList{"PHP_ADODB"});
        QVERIFY(!window->SMMenu->isEnabled());
        QCOMPARE(rows(window->ListBox1), QStringList{});

        // The builder's header goes into a script element just before </head>. toLower keeps byte
        // positions, so the index found there fits the original text.
        const QByteArray header = QByteArray("<script>\n") + kInitializeUIHeader + "</script>\n";
        for (const char* name : {"CheckNewUsername.htm", "Recordset.htm"}) {
            QFile file(configuration + QStringLiteral("/ServerBehaviors/PHP_ADODB/") + QLatin1String(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray text = file.readAll();
            file.close();
            const qsizetype head = text.toLower().indexOf("</head>");
            // Requiring more than zero also rules out a file that starts with </head>.
            QVERIFY(head > 0);
            text.insert(head, header);
            // Writing the same relative path replaces each file with its edited text.
            QVERIFY(TestSupport::makeTree(configuration, {{QStringLiteral("ServerBehaviors/PHP_ADODB/") + QLatin1String(name), text}}));
        }
        window->PushButton2_Action();
        QCOMPARE(rows(window->ListBox1), QStringList{"CheckNewUsername"});
    }

    // With PARVELLE_SCREENSHOTS naming a folder, pictures of the main window and the Preferences
    // window go there.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("PARVELLE_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("PARVELLE_SCREENSHOTS not set");
        setData({
            {kSB + "ASP_JS/", {}},
            {kSB + "PHP_MySQL/Insert Record.htm", dialog("Insert Record")},
            {kSB + "PHP_MySQL/Update Record.htm", dialog("Update Record")},
            {kSB + "PHP_MySQL/Delete Record.htm", dialog("Delete Record")},
            {kSB + "PHP_MySQL/Restrict Access To Page.htm", dialog("Restrict Access To Page")},
            {"Adobe/Dreamweaver CS4/en_US/Configuration/", {}},
        });
        // The author and licence are filled in so the Preferences picture shows them.
        gAuthorName = QStringLiteral("Ann Author");
        gLicense = QStringLiteral("Free to use and share.");
        SBListWin* window = openMainWindow();
        // A selected row enables Bundle in the picture.
        window->ListBox1->setListIndex(1);
        QVERIFY(window->grab().save(folder + QStringLiteral("/main-window.png")));
        TestSupport::answerModal([folder](QWidget* modal) {
            // Grabbed inside the handler while the modal is still open.
            modal->grab().save(folder + QStringLiteral("/preferences.png"));
            modal->close();
        });
        window->EditPreferences_Action();
        QVERIFY(QFile::exists(folder + QStringLiteral("/preferences.png")));
    }

    // The folder dialog leaves Qt's own settings file beside the preferences file, and nothing else.
    void folderDialogKeepsItsHistoryInQtsFile()
    {
        SBListWin* window = openMainWindow();
        const QDir preferences(gHome->preferencesFolder());
        // Removed first, so finding it afterwards shows that the dialog wrote it.
        QFile::remove(preferences.filePath(QStringLiteral("QtProject.conf")));
        bool shown = false;
        TestSupport::answerModal([&shown](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return TestSupport::refuseModal(modal, QStringLiteral("the folder dialog was expected"));
            shown = true;
            // Rejecting makes SelectFolder return a result that tests false.
            dialog->reject();
        });
        QVERIFY(!Framework::SelectFolder(window, QStringLiteral("Build folder"), QStringLiteral("Where?"),
                                         FolderItem::fromPath(gHome->desktopFolder())));
        QVERIFY(shown);
        // QDir::Hidden also counts dot files, so no other file of any kind may be there.
        QCOMPARE(preferences.entryList(QDir::Files | QDir::Hidden), QStringList{"QtProject.conf"});
    }

    // Closing the main window quits, whatever else is open; the settings are saved at the quit.
    void closingQuits()
    {
        setData(kThreeModels);
        SBListWin* window = openMainWindow();
        // A second shown top-level widget must not keep the application running.
        QWidget other;
        other.show();
        // Queued so that the close happens inside exec's loop, which then returns 0.
        QTimer::singleShot(0, window, [window] { window->close(); });
        QCOMPARE(App::instance()->exec(), 0);
        QVERIFY(QFile::exists(RegGlobals::getPrefFile().path()));
    }
};

int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    // File types are set up once, before any test runs.
    FileTypes::Initialize();
    MainWindowTest test;
    // home is built before app, so app is destroyed first and home last.
    return QTest::qExec(&test, argc, argv);
}
#include "MainWindowTest.moc"
