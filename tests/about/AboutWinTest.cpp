#include "BuildSettings.h"
#include "app/AboutWin.h"
#include "app/App.h"
#include "app/Braidlet.h"
#include "common/TestSupport.h"
#include "platform/Framework.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A logo whose left square is one colour and whose right square holds a mask in three columns:
// white (shows), grey 128 (shows in part), black (hides).
QImage testLogo(QColor colour)
{
    QImage logo(256, 128, QImage::Format_RGB32);
    logo.fill(colour);
    for (int y = 0; y < 128; ++y)
        for (int x = 128; x < 256; ++x) {
            const int column = x - 128;
            const int grey = column < 48 ? 255 : column < 96 ? 128 : 0;
            logo.setPixel(x, y, qRgb(grey, grey, grey));
        }
    return logo;
}

bool writeLogo(const QString& folder, QColor colour)
{
    // PNG bytes under the logo's own name: the reader goes by the content.
    return testLogo(colour).save(folder + QStringLiteral("/Braidlet.pct"), "PNG");
}

QImage canvasPicture(AboutWin* window)
{
    return window->Canvas1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class AboutWinTest final : public QObject {
    Q_OBJECT

    QTemporaryDir m_resources;

    void closeWindow(AboutWin* window)
    {
        QPointer<AboutWin> closing = window;
        window->close();
        QTRY_VERIFY(closing.isNull());
    }

private slots:
    void init()
    {
        QVERIFY(m_resources.isValid());
        QDir(m_resources.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_resources.path()));
        setResourcesFolder(FolderItem::fromPath(m_resources.path()));
    }

    void cleanup()
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<AboutWin*>(window))
                closeWindow(about);
        Framework::setOpener({});
    }

    void title_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("bug");
        QTest::addColumn<QString>("expected");
        QTest::addRow("bug version 0") << 2 << 1 << 0 << "Parvelle 2.1";
        QTest::addRow("bug version 3") << 2 << 1 << 3 << "Parvelle 2.1.3";
        QTest::addRow("bug version below 0") << 2 << 1 << -1 << "Parvelle 2.1";
        QTest::addRow("no leading zeros") << 10 << 0 << 12 << "Parvelle 10.0.12";
    }
    void title()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, bug);
        QFETCH(QString, expected);
        App* app = App::instance();
        const int saved[] = {app->MajorVersion, app->MinorVersion, app->BugVersion};
        app->MajorVersion = major;
        app->MinorVersion = minor;
        app->BugVersion = bug;
        AboutWin* window = AboutWin::instance();
        app->MajorVersion = saved[0];
        app->MinorVersion = saved[1];
        app->BugVersion = saved[2];
        QCOMPARE(window->windowTitle(), expected);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("expected");
        QTest::addRow("1024 x 768") << QRect(0, 0, 1024, 768) << QPoint(312, 307);
        QTest::addRow("odd width, fraction cut off") << QRect(0, 0, 1023, 600) << QPoint(311, 240);
        QTest::addRow("screen not at the origin") << QRect(1920, 0, 1024, 768) << QPoint(2232, 307);
    }
    void placement()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(AboutWin::placement(screen, 400), expected);
    }

    // The window as built: its size, its controls, and where it stands on the real screen.
    void window()
    {
        QVERIFY(writeLogo(m_resources.path(), Qt::red));
        AboutWin* window = AboutWin::instance();
        QCOMPARE(AboutWin::instance(), window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QCOMPARE(window->size(), QSize(400, 200));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
        QCOMPARE(window->geometry().topLeft(), AboutWin::placement(Framework::Screen(), 400));

        auto* canvas = window->findChild<QLabel*>("Canvas1");
        QVERIFY(canvas);
        QCOMPARE(canvas->geometry(), QRect(20, 14, 128, 128));
        QCOMPARE(canvas->pixmap().size(), QSize(128, 128));

        auto* notice = window->findChild<QLabel*>("StaticText2");
        QVERIFY(notice);
        QCOMPARE(notice->geometry(), QRect(160, 14, 220, 58));
        QCOMPARE(notice->text(), QStringList({BuildSettings::NoticeYearLine, BuildSettings::NoticeRightsLine,
                                              BuildSettings::WebPage})
                                     .join('\n'));
        QVERIFY(notice->alignment() & Qt::AlignRight);

        // Choosing About again while it is open reaches the same window.
        QCOMPARE(AboutWin::instance(), window);
        closeWindow(window);
        QVERIFY(AboutWin::instance() != nullptr);
    }

    // The canvas shows the logo's left square through the mask from its right square.
    void mask()
    {
        QVERIFY(writeLogo(m_resources.path(), QColor(200, 40, 30)));
        const QImage picture = canvasPicture(AboutWin::instance());
        QCOMPARE(picture.size(), QSize(128, 128));
        QCOMPARE(picture.pixel(10, 60), qRgba(200, 40, 30, 255));          // white in the mask
        QVERIFY(qAbs(qAlpha(picture.pixel(70, 60)) - 128) <= 1);          // grey: shows in part
        QCOMPARE(qAlpha(picture.pixel(120, 60)), 0);                       // black: hidden
    }

    // The logo we ship reads as a picture of 256 x 128, and its mask both shows and hides.
    void shippedLogo()
    {
        setResourcesFolder(FolderItem::fromPath(QStringLiteral(PARVELLE_SOURCE_DIR "/resources")));
        const QImage logo = Braidlet();
        QCOMPARE(logo.size(), QSize(256, 128));
        const QImage picture = maskedLogo(logo);
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(picture.pixel(64, 64)), 0);                        // the ring's hole
        QCOMPARE(qAlpha(picture.pixel(64, 18)), 255);                      // on the ring
    }

    // A logo once read is not read again: a later window shows it though the file has changed
    // and then gone.
    void logoReadOnce()
    {
        QVERIFY(writeLogo(m_resources.path(), Qt::red));
        AboutWin* first = AboutWin::instance();
        QCOMPARE(canvasPicture(first).pixel(10, 10), qRgba(255, 0, 0, 255));
        closeWindow(first);

        QVERIFY(writeLogo(m_resources.path(), Qt::blue));
        AboutWin* second = AboutWin::instance();
        QCOMPARE(canvasPicture(second).pixel(10, 10), qRgba(255, 0, 0, 255));
        closeWindow(second);

        QVERIFY(QFile::remove(m_resources.path() + "/Braidlet.pct"));
        QCOMPARE(canvasPicture(AboutWin::instance()).pixel(10, 10), qRgba(255, 0, 0, 255));
    }

    // Without a readable logo the window opens with an empty canvas, and a later window tries
    // the file again.
    void noLogo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("folderExists");
        QTest::addRow("no file") << QByteArray() << true;
        QTest::addRow("not a picture") << QByteArray("PICT\0\0\0garbage", 14) << true;
        QTest::addRow("empty file") << QByteArray("") << true;
        QTest::addRow("no Resources folder") << QByteArray() << false;
    }
    void noLogo()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folderExists);
        const QString logoPath = m_resources.path() + "/Braidlet.pct";
        if (!content.isNull())
            QVERIFY(TestSupport::makeTree(m_resources.path(), {{"Braidlet.pct", content}}));
        if (!folderExists)
            QVERIFY(QDir(m_resources.path()).removeRecursively());

        AboutWin* window = AboutWin::instance();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->Canvas1->pixmap().isNull());
        QCOMPARE(window->windowTitle().left(9), QString("Parvelle "));
        QVERIFY(!window->grab().isNull());
        closeWindow(window);

        QVERIFY(QDir().mkpath(m_resources.path()));
        QFile::remove(logoPath);
        QVERIFY(writeLogo(m_resources.path(), Qt::green));
        QCOMPARE(canvasPicture(AboutWin::instance()).pixel(10, 10), qRgba(0, 255, 0, 255));
    }

    // A press on the notice opens the web page when the button comes up, wherever that is.
    void noticeOpensWebPage_data()
    {
        QTest::addColumn<QPoint>("releaseAt");       // in window coordinates
        QTest::addRow("released on the notice") << QPoint(300, 30);
        QTest::addRow("released on the canvas") << QPoint(40, 100);
        QTest::addRow("released outside the window") << QPoint(600, 400);
    }
    void noticeOpensWebPage()
    {
        QFETCH(QPoint, releaseAt);
        QList<QUrl> urls;
        Framework::setOpener([&urls](const QUrl& url) {
            urls.append(url);
            return true;
        });
        AboutWin* window = AboutWin::instance();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Through the window, so that Qt routes the release as it does a user's.
        QWindow* handle = window->windowHandle();
        const QPoint onNotice = window->StaticText2->geometry().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, onNotice);
        QVERIFY(urls.isEmpty());
        if (!QRect(QPoint(), window->size()).contains(releaseAt))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("outside target window"));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, releaseAt);
        QCOMPARE(urls, QList<QUrl>{QUrl(BuildSettings::WebPage)});
    }

    // A release on the notice that did not start with a press on it opens nothing.
    void releaseWithoutPressOpensNothing()
    {
        int opened = 0;
        Framework::setOpener([&opened](const QUrl&) {
            ++opened;
            return true;
        });
        AboutWin* window = AboutWin::instance();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWindow* handle = window->windowHandle();
        const QPoint onNotice = window->StaticText2->geometry().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(40, 100));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, onNotice);
        QCOMPARE(opened, 0);

        // A second click, press and release on the notice, opens the page once.
        QTest::mouseClick(handle, Qt::LeftButton, {}, onNotice);
        QCOMPARE(opened, 1);
    }
};

int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    App app(argc, argv);
    app.setAutoQuit(false);
    AboutWinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AboutWinTest.moc"
