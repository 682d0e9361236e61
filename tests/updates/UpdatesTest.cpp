#include "LoopbackCertificates.h"
#include "LoopbackProxy.h"
#include "LoopbackServer.h"

#include "app/App.h"
#include "common/TestSupport.h"
#include "platform/Framework.h"
#include "updates/HTTPSocket.h"
#include "updates/UpdatesWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

#include <sys/stat.h>

Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {
TestSupport::TemporaryHome* gHome = nullptr;

const QByteArray kCheck = "/updates/updates.php?appcode=VQ";
const QByteArray kInstaller = "/demos/dl/parvelle.dmg.gz";
const QString kDone = QStringLiteral("The latest installer has been downloaded to your desktop!");
const QString kFailed = QStringLiteral("The latest installer could not be downloaded.");
constexpr int kReplyCap = 64 * 1024;
constexpr int kCutRounds = 50;
// Fields after a chunked body's last chunk; the length in it is no length of the body.
const QByteArray kTrailer = "X-Checksum: 0af3\r\nContent-Length: 99\r\n";

// A version text padded with spaces to size bytes.
QByteArray paddedVersion(const QByteArray& version, int size)
{
    return version + QByteArray(size - version.size(), ' ');
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The bytes in gzip format, as a server holds a ".gz" file.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

QStringList desktopEntries()
{
    return QDir(gHome->desktopFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray desktopFile(const QString& name)
{
    QFile file(gHome->desktopFolder() + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sees the program ask to quit: inside the running event loop, quit() sends the application a
// Quit event (outside it, quit() does nothing).
class QuitWatcher final : public QObject {
public:
    QuitWatcher() { qApp->installEventFilter(this); }
    ~QuitWatcher() override { qApp->removeEventFilter(this); }
    int quits = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            ++quits;
        return false;
    }
};

// Answers every modal window that shows while it lives (a message box with its OK button) and
// notes its text, so a test sees whether a message came and what it said.
class ModalCatcher final {
public:
    explicit ModalCatcher(std::function<void(const QString&)> seen = {})
        : m_seen(std::move(seen))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            texts << (box ? box->text() : modal->windowTitle());
            formats << (box ? box->textFormat() : Qt::AutoText);
            if (m_seen)
                m_seen(texts.constLast());
            modal->close();
        });
        m_timer.start(10);
    }
    QStringList texts;
    QList<Qt::TextFormat> formats;

private:
    std::function<void(const QString&)> m_seen;
    QTimer m_timer;
};

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                      "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};

using ProxyVariables = QList<QPair<QByteArray, QByteArray>>;

// Sets proxy variables for as long as it lives; then none is set, as at the start of the run.
class ProxyEnvironment final {
public:
    explicit ProxyEnvironment(const ProxyVariables& variables)
    {
        for (const auto& [name, value] : variables)
            qputenv(name.constData(), value);
    }
    ~ProxyEnvironment()
    {
        for (const char* name : kProxyVariables)
            qunsetenv(name);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
};

// The test program run as a child that downloads url into target, saying on its output how much
// has arrived, until it is killed.
int downloadChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HTTPSocket socket;
    QObject::connect(&socket, &HTTPSocket::ReceiveProgress, &app, [](qint64 received) {
        std::printf("received %lld\n", static_cast<long long>(received));
        std::fflush(stdout);
    });
    QObject::connect(&socket, &HTTPSocket::Error, &app, [](const QString& message) {
        std::printf("failed %s\n", qPrintable(message));
        std::fflush(stdout);
    });
    socket.Get(QString::fromLocal8Bit(argv[3]), FolderItem::fromPath(QString::fromLocal8Bit(argv[2])), 60);
    return QCoreApplication::exec();
}

enum RunResult { Quit = 0, Stayed = 3, Stuck = 4 };

// Runs action from inside the application's event loop, as a click in the running program is
// handled. Quit when the program asked to quit; Stayed when the action returned without asking.
int runInEventLoop(const std::function<void()>& action)
{
    QuitWatcher watcher;
    // A step still pending when the loop ends goes with this call.
    QObject context;
    QTimer::singleShot(0, &context, [action, watched = &watcher] {
        action();
        if (watched->quits == 0)
            QCoreApplication::exit(Stayed);
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(Stuck); });
    stuck.start(60000);
    return QCoreApplication::exec();
}
} // namespace

class UpdatesTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    QStringList m_log;   // what the program opened, paused and said, in order
    // The context of every step a row defers: it dies with the row, and its steps with it.
    std::unique_ptr<QObject> m_row;

    // Hooks that reach into a row's locals go before anything else can run them.
    void clearHooks()
    {
        if (m_server) {
            m_server->onRequest = {};
            m_server->onBlock = {};
        }
        // Inert rather than the real ones: nothing a late handler does reaches the desktop.
        Framework::setOpener([](const QUrl&) { return true; });
        Framework::setDelay([](double) {});
    }

    void setVersion(int major, int minor, int bug)
    {
        App::instance()->MajorVersion = major;
        App::instance()->MinorVersion = minor;
        App::instance()->BugVersion = bug;
    }

    // The window after a check that offers version 9.9.
    UpdatesWindow* offeredWindow()
    {
        m_server->setAnswer(kCheck, {.body = "9.9"});
        UpdatesWindow* window = UpdatesWindow::instance();
        if (window && window->OKBtn->text() != QStringLiteral("Download"))
            return nullptr;
        return window;
    }

    // The plain server, or over TLS one of the row's own, kept in tls.
    LoopbackServer& serverFor(bool secure, std::unique_ptr<LoopbackServer>& tls)
    {
        if (!secure)
            return *m_server;
        tls = std::make_unique<LoopbackServer>(LoopbackCertificates::kTrustedCertificate, LoopbackCertificates::kTrustedKey);
        return *tls;
    }

private slots:
    void init()
    {
        m_row = std::make_unique<QObject>();
        m_server = std::make_unique<LoopbackServer>();
        UpdatesWindow::setServerAddress(m_server->address());
        UpdatesWindow::setTimeoutSeconds(60);
        UpdatesWindow::setCheckDeadlineSeconds(60);
        setVersion(1, 2, 0);
        m_log.clear();
        Framework::setOpener([this](const QUrl& url) {
            m_log << QStringLiteral("open ") + QFileInfo(url.toLocalFile()).fileName();
            return true;
        });
        Framework::setDelay([this](double seconds) { m_log << QStringLiteral("pause %1").arg(seconds); });
        QDir(gHome->desktopFolder()).removeRecursively();
        QFile::remove(gHome->desktopFolder());
        QVERIFY(QDir().mkpath(gHome->desktopFolder()));
    }

    void cleanup()
    {
        clearHooks();
        m_row.reset();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<UpdatesWindow*>(widget))
                widget->close();
        }
        const auto windowsLeft = [] {
            const QWidgetList widgets = QApplication::topLevelWidgets();
            return std::count_if(widgets.cbegin(), widgets.cend(), [](QWidget* w) { return qobject_cast<UpdatesWindow*>(w); });
        };
        QTRY_COMPARE(windowsLeft(), 0);
        m_server.reset();
    }

    // While the check waits the window is up and live: it says what it does, the bar is busy,
    // no button shows. Choosing "Check for Updates" again meanwhile returns the same window and
    // asks the server nothing more.
    void checking()
    {
        m_server->setAnswer(kCheck, {.body = "1.2"});
        QPointer<UpdatesWindow> during;
        bool visible = false;
        QString text;
        int barMaximum = -1;
        bool buttonsHidden = false;
        m_server->onRequest = [&](const QByteArray&) {
            during = UpdatesWindow::instance();
            visible = during->isVisible();
            text = during->StaticText1->text();
            barMaximum = during->ProgressBar1->maximum();
            buttonsHidden = during->OKBtn->isHidden() && during->CancelBtn->isHidden();
        };

        UpdatesWindow* window = UpdatesWindow::instance();
        QVERIFY(window);
        QCOMPARE(during.data(), window);
        QCOMPARE(m_server->requests, QList<QByteArray>{kCheck});
        QVERIFY(visible);
        QCOMPARE(text, QString("Checking for updates to Parvelle..."));
        QCOMPARE(barMaximum, 0);
        QVERIFY(buttonsHidden);

        QCOMPARE(window->windowTitle(), QString("Check For Updates"));
        QCOMPARE(window->size(), QSize(302, 111));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->StaticText1->geometry(), QRect(20, 14, 260, 20));
        QCOMPARE(window->ProgressBar1->geometry(), QRect(20, 46, 260, 12));
        QVERIFY(window->OKBtn->isDefault());
    }

    // The running version against the server's reply.
    void outcome_data()
    {
        QTest::addColumn<QList<int>>("running");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        const QString none = QStringLiteral("No updates available.");
        QTest::addRow("1.2 is 1.2.0") << QList<int>{1, 2, 0} << QByteArray("1.2") << none;
        QTest::addRow("1.2.10 after 1.2.3") << QList<int>{1, 2, 3} << QByteArray("1.2.10") << "Version 1.2.10 is available.";
        QTest::addRow("1.10 after 1.9.0") << QList<int>{1, 9, 0} << QByteArray("1.10") << "Version 1.10 is available.";
        QTest::addRow("1.999 after 1.1000.0") << QList<int>{1, 1000, 0} << QByteArray("1.999") << "Version 1.999 is available.";
        QTest::addRow("1.1000 not after 1.999.0") << QList<int>{1, 999, 0} << QByteArray("1.1000") << none;
        QTest::addRow("1.2.3.4 is 1.2.3") << QList<int>{1, 2, 3} << QByteArray("1.2.3.4") << none;
        QTest::addRow("line end shown") << QList<int>{1, 2, 0} << QByteArray("1.3\n") << "Version 1.3\n is available.";
        QTest::addRow("line end ignored") << QList<int>{1, 3, 0} << QByteArray("1.3\n") << none;
        QTest::addRow("older on the server") << QList<int>{2, 0, 0} << QByteArray("1.9.9") << none;
        QTest::addRow("markup shown as text") << QList<int>{1, 2, 0} << QByteArray("1.5<br>") << "Version 1.5<br> is available.";
        // Read as the preferences are: UTF-8 when the bytes are valid UTF-8, else Latin-1.
        QTest::addRow("UTF-8 shown as received") << QList<int>{1, 2, 0} << QByteArray("2.0\xc3\xa9") << QString::fromUtf8("Version 2.0\u00e9 is available.");
        QTest::addRow("Latin-1 shown as received") << QList<int>{1, 2, 0} << QByteArray("2.0\xe9") << QString::fromUtf8("Version 2.0\u00e9 is available.");
    }
    void outcome()
    {
        QFETCH(QList<int>, running);
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        setVersion(running[0], running[1], running[2]);
        m_server->setAnswer(kCheck, {.body = reply});

        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->StaticText1->text(), text);
        QCOMPARE(window->ProgressBar1->maximum(), 1);
        QCOMPARE(window->ProgressBar1->value(), 0);
        QVERIFY(!window->OKBtn->isHidden());
        QVERIFY(window->OKBtn->isEnabled());

        if (text.startsWith(QStringLiteral("Version "))) {
            QCOMPARE(window->OKBtn->text(), QString("Download"));
            QCOMPARE(window->OKBtn->geometry(), QRect(141, 70, 100, 20));
            QCOMPARE(window->CancelBtn->geometry(), QRect(60, 70, 69, 20));
            QVERIFY(!window->CancelBtn->isHidden());
            QTest::mouseClick(window->CancelBtn, Qt::LeftButton);
        } else {
            QCOMPARE(window->OKBtn->text(), QString("OK"));
            QCOMPARE(window->OKBtn->geometry(), QRect(156, 70, 70, 20));
            QVERIFY(window->CancelBtn->isHidden());
            // Return presses the default button; OK closes and fetches nothing.
            QTest::keyClick(window, Qt::Key_Return);
        }
        QTRY_VERIFY(window.isNull());
        QCOMPARE(m_server->requests, QList<QByteArray>{kCheck});
    }

    // The time-out counts the seconds in which nothing arrives: an answer that trickles in for
    // longer than that still counts, its head too, though no line of it is whole for a while.
    void slowAnswer_data()
    {
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addRow("body a byte at a time") << LoopbackServer::Answer{.body = "1.2.10", .blockSize = 1, .pauseMs = 300};
        QTest::addRow("head and body a byte at a time")
            << LoopbackServer::Answer{.body = "HTTP/1.1 200 OK\r\n\r\n1.2.10", .blockSize = 1, .pauseMs = 100, .raw = true};
    }
    void slowAnswer()
    {
        QFETCH(LoopbackServer::Answer, answer);
        UpdatesWindow::setTimeoutSeconds(1);
        m_server->setAnswer(kCheck, answer);
        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QVERIFY(window);
        QCOMPARE(window->StaticText1->text(), QString("Version 1.2.10 is available."));
    }

    // A whole answer counts however its end shows: by its length (given more than once, alike),
    // by its last chunk (a trailer after it frames nothing), or by the close when the server gave
    // neither.
    void wholeAnswer_data()
    {
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addRow("length") << LoopbackServer::Answer{.body = "1.2.10"};
        QTest::addRow("the same length twice") << LoopbackServer::Answer{.body = "1.2.10", .sendLength = false, .headers = "Content-Length: 6\r\nContent-Length: 6\r\n"};
        QTest::addRow("the same length twice in a list") << LoopbackServer::Answer{.body = "1.2.10", .sendLength = false, .headers = "Content-Length: 6, 6\r\n"};
        QTest::addRow("chunks of a byte") << LoopbackServer::Answer{.body = "1.2.10", .blockSize = 1, .pauseMs = 1, .chunked = true};
        QTest::addRow("chunks and a trailer") << LoopbackServer::Answer{.body = "1.2.10", .chunked = true, .trailer = kTrailer};
        QTest::addRow("ended by the close") << LoopbackServer::Answer{.body = "1.2.10", .sendLength = false};
    }
    void wholeAnswer()
    {
        QFETCH(LoopbackServer::Answer, answer);
        m_server->setAnswer(kCheck, answer);
        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QVERIFY(window);
        QCOMPARE(window->StaticText1->text(), QString("Version 1.2.10 is available."));
    }

    // A redirect is followed, to a relative or a whole address, 10 in a row at most; one that
    // never ends is no answer.
    void redirected_data()
    {
        QTest::addColumn<QByteArray>("location");   // where the last redirect goes; "@" stands for the server's address
        QTest::addColumn<int>("redirects");         // in a row, each to the next
        QTest::addColumn<bool>("offered");
        QTest::addColumn<int>("requests");
        QTest::addRow("relative") << QByteArray("/moved/version") << 1 << true << 2;
        QTest::addRow("whole address") << QByteArray("@/moved/version") << 1 << true << 2;
        QTest::addRow("10 in a row") << QByteArray("/moved/version") << 10 << true << 11;
        QTest::addRow("11 in a row") << QByteArray("/moved/version") << 11 << false << 11;
        QTest::addRow("to itself, for ever") << kCheck << 1 << false << 11;
    }
    void redirected()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, redirects);
        QFETCH(bool, offered);
        QFETCH(int, requests);
        location.replace("@", m_server->address().toLatin1());
        for (int hop = 0; hop < redirects; ++hop) {
            const QByteArray from = hop == 0 ? kCheck : "/hop/" + QByteArray::number(hop);
            const QByteArray to = hop + 1 < redirects ? "/hop/" + QByteArray::number(hop + 1) : location;
            m_server->setAnswer(from, {.status = "302 Found", .body = "moved", .headers = "Location: " + to + "\r\n"});
        }
        m_server->setAnswer("/moved/version", {.body = "9.9"});
        ModalCatcher messages;
        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QCOMPARE(!window.isNull(), offered);
        QCOMPARE(m_server->requests.size(), requests);
        QVERIFY(messages.texts.isEmpty());
    }

    // Over https the server's certificate is checked: with one the system trusts, the check and
    // the download work as over http; with one it does not trust there is no answer. A redirect
    // from https to http is not followed.
    void secure_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("toPlain");
        QTest::addRow("trusted") << true << false;
        QTest::addRow("not trusted") << false << false;
        QTest::addRow("redirected to http") << true << true;
    }
    void secure()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, toPlain);
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS on this system");
        using namespace LoopbackCertificates;
        LoopbackServer server(trusted ? kTrustedCertificate : kUntrustedCertificate, trusted ? kTrustedKey : kUntrustedKey);
        const QByteArray installer = randomBytes(300000);
        server.setAnswer(kCheck, {.body = "9.9"});
        server.setAnswer(kInstaller, {.body = installer, .blockSize = 100000, .pauseMs = 5});
        if (toPlain) {
            server.setAnswer(kCheck, {.status = "302 Found", .body = {}, .headers = "Location: " + m_server->address().toLatin1() + kCheck + "\r\n"});
            m_server->setAnswer(kCheck, {.body = "9.9"});
        }
        UpdatesWindow::setServerAddress(server.address());
        ModalCatcher messages;

        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QCOMPARE(!window.isNull(), trusted && !toPlain);
        QCOMPARE(server.requests, trusted ? QList<QByteArray>{kCheck} : QList<QByteArray>());
        QVERIFY(m_server->requests.isEmpty());
        QVERIFY(messages.texts.isEmpty());
        if (!window)
            return;
        QCOMPARE(runInEventLoop([&] { QTest::mouseClick(window->OKBtn, Qt::LeftButton); }), int(Quit));
        QCOMPARE(messages.texts, QStringList{kDone});
        QCOMPARE(desktopFile("parvelle.dmg.gz"), installer);
    }

    // Without a usable answer the window closes, says nothing, and the next "Check for Updates"
    // asks again.
    void noAnswer_data()
    {
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addColumn<bool>("reachable");
        QTest::addRow("empty body") << LoopbackServer::Answer{.body = ""} << true;
        QTest::addRow("not found, with a page") << LoopbackServer::Answer{.status = "404 Not Found", .body = "1.9 <html>gone</html>"} << true;
        QTest::addRow("server error") << LoopbackServer::Answer{.status = "500 Internal Server Error", .body = "9.9"} << true;
        QTest::addRow("cut short") << LoopbackServer::Answer{.body = "1.1", .announcedLength = 4} << true;
        QTest::addRow("chunked, cut short") << LoopbackServer::Answer{.body = "1.1", .chunked = true, .lastChunk = false} << true;
        QTest::addRow("never answers") << LoopbackServer::Answer{.body = "9.9", .silent = true} << true;
        QTest::addRow("stops answering") << LoopbackServer::Answer{.body = "9.9", .blockSize = 1, .stopAfterBlocks = 1} << true;
        // Never silent for a whole second, yet the whole answer takes longer than the check may.
        QTest::addRow("trickles past the deadline") << LoopbackServer::Answer{.body = paddedVersion("9.9", 20), .blockSize = 1, .pauseMs = 300} << true;
        QTest::addRow("no connection") << LoopbackServer::Answer{} << false;
    }
    void noAnswer()
    {
        QFETCH(LoopbackServer::Answer, answer);
        QFETCH(bool, reachable);
        UpdatesWindow::setTimeoutSeconds(1);
        UpdatesWindow::setCheckDeadlineSeconds(2);
        m_server->setAnswer(kCheck, answer);
        if (!reachable)
            UpdatesWindow::setServerAddress(LoopbackServer::deadAddress());
        ModalCatcher messages;

        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QVERIFY(window.isNull());
        QVERIFY(messages.texts.isEmpty());

        if (reachable) {
            m_server->setAnswer(kCheck, {.body = "1.2"});
            QVERIFY(UpdatesWindow::instance());
            QCOMPARE(m_server->requests, (QList<QByteArray>{kCheck, kCheck}));
        }
    }

    // A reply cut short is no reply, however it was cut: the bytes must reach the Content-Length
    // the server gave, and a chunked body must end with its last chunk. The server sends the cut
    // body in one write and closes the connection; whether the client sees the bytes or the close
    // first varies, so each case runs many rounds.
    void cutCheck_data()
    {
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addRow("shorter than its length") << LoopbackServer::Answer{.body = "9.9", .announcedLength = 4};
        QTest::addRow("chunked, no last chunk") << LoopbackServer::Answer{.body = "9.9", .chunked = true, .lastChunk = false};
        QTest::addRow("chunked, cut inside a chunk") << LoopbackServer::Answer{.body = "9.9", .announcedLength = 4, .chunked = true};
    }
    void cutCheck()
    {
        QFETCH(LoopbackServer::Answer, answer);
        m_server->setAnswer(kCheck, answer);
        const QString url = m_server->address() + QString::fromLatin1(kCheck);
        int accepted = 0;
        QStringList unsaid;
        for (int round = 0; round < kCutRounds; ++round) {
            HTTPSocket socket;
            socket.setDeadlineSeconds(60);
            socket.Get(url, 60);
            if (socket.ErrorMessage().isEmpty())
                ++accepted;
            else if (!socket.ErrorMessage().contains(QStringLiteral("cut short")))
                unsaid << socket.ErrorMessage();
        }
        QVERIFY2(accepted == 0 && unsaid.isEmpty(), qPrintable(QStringLiteral("%1 of %2 cut replies taken as whole; %3 failed for another reason: %4")
                                                                 .arg(accepted).arg(kCutRounds).arg(unsaid.size()).arg(unsaid.value(0))));
    }

    // What a broken or hostile server may send: a length past 2^63, a chunk size that wraps or
    // cannot be held, a transfer coding beside a length, TLS cut without its close alert, a
    // success with no body, framing fields that disagree (libcurl reads the last field, or a
    // length's leading digits), a piece of something never asked for, a status that is neither a
    // success nor a redirect. None ends as an accepted version or a complete installer, however the
    // bytes and the close meet, and a failed download says why.
    void hostileAnswer_data()
    {
        using Answer = LoopbackServer::Answer;
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("said");   // in the download's message
        const QByteArray part = paddedVersion("9.9", 20000);
        const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
        QTest::addRow("length past 2^63") << Answer{.body = part, .sendLength = false, .headers = "Content-Length: 9223372036854775808\r\n"} << false << "length";
        QTest::addRow("length past 2^63, no body") << Answer{.body = "", .sendLength = false, .headers = "Content-Length: 9223372036854775808\r\n"} << false << "length";
        QTest::addRow("chunk size that wraps") << Answer{.body = "10000000000000000\r\n" + part, .sendLength = false, .headers = chunked} << false << "hunk";
        QTest::addRow("chunk size past 2^63") << Answer{.body = "8000000000000000\r\n" + part, .sendLength = false, .headers = chunked} << false << "hunk";
        QTest::addRow("identity beside a length") << Answer{.body = part, .sendLength = false, .headers = "Transfer-Encoding: identity\r\nContent-Length: 30000\r\n"} << false << "identity";
        QTest::addRow("TLS cut without its close alert") << Answer{.body = part, .sendLength = false, .closeNotify = false} << true << "secure connection";
        // libcurl does not say whether the alert came, so over TLS the close alone ends no answer.
        QTest::addRow("TLS ended by the close") << Answer{.body = part, .sendLength = false} << true << "secure connection";
        QTest::addRow("no content") << Answer{.status = "204 No Content", .body = "", .sendLength = false} << false << "the server sent no file";
        QTest::addRow("two lengths, the last one sent") << Answer{.body = part, .sendLength = false, .headers = "Content-Length: 30000\r\nContent-Length: 20000\r\n"} << false << "lengths that differ";
        QTest::addRow("two lengths in one field") << Answer{.body = part, .sendLength = false, .headers = "Content-Length: 20000, 30000\r\n"} << false << "lengths that differ";
        QTest::addRow("length not in digits") << Answer{.body = "9.", .sendLength = false, .headers = "Content-Length: 2e4\r\n"} << false << "length that cannot be read: 2e4";
        // Framed by the close, as gzip comes last; libcurl still reads chunks in it.
        QTest::addRow("chunked, then gzip") << Answer{.body = "4e20\r\n" + part + "\r\n0\r\n\r\n", .sendLength = false, .headers = chunked + "Transfer-Encoding: gzip\r\n"}
                                            << false << "transfer coding \"chunked, gzip\"";
        QTest::addRow("chunked twice") << Answer{.body = part, .chunked = true, .headers = chunked} << false << "transfer coding \"chunked, chunked\"";
        QTest::addRow("chunked beside a length") << Answer{.body = part, .chunked = true, .headers = "Content-Length: 20000\r\n"} << false << "both a length and the chunked coding";
        QTest::addRow("partial content, never asked for") << Answer{.status = "206 Partial Content", .body = "9.9.9", .headers = "Content-Range: bytes 0-4/30000\r\n"} << false << "206 Partial Content";
        QTest::addRow("multiple choices") << Answer{.status = "300 Multiple Choices", .body = "9.9.9"} << false << "300 Multiple Choices";
    }
    void hostileAnswer()
    {
        QFETCH(LoopbackServer::Answer, answer);
        QFETCH(bool, secure);
        QFETCH(QString, said);
        std::unique_ptr<LoopbackServer> tls;
        LoopbackServer& server = serverFor(secure, tls);
        server.setAnswer(kCheck, answer);
        server.setAnswer(kInstaller, answer);
        const QString target = gHome->desktopFolder() + QStringLiteral("/parvelle.dmg.gz");
        QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));

        int versionsTaken = 0;
        int installersTaken = 0;
        QStringList wrong;
        for (int round = 0; round < kCutRounds; ++round) {
            HTTPSocket check;
            const QString reply = check.Get(server.address() + QString::fromLatin1(kCheck), 10);
            if (!reply.isEmpty() && check.ErrorMessage().isEmpty())
                ++versionsTaken;

            HTTPSocket download;
            QEventLoop wait;
            QString failure;
            bool completed = false;
            connect(&download, &HTTPSocket::DownloadComplete, &wait, [&wait, &completed] { completed = true; wait.quit(); });
            connect(&download, &HTTPSocket::Error, &wait, [&wait, &failure](const QString& message) { failure = message; wait.quit(); });
            QTimer::singleShot(20000, &wait, &QEventLoop::quit);
            download.Get(server.address() + QString::fromLatin1(kInstaller), FolderItem::fromPath(target), 10);
            wait.exec();
            if (completed || desktopFile("parvelle.dmg.gz") != "old installer" || desktopEntries() != QStringList{"parvelle.dmg.gz"}) {
                ++installersTaken;
                QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
            } else if (failure.isEmpty() || !failure.contains(said)) {
                wrong << failure;
            }
        }
        QVERIFY2(versionsTaken == 0 && installersTaken == 0 && wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 versions and %3 installers taken; %4 failures said otherwise: %5")
                                .arg(versionsTaken).arg(kCutRounds).arg(installersTaken).arg(wrong.size()).arg(wrong.value(0))));
    }

    // A cut download keeps the old installer and says the transfer was cut short.
    void cutDownload_data()
    {
        const QByteArray part = randomBytes(20000);
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addRow("shorter than its length") << LoopbackServer::Answer{.body = part, .announcedLength = 30000};
        QTest::addRow("chunked, no last chunk") << LoopbackServer::Answer{.body = part, .chunked = true, .lastChunk = false};
        QTest::addRow("chunked, cut inside a chunk") << LoopbackServer::Answer{.body = part, .announcedLength = 30000, .chunked = true};
    }
    void cutDownload()
    {
        QFETCH(LoopbackServer::Answer, answer);
        QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
        m_server->setAnswer(kInstaller, answer);
        int accepted = 0;
        QStringList wrong;
        for (int round = 0; round < kCutRounds; ++round) {
            // The window that offered the download stays after a failure, its button disabled;
            // the next try enables it again rather than asking the server for the version anew.
            QPointer<UpdatesWindow> window = offeredWindow();
            QVERIFY(window);
            ModalCatcher messages;
            const int result = runInEventLoop([&] {
                window->OKBtn->setEnabled(true);
                QTest::mouseClick(window->OKBtn, Qt::LeftButton);
            });
            const QString said = messages.texts.value(0);
            const bool kept = desktopFile("parvelle.dmg.gz") == "old installer" && desktopEntries() == QStringList{"parvelle.dmg.gz"};
            if (result != Stayed || !kept) {
                ++accepted;
                QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
            } else if (!said.startsWith(kFailed) || !said.contains(QStringLiteral("cut short"))) {
                wrong << said;
            }
        }
        QVERIFY2(accepted == 0 && wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 cut downloads taken as whole; %3 said otherwise: %4")
                                                               .arg(accepted).arg(kCutRounds).arg(wrong.size()).arg(wrong.value(0))));
    }

    // A version is a few bytes: an answer longer than 64 KiB is no answer, and the window closes
    // without a message. An endless answer is cut off before the server has sent it all.
    void replyCap_data()
    {
        QTest::addColumn<LoopbackServer::Answer>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("cutOff");
        QTest::addRow("at the cap") << LoopbackServer::Answer{.body = paddedVersion("9.9", kReplyCap), .blockSize = 4096, .pauseMs = 0} << true << false;
        QTest::addRow("one byte over, no length") << LoopbackServer::Answer{.body = paddedVersion("9.9", kReplyCap + 1), .blockSize = 4096, .pauseMs = 0, .sendLength = false} << false << false;
        QTest::addRow("endless") << LoopbackServer::Answer{.body = paddedVersion("9.9", 8192), .blockSize = 8192, .pauseMs = 0, .sendLength = false, .repeat = 4096} << false << true;
    }
    void replyCap()
    {
        QFETCH(LoopbackServer::Answer, answer);
        QFETCH(bool, offered);
        QFETCH(bool, cutOff);
        m_server->setAnswer(kCheck, answer);
        ModalCatcher messages;

        QPointer<UpdatesWindow> window = UpdatesWindow::instance();
        QCOMPARE(!window.isNull(), offered);
        QVERIFY(messages.texts.isEmpty());
        if (offered) {
            QCOMPARE(window->OKBtn->text(), QString("Download"));
            QCOMPARE(window->StaticText1->text(), "Version " + QString::fromLatin1(answer.body) + " is available.");
        }
        if (cutOff)
            QTRY_COMPARE(m_server->closedByClient, 1);
    }

    // A length announced over the cap ends the request as soon as the header arrives, without
    // waiting for a body that may never come.
    void replyAnnouncedOverCap()
    {
        m_server->setAnswer(kCheck, {.body = QByteArray(4096, '9'), .blockSize = 1024, .stopAfterBlocks = 1, .announcedLength = 1 << 20});
        HTTPSocket socket;
        QCOMPARE(socket.Get(m_server->address() + QString::fromLatin1(kCheck), 5), QString());
        QVERIFY2(socket.ErrorMessage().contains(QStringLiteral("64 KiB")), qPrintable(socket.ErrorMessage()));
        QTRY_COMPARE(m_server->closedByClient, 1);
    }

    // Closing or deleting the window while the check waits ends the wait at once (the time-out
    // here is far beyond the test's own) and nothing touches the window afterwards.
    void goneWhileChecking_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addRow("closed") << false;
        QTest::addRow("deleted") << true;
    }
    void goneWhileChecking()
    {
        QFETCH(bool, deleted);
        UpdatesWindow::setTimeoutSeconds(100000);
        m_server->setAnswer(kCheck, {.body = "9.9", .silent = true});
        QPointer<UpdatesWindow> during;
        m_server->onRequest = [&](const QByteArray&) {
            during = UpdatesWindow::instance();
            if (deleted)
                delete during.data();
            else
                during->close();
        };
        QVERIFY(!UpdatesWindow::instance());
        QTRY_VERIFY(during.isNull());
        QTRY_COMPARE(m_server->closedByClient, 1);
    }

    // Download: the installer arrives in blocks into a temporary file and takes its name when
    // complete; the bar stays still meanwhile and turns busy after; both names are opened with a
    // pause after each, then the message, then the program quits.
    void download_data()
    {
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("gzipEncoding");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QString>("framing");   // how the body's end shows: its length, its last chunk, the close
        QTest::addColumn<int>("size");
        QTest::addRow("old installer replaced") << true << false << 20 << "length" << 40000;
        // Some servers label a ".gz" file with a gzip encoding; it is still saved as served.
        QTest::addRow("served with a gzip encoding") << false << true << 20 << "length" << 40000;
        // The check's deadline is the check's alone: a download may take longer.
        QTest::addRow("longer than a check may take") << false << false << 300 << "length" << 40000;
        QTest::addRow("sent in chunks") << true << false << 20 << "chunked" << 40000;
        QTest::addRow("ended by the close") << true << false << 20 << "close" << 40000;
        // Blocks larger than the client hands on at once: it holds the rest back and goes on.
        QTest::addRow("large blocks") << true << false << 20 << "length" << 3000000;
        QTest::addRow("large chunks") << true << false << 20 << "chunked" << 3000000;
        QTest::addRow("the same length twice") << true << false << 20 << "length twice" << 40000;
        QTest::addRow("the same length twice in a list") << true << false << 20 << "length twice in a list" << 40000;
        QTest::addRow("chunks and a trailer") << true << false << 20 << "chunked with a trailer" << 40000;
    }
    void download()
    {
        QFETCH(bool, oldFile);
        QFETCH(bool, gzipEncoding);
        QFETCH(int, pauseMs);
        QFETCH(QString, framing);
        QFETCH(int, size);
        UpdatesWindow::setCheckDeadlineSeconds(1);
        const QByteArray installer = gzipEncoding ? gzip(randomBytes(size)) : randomBytes(size);
        QVERIFY(!installer.isEmpty());
        if (oldFile)
            QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
        const QByteArray length = QByteArray::number(installer.size());
        LoopbackServer::Answer answer{.body = installer, .blockSize = int(installer.size() / 5 + 1), .pauseMs = pauseMs,
                                      .sendLength = framing == "length", .chunked = framing.startsWith("chunked")};
        if (gzipEncoding)
            answer.headers = "Content-Encoding: gzip\r\n";
        if (framing == "length twice")
            answer.headers = "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n";
        else if (framing == "length twice in a list")
            answer.headers = "Content-Length: " + length + ", " + length + "\r\n";
        else if (framing == "chunked with a trailer")
            answer.trailer = kTrailer;
        m_server->setAnswer(kInstaller, answer);
        QPointer<UpdatesWindow> window = offeredWindow();
        QVERIFY(window);

        // What the window and the Desktop look like while blocks still arrive.
        QList<bool> buttonEnabled;
        QList<int> barMaximum;
        QList<int> barValue;
        QList<QByteArray> underRealName;
        int blocks = 0;
        m_server->onBlock = [&](const QByteArray&, int sent) {
            blocks = sent;
            if (sent >= 5)
                return;
            buttonEnabled << window->OKBtn->isEnabled();
            barMaximum << window->ProgressBar1->maximum();
            barValue << window->ProgressBar1->value();
            underRealName << desktopFile("parvelle.dmg.gz");
        };
        int barAtFirstOpening = -1;
        Framework::setOpener([&](const QUrl& url) {
            if (barAtFirstOpening < 0)
                barAtFirstOpening = window->ProgressBar1->maximum();
            m_log << QStringLiteral("open ") + QFileInfo(url.toLocalFile()).fileName();
            return true;
        });
        ModalCatcher messages([this](const QString& text) { m_log << QStringLiteral("message ") + text; });
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);

        QCOMPARE(runInEventLoop([&] { QTest::mouseClick(window->OKBtn, Qt::LeftButton); }), int(Quit));
        clearHooks();
        QCOMPARE(aboutToQuit.count(), 1);

        QCOMPARE(blocks, 5);
        QCOMPARE(m_server->requests, (QList<QByteArray>{kCheck, kInstaller}));
        QCOMPARE(buttonEnabled, QList<bool>(4, false));
        QCOMPARE(barMaximum, QList<int>(4, 1));
        QCOMPARE(barValue, QList<int>(4, 0));
        QCOMPARE(underRealName, QList<QByteArray>(4, oldFile ? QByteArray("old installer") : QByteArray()));
        QCOMPARE(barAtFirstOpening, 0);
        QCOMPARE(m_log, (QStringList{"open parvelle.dmg.gz", "pause 5", "open parvelle.dmg", "pause 5", "message " + kDone}));
        QCOMPARE(messages.formats, QList<Qt::TextFormat>{Qt::PlainText});
        QCOMPARE(desktopEntries(), QStringList{"parvelle.dmg.gz"});
        QCOMPARE(desktopFile("parvelle.dmg.gz"), installer);
    }

    // Whatever stands at the installer's name is replaced by the new file, never written through:
    // a link's target keeps its bytes, a pipe or a device is never opened, and nothing waits.
    void downloadReplacesWhatIsThere_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addRow("link to a file") << "link";
        QTest::addRow("dangling link") << "dangling";
        QTest::addRow("pipe") << "pipe";
        QTest::addRow("link to a device") << "device";
    }
    void downloadReplacesWhatIsThere()
    {
        QFETCH(QString, obstacle);
        const QString target = gHome->desktopFolder() + QStringLiteral("/parvelle.dmg.gz");
        const QString notes = gHome->path() + QStringLiteral("/notes.txt");
        const QString gone = gHome->path() + QStringLiteral("/gone.txt");
        QVERIFY(TestSupport::makeTree(gHome->path(), {{"notes.txt", "my notes"}}));
        QFile::remove(gone);
        if (obstacle == "link")
            QVERIFY(QFile::link(notes, target));
        else if (obstacle == "dangling")
            QVERIFY(QFile::link(gone, target));
        else if (obstacle == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), target));
        const QByteArray installer = randomBytes(40000);
        m_server->setAnswer(kInstaller, {.body = installer, .blockSize = 10000, .pauseMs = 5});
        QPointer<UpdatesWindow> window = offeredWindow();
        QVERIFY(window);
        ModalCatcher messages;

        const int result = runInEventLoop([&] { QTest::mouseClick(window->OKBtn, Qt::LeftButton); });

        QCOMPARE(messages.texts, QStringList{kDone});
        QCOMPARE(result, int(Quit));
        const QFileInfo placed(target);
        QVERIFY(!placed.isSymLink());
        QVERIFY(placed.isFile());
        QCOMPARE(desktopFile("parvelle.dmg.gz"), installer);
        QCOMPARE(desktopEntries(), QStringList{"parvelle.dmg.gz"});
        QFile kept(notes);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("my notes"));
        QVERIFY(!QFileInfo::exists(gone));
    }

    // A failed download says what failed, leaves no part of the installer behind and an older
    // one as it was, opens nothing and does not quit; the window stays for Cancel.
    void downloadFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("named");
        const QString url = QString::fromLatin1(kInstaller);
        const QString target = QStringLiteral("Desktop/parvelle.dmg.gz");
        QTest::addRow("not found") << "not found" << url;
        // The server's words reach the user as they were sent, never as markup.
        QTest::addRow("reason in markup") << "reason in markup" << QStringLiteral("<b>BOLD</b>");
        QTest::addRow("cut short") << "cut short" << url;
        QTest::addRow("stops sending") << "stops sending" << url;
        QTest::addRow("no connection") << "no connection" << url;
        QTest::addRow("target is a folder") << "target is a folder" << target;
        QTest::addRow("desktop is a file") << "desktop is a file" << QStringLiteral("Desktop");
        // No item can be made in a folder that is not there: the folder is named, not made.
        QTest::addRow("no desktop folder") << "no desktop folder" << QStringLiteral("Desktop");
        // No log-in is ever shown, from the server's address or a proxy's, even one that does not parse.
        QTest::addRow("log-in in the server's address") << "log-in in the server's address" << url;
        QTest::addRow("redirected with a log-in") << "redirected with a log-in" << QStringLiteral("ftp://127.0.0.1:21/");
        QTest::addRow("proxy with a log-in that does not parse") << "proxy with a log-in that does not parse" << QStringLiteral("proxy");
    }
    void downloadFails()
    {
        QFETCH(QString, how);
        QFETCH(QString, named);
        UpdatesWindow::setTimeoutSeconds(1);
        QPointer<UpdatesWindow> window = offeredWindow();
        QVERIFY(window);

        const QByteArray installer = randomBytes(30000);
        QStringList entriesAfter{"parvelle.dmg.gz"};
        if (how == "not found") {
            m_server->setAnswer(kInstaller, {.status = "404 Not Found", .body = "<html>no such file</html>"});
        } else if (how == "reason in markup") {
            m_server->setAnswer(kInstaller, {.status = "404 <b>BOLD</b>", .body = "<html>no such file</html>"});
        } else if (how == "cut short") {
            m_server->setAnswer(kInstaller, {.body = installer.left(20000), .blockSize = 5000, .pauseMs = 10, .announcedLength = installer.size()});
        } else if (how == "stops sending") {
            m_server->setAnswer(kInstaller, {.body = installer, .blockSize = 5000, .pauseMs = 10, .stopAfterBlocks = 2});
        } else if (how == "no connection") {
            UpdatesWindow::setServerAddress(LoopbackServer::deadAddress());
        } else if (how == "log-in in the server's address") {
            UpdatesWindow::setServerAddress(LoopbackServer::deadAddress().replace("://", "://alice:s3cret@"));
        } else if (how == "redirected with a log-in") {
            m_server->setAnswer(kInstaller, {.status = "302 Found", .body = "moved", .headers = "Location: ftp://alice:s3cret@127.0.0.1:21/\r\n"});
        } else {
            m_server->setAnswer(kInstaller, {.body = installer, .blockSize = 5000, .pauseMs = 10});
        }
        if (how == "target is a folder") {
            QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz/inside.txt", "kept"}}));
        } else if (how == "desktop is a file") {
            QVERIFY(QDir(gHome->desktopFolder()).removeRecursively());
            QVERIFY(TestSupport::makeTree(gHome->path(), {{"Desktop", "not a folder"}}));
        } else if (how == "no desktop folder") {
            QVERIFY(QDir(gHome->desktopFolder()).removeRecursively());
        } else {
            QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
        }
        ModalCatcher messages;
        ProxyVariables proxy;
        if (how == "proxy with a log-in that does not parse")
            proxy = {{"http_proxy", "http://alice:s3cr#t@proxy.parvelle.test:3128"}};

        {
            const ProxyEnvironment variables(proxy);
            QCOMPARE(runInEventLoop([&] { QTest::mouseClick(window->OKBtn, Qt::LeftButton); }), int(Stayed));
        }

        QCOMPARE(messages.texts.size(), 1);
        const QString message = messages.texts.constFirst();
        QVERIFY2(message.startsWith(kFailed), qPrintable(message));
        QVERIFY2(message.contains(named), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("s3cr")) && !message.contains(QStringLiteral("alice")), qPrintable(message));
        QCOMPARE(messages.formats, QList<Qt::TextFormat>{Qt::PlainText});
        QVERIFY(m_log.isEmpty());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(!window->OKBtn->isEnabled());
        QVERIFY(!window->CancelBtn->isHidden());
        if (how == "desktop is a file") {
            QCOMPARE(QFileInfo(gHome->desktopFolder()).isFile(), true);
        } else if (how == "no desktop folder") {
            QVERIFY(!QFileInfo::exists(gHome->desktopFolder()));
            QVERIFY(m_server->requests.size() == 1);
        } else if (how == "target is a folder") {
            QCOMPARE(desktopEntries(), entriesAfter);
            QCOMPARE(desktopFile("parvelle.dmg.gz/inside.txt"), QByteArray("kept"));
        } else {
            QCOMPARE(desktopEntries(), entriesAfter);
            QCOMPARE(desktopFile("parvelle.dmg.gz"), QByteArray("old installer"));
        }
        QTest::mouseClick(window->CancelBtn, Qt::LeftButton);
        QTRY_VERIFY(window.isNull());
    }

    // A download whose process is killed leaves the old installer as it was and nothing of its
    // own on the Desktop, named or hidden.
    void killedDuringDownload()
    {
        QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
        m_server->setAnswer(kInstaller, {.body = randomBytes(1 << 20), .blockSize = 300000, .pauseMs = 5, .stopAfterBlocks = 2});
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--download-into"), gHome->desktopFolder() + QStringLiteral("/parvelle.dmg.gz"),
                     m_server->address() + QString::fromLatin1(kInstaller)});
        QVERIFY(child.waitForStarted(10000));
        // Killed once more than the writer holds has arrived, so the new file has bytes on disk.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("received 600000"), 20000);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(!said.contains("failed"), said.constData());
        QCOMPARE(desktopEntries().join(QStringLiteral(", ")), QString("parvelle.dmg.gz"));
        QCOMPARE(desktopFile("parvelle.dmg.gz"), QByteArray("old installer"));
    }

    // However fast the installer comes, it is handed on in blocks of about 256 KiB, and libcurl is
    // held back while one waits, so memory stays flat. The server sends 32 MiB as fast as it can.
    void downloadHeldBack()
    {
        const QByteArray part = randomBytes(1 << 20);
        m_server->setAnswer(kInstaller, {.body = part, .blockSize = 8 << 20, .pauseMs = 0, .repeat = 32});
        HTTPSocket download;
        qint64 handedOn = 0;
        qint64 largest = 0;
        QString failure;
        bool completed = false;
        QEventLoop wait;
        connect(&download, &HTTPSocket::ReceiveProgress, &wait, [&](qint64, qint64, const QByteArray& newData) {
            handedOn += newData.size();
            largest = std::max<qint64>(largest, newData.size());
        });
        connect(&download, &HTTPSocket::DownloadComplete, &wait, [&] { completed = true; wait.quit(); });
        connect(&download, &HTTPSocket::Error, &wait, [&](const QString& message) { failure = message; wait.quit(); });
        download.Get(m_server->address() + QString::fromLatin1(kInstaller), FolderItem::fromPath(gHome->desktopFolder() + QStringLiteral("/parvelle.dmg.gz")), 60);
        wait.exec();
        QVERIFY2(completed, qPrintable(failure));
        QCOMPARE(handedOn, qint64(32) << 20);
        QVERIFY2(desktopFile("parvelle.dmg.gz") == part.repeated(32), "the file is not what was sent");
        // A block and one read of libcurl's.
        QVERIFY2(largest <= 320 * 1024, qPrintable(QStringLiteral("a block of %1 bytes").arg(largest)));
    }

    // Proxies come from the environment, as for every libcurl program: http_proxy (the request
    // in absolute form), https_proxy (a CONNECT tunnel), all_proxy, no_proxy, a log-in in the
    // proxy's address. The update server's name here is known to the proxy alone. Upper-case
    // HTTP_PROXY is not read, on purpose. A proxy that asks for a log-in the client cannot give
    // ends the request with a failure that says so.
    void proxy_data()
    {
        QTest::addColumn<ProxyVariables>("environment");   // "@" is the proxy's address; a whole address stands as it is, "<closed>" a port where nothing listens
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("login");          // the proxy asks for it
        QTest::addColumn<QByteArray>("requestLine");    // what the proxy saw; "" for nothing; "#" is the server's port
        QTest::addColumn<QString>("failure");           // in the message; "" for a success
        using Variables = ProxyVariables;
        const QString hidden = QStringLiteral("updates.parvelle.test");
        const QString direct = QStringLiteral("127.0.0.1");
        const QByteArray get = "GET http://updates.parvelle.test:#" + kCheck + " HTTP/1.1";
        const QByteArray connectLine = "CONNECT updates.parvelle.test:# HTTP/1.1";
        QTest::addRow("http_proxy, absolute form") << Variables{{"http_proxy", "@"}} << false << hidden << QByteArray() << get << "";
        QTest::addRow("https_proxy, tunnel") << Variables{{"https_proxy", "@"}} << true << hidden << QByteArray() << connectLine << "";
        QTest::addRow("all_proxy") << Variables{{"all_proxy", "@"}} << false << hidden << QByteArray() << get << "";
        QTest::addRow("no_proxy goes direct") << Variables{{"http_proxy", "@"}, {"no_proxy", "127.0.0.1"}} << false << direct << QByteArray() << QByteArray() << "";
        QTest::addRow("HTTP_PROXY not read") << Variables{{"HTTP_PROXY", "@"}} << false << direct << QByteArray() << QByteArray() << "";
        QTest::addRow("log-in in the address") << Variables{{"http_proxy", "updater:s3cret@"}} << false << hidden << QByteArray("updater:s3cret") << get << "";
        QTest::addRow("log-in in the address, tunnel") << Variables{{"https_proxy", "updater:s3cret@"}} << true << hidden << QByteArray("updater:s3cret") << connectLine << "";
        QTest::addRow("asks for a log-in") << Variables{{"http_proxy", "@"}} << false << hidden << QByteArray("updater:s3cret") << get << "log-in";
        QTest::addRow("asks for a log-in to tunnel") << Variables{{"https_proxy", "@"}} << true << hidden << QByteArray("updater:s3cret") << connectLine << "log-in";
        // libcurl quotes an address it cannot use, log-in and all; no message does.
        QTest::addRow("log-in in an address that does not parse") << Variables{{"http_proxy", "http://alice:s3cr#t@host:3128"}} << false << hidden << QByteArray() << QByteArray() << "proxy";
        QTest::addRow("log-in in an address that does not parse, tunnel") << Variables{{"https_proxy", "http://alice:s3cr#t@host:3128"}} << true << hidden << QByteArray() << QByteArray() << "proxy";
        QTest::addRow("log-in in an address of another scheme") << Variables{{"all_proxy", "ftp://alice:s3cret@host:21"}} << false << hidden << QByteArray() << QByteArray() << "proxy";
        QTest::addRow("log-in in an address where nothing listens") << Variables{{"http_proxy", "http://alice:s3cret@127.0.0.1:<closed>"}} << false << hidden << QByteArray() << QByteArray() << "connect";
        // Cut at the '#', the log-in reads as a host and a port: libcurl names both.
        QTest::addRow("log-in that reads as a host and port") << Variables{{"http_proxy", "http://127.0.0.1:<closed>#s3cret@host:3128"}} << false << hidden << QByteArray() << QByteArray() << "connect";
    }
    void proxy()
    {
        QFETCH(ProxyVariables, environment);
        QFETCH(bool, secure);
        QFETCH(QString, host);
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, requestLine);
        QFETCH(QString, failure);
        std::unique_ptr<LoopbackServer> tls;
        LoopbackServer& server = serverFor(secure, tls);
        server.setAnswer(kCheck, {.body = "9.9"});
        LoopbackProxy proxy;
        proxy.login = login;
        QUrl address(server.address() + QString::fromLatin1(kCheck));
        address.setHost(host);
        for (auto& [name, value] : environment) {
            if (value.contains("://"))
                value.replace("<closed>", QByteArray::number(QUrl(LoopbackServer::deadAddress()).port()));
            else
                value = value.endsWith('@') && value != "@" ? proxy.address(value.chopped(1)).toLatin1() : value.replace("@", proxy.address().toLatin1());
        }
        requestLine.replace("#", QByteArray::number(address.port()));

        HTTPSocket socket;
        QString reply;
        {
            const ProxyEnvironment variables(environment);
            reply = socket.Get(address.toString(), 10);
        }
        QCOMPARE(proxy.requestLines, requestLine.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{requestLine});
        // No piece of a log-in in the environment shows in the message.
        for (const auto& [name, value] : environment) {
            const qsizetype at = value.lastIndexOf('@');
            const qsizetype scheme = value.indexOf("://");
            const QByteArray login = at < 0 ? QByteArray() : value.mid(scheme < 0 || scheme > at ? 0 : scheme + 3, at - (scheme < 0 || scheme > at ? 0 : scheme + 3));
            for (const QByteArray& piece : QByteArray(login).replace('#', ':').split(':'))
                QVERIFY2(piece.size() < 3 || !socket.ErrorMessage().contains(QString::fromLatin1(piece)), qPrintable(socket.ErrorMessage()));
        }
        if (failure.isEmpty()) {
            QVERIFY2(socket.ErrorMessage().isEmpty(), qPrintable(socket.ErrorMessage()));
            QCOMPARE(reply, QString("9.9"));
            QCOMPARE(server.requests, QList<QByteArray>{kCheck});
            if (!login.isEmpty())
                QCOMPARE(proxy.credentials, QList<QByteArray>{"Basic " + login.toBase64()});
        } else {
            QCOMPARE(reply, QString());
            QVERIFY2(socket.ErrorMessage().contains(failure), qPrintable(socket.ErrorMessage()));
            QVERIFY(server.requests.isEmpty());
        }
    }

    // Cancel, or quitting the program, while the installer arrives stops the download and closes
    // the window, which goes once the waiting handler has unwound; nothing is opened or said, and
    // the Desktop keeps only what it had.
    void stopDuringDownload_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addRow("cancel") << false;
        QTest::addRow("quit") << true;
    }
    void stopDuringDownload()
    {
        QFETCH(bool, quit);
        QVERIFY(TestSupport::makeTree(gHome->desktopFolder(), {{"parvelle.dmg.gz", "old installer"}}));
        m_server->setAnswer(kInstaller, {.body = randomBytes(30000), .blockSize = 10000, .pauseMs = 10, .stopAfterBlocks = 1});
        QPointer<UpdatesWindow> window = offeredWindow();
        QVERIFY(window);
        QObject* row = m_row.get();
        m_server->onBlock = [row, window, quit](const QByteArray&, int) {
            QTimer::singleShot(50, row, [window, quit] {
                if (quit)
                    QCoreApplication::quit();
                else if (window)
                    QTest::mouseClick(window->CancelBtn, Qt::LeftButton);
            });
        };
        ModalCatcher messages;

        QCOMPARE(runInEventLoop([window] { QTest::mouseClick(window->OKBtn, Qt::LeftButton); }), int(quit ? Quit : Stayed));
        m_server->onBlock = {};

        QTRY_VERIFY(window.isNull());
        QTRY_COMPARE(m_server->closedByClient, 1);
        QVERIFY(messages.texts.isEmpty());
        QVERIFY(m_log.isEmpty());
        QCOMPARE(desktopEntries(), QStringList{"parvelle.dmg.gz"});
        QCOMPARE(desktopFile("parvelle.dmg.gz"), QByteArray("old installer"));
        // A new check builds a new window.
        m_server->setAnswer(kCheck, {.body = "1.2"});
        QVERIFY(UpdatesWindow::instance());
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--download-into") == 0)
        return downloadChild(argc, argv);
    // Only the proxies a test sets: one in the caller's environment must not carry the loopback
    // requests elsewhere.
    for (const char* name : kProxyVariables)
        qunsetenv(name);
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(argc, argv);
    // The loopback server's certificate is one this process trusts.
    HTTPSocket::setTrustedAuthorities(LoopbackCertificates::kTrustedCertificate);
    app.setQuitOnLastWindowClosed(false);
    UpdatesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UpdatesTest.moc"
