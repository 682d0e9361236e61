// Renders each window of the program as a user sees it, into the folder named on the command line.
#include "app/AboutWin.h"
#include "app/Braidlet.h"
#include "app/App.h"
#include "app/FileTypes.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/Startup.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/SBListWin.h"
#include "common/TestSupport.h"
#include "platform/Controls.h"
#include "platform/Framework.h"
#include "updates/UpdatesWindow.h"

#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>

namespace {

// The output folder. main sets it from the first argument, or ".", before any image is saved.
QString gOut;

void save(const QImage& image, const QString& name)
{
    const QString path = gOut + QLatin1Char('/') + name;
    // A failed write only warns, so the remaining screenshots are still taken.
    if (!image.save(path))
        qWarning("cannot write %s", qPrintable(path));
}

// A plain title bar above the window's content, as a window manager would draw it.
QImage framed(QWidget* window)
{
    const QPixmap content = window->grab();
    const int bar = 24;
    // The grey fill is left showing as a 1-pixel border on the left, right and bottom. For
    // example, 400 x 300 content gives a 402 x 325 image.
    QImage image(content.width() + 2, content.height() + bar + 1, QImage::Format_ARGB32);
    image.fill(QColor(0x9a, 0x9a, 0x9a));
    QPainter painter(&image);
    painter.fillRect(1, 0, content.width(), bar, QColor(0xe4, 0xe4, 0xe4));
    painter.setPen(Qt::black);
    painter.drawText(QRect(1, 0, content.width(), bar), Qt::AlignCenter, window->windowTitle());
    painter.drawPixmap(1, bar, content);
    return image;
}

void settle()
{
    // Five rounds of event processing, so layout and painting can finish before a window is
    // grabbed.
    for (int i = 0; i < 5; ++i)
        Framework::DoEvents();
}

} // namespace

int main(int argc, char** argv)
{
    // Declared before app, so it is destroyed after app.
    TestSupport::TemporaryHome home;
    App app(argc, argv);
    gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The opener accepts every URL without opening it.
    Framework::setOpener([](const QUrl&) { return true; });

    const QString config = QStringLiteral("Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/");
    QList<QPair<QString, QByteArray>> tree;
    for (const char* name : {"Insert Guestbook Entry", "Delete Comment", "Update Profile", "Show Region If Logged In"})
        tree.append({config + QStringLiteral("PHP_MySQL/") + QLatin1String(name) + QStringLiteral(".htm"),
                     TestSupport::builderDialog(QLatin1String(name))});
    // A path that ends in a slash, given no content.
    tree.append({config + QStringLiteral("ASP_VBScript/"), QByteArray()});
    tree.append({QStringLiteral("Adobe/Dreamweaver CS4/en_US/Configuration/"), QByteArray()});
    TestSupport::makeTree(home.dataFolder(), tree);

    OrluGlobals::gDWVer = QStringLiteral("Dreamweaver 8");
    OrluGlobals::gAuthorName = QStringLiteral("Jane Author");
    OrluGlobals::gLicense = QStringLiteral("Free to use in your own sites.");
    InitFileTypes();
    MenuBar1::instance();
    ApplicationAddMenuHandlers();
    MakeDefaultView();
    SBListWin* main = SBListWin::instance();
    // The entry is found by its text, so the selection does not depend on its position in the
    // menu.
    main->SMMenu->setListIndex(main->SMMenu->findText(QStringLiteral("PHP_MySQL")));
    main->ListBox1->setListIndex(0);
    settle();
    save(framed(main), QStringLiteral("main-window.png"));

    Prefs* prefs = Prefs::instance();
    prefs->show();
    settle();
    save(framed(prefs), QStringLiteral("preferences.png"));
    prefs->close();
    // The event rounds let the preferences window go away before the next capture.
    settle();

    // The description sheet, hanging below the main window's title bar.
    TestSupport::answerModal([main](QWidget* modal) {
        auto* sheet = qobject_cast<BundleDesc*>(modal);
        if (!sheet)
            return;
        sheet->EditField1->setPlainText(QStringLiteral("Adds a guestbook entry to the database."));
        settle();
        const QImage window = framed(main);
        const QPixmap drawn = sheet->grab();
        // The picture is at least 40 pixels wider than the sheet. Its height adds half the sheet's
        // height plus 20, so the sheet hangs below the window. For example, a 600 x 400 window and
        // a 500 x 300 sheet give a 600 x 570 picture.
        const int width = qMax(window.width(), drawn.width() + 40);
        QImage picture(width, window.height() + drawn.height() / 2 + 20, QImage::Format_ARGB32);
        picture.fill(QColor(0x4a, 0x4a, 0x4a));
        QPainter painter(&picture);
        painter.drawImage((width - window.width()) / 2, 0, window);
        // The offset of 24 matches the title bar that framed draws, so the sheet starts just under
        // the title bar and the menu bar.
        painter.drawPixmap((width - drawn.width()) / 2, 24 + main->menuBar()->height(), drawn);
        painter.setPen(QColor(0x9a, 0x9a, 0x9a));
        // The rectangle is one pixel outside the sheet on each side and forms its border.
        painter.drawRect((width - drawn.width()) / 2 - 1, 24 + main->menuBar()->height() - 1, drawn.width() + 1, drawn.height() + 1);
        // Painting must end before the image is saved.
        painter.end();
        save(picture, QStringLiteral("bundle-sheet.png"));
        // PushButton2 is clicked only after the picture has been saved.
        sheet->PushButton2->click();
    });
    main->BundleBtn_Action();
    settle();

    // The resources folder is set before the about window is created.
    setResourcesFolder(FolderItem::fromPath(QStringLiteral(PARVELLE_SOURCE_DIR "/resources")));
    AboutWin* about = AboutWin::instance();
    about->show();
    settle();
    save(framed(about), QStringLiteral("about.png"));
    about->close();

    // The update window offering a newer version, from an update server on this machine.
    QTcpServer server;
    // The server listens on a free local port, which is read back when the address is built.
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Every request is read and discarded. The reply body is the five bytes "1.1.0", which
            // match the Content-Length.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n1.1.0");
            socket->disconnectFromHost();
        });
    });
    UpdatesWindow::setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    // With 1.0.0 running (1.0) and 1.1.0 offered (1.001), the offered version counts as newer.
    App::instance()->MajorVersion = 1;
    App::instance()->MinorVersion = 0;
    App::instance()->BugVersion = 0;
    UpdatesWindow* updates = UpdatesWindow::instance();
    settle();
    // instance() may return null, and the screenshot is saved only when a window exists.
    if (updates)
        save(framed(updates), QStringLiteral("updates.png"));
    return 0;
}
