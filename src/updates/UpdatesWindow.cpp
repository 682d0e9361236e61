#include "updates/UpdatesWindow.h"

#include "BuildSettings.h"
#include "app/App.h"
#include "platform/FileIO.h"
#include "platform/Framework.h"
#include "updates/MyDownloadSocket.h"
#include "updates/Version.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

QPointer<UpdatesWindow> UpdatesWindow::s_instance;

namespace {
QString& server()
{
    static QString address = QString::fromUtf8(BuildSettings::UpdateServer);
    return address;
}

int gTimeoutSeconds = 60;
int gCheckDeadlineSeconds = 60;

const QString kCheckPath = QStringLiteral("/updates/updates.php?appcode=VQ");
const QString kInstallerPath = QStringLiteral("/demos/dl/parvelle.dmg.gz");

QString address(const QString& path)
{
    QString base = server();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}
} // namespace

// Keeps the window alive while a handler waits inside it: a close during the wait hides the
// window, and it is deleted once the last waiting handler has unwound.
class UpdatesWindow::Busy final {
public:
    explicit Busy(UpdatesWindow* window) : m_window(window) { ++window->m_busy; }
    ~Busy()
    {
        if (m_window && --m_window->m_busy == 0 && m_window->m_closed)
            m_window->deleteLater();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    // The window was closed or deleted while the handler waited.
    bool gone() const { return !m_window || m_window->m_closed; }

private:
    QPointer<UpdatesWindow> m_window;
};

UpdatesWindow* UpdatesWindow::instance()
{
    return implicitInstance(s_instance);
}

void UpdatesWindow::setServerAddress(const QString& address) { server() = address; }
QString UpdatesWindow::serverAddress() { return server(); }
void UpdatesWindow::setTimeoutSeconds(int seconds) { gTimeoutSeconds = seconds; }
int UpdatesWindow::timeoutSeconds() { return gTimeoutSeconds; }
void UpdatesWindow::setCheckDeadlineSeconds(int seconds) { gCheckDeadlineSeconds = seconds; }
int UpdatesWindow::checkDeadlineSeconds() { return gCheckDeadlineSeconds; }

UpdatesWindow::~UpdatesWindow()
{
    // A handler still waiting on a request must not wait for ever on a window that is gone.
    if (m_request)
        m_request->Disconnect();
}

void UpdatesWindow::build()
{
    Layout();
    CreateControls();
    StaticText1_Open();
    // Shown before the check, which waits for the server.
    show();
    Event_Open();
    // The window may be gone here: nothing may follow.
}

void UpdatesWindow::Layout()
{
    setWindowTitle(QStringLiteral("Check For Updates"));
    // A document window with a minimise box only: no close box, no zoom, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(302, 111);
}

void UpdatesWindow::CreateControls()
{
    // The layout is in pixels, and so is the text size it was drawn for.
    QFont font = this->font();
    font.setPixelSize(12);

    StaticText1 = new QLabel(QStringLiteral("Checking for updates to #kAppName..."), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(20, 14, 260, 20);
    StaticText1->setFont(font);
    StaticText1->setTextFormat(Qt::PlainText);   // the server's reply is shown as text, never as markup
    StaticText1->setWordWrap(false);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 46, 260, 12);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 0);   // busy
    ProgressBar1->setValue(0);

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(75, 70, 69, 20);
    CancelBtn->setFont(font);
    CancelBtn->setAutoDefault(false);
    CancelBtn->setVisible(false);
    connect(CancelBtn, &QPushButton::clicked, this, &UpdatesWindow::CancelBtn_Action);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(156, 70, 70, 20);
    OKBtn->setFont(font);
    OKBtn->setDefault(true);
    OKBtn->setVisible(false);
    connect(OKBtn, &QPushButton::clicked, this, &UpdatesWindow::OKBtn_Action);
}

void UpdatesWindow::StaticText1_Open()
{
    StaticText1->setText(StaticText1->text().replace(QStringLiteral("#kAppName"), QStringLiteral("Parvelle")));
}

void UpdatesWindow::Event_Open()
{
    const Busy busy(this);
    HTTPSocket socket;
    socket.setDeadlineSeconds(gCheckDeadlineSeconds);
    m_request = &socket;
    QString reply = socket.Get(address(kCheckPath), gTimeoutSeconds);
    if (busy.gone())
        return;
    m_request = nullptr;
    // Only a 200 carries a version; an error page, a piece of something or a cut-off answer is no answer.
    if (!socket.ErrorMessage().isEmpty() || socket.HTTPStatusCode() != 200)
        reply.clear();

    if (reply.isEmpty()) {
        close();
        return;
    }

    const App* app = App::instance();
    const QString running = QStringLiteral("%1.%2.%3").arg(app ? app->MajorVersion : BuildSettings::MajorVersion)
                                                      .arg(app ? app->MinorVersion : BuildSettings::MinorVersion)
                                                      .arg(app ? app->BugVersion : BuildSettings::BugVersion);
    const float current = RegGlobals::vers2num(running);
    const float latest = RegGlobals::vers2num(reply);

    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);

    if (current < latest) {
        OKBtn->setText(QStringLiteral("Download"));
        OKBtn->resize(100, OKBtn->height());
        CancelBtn->move(CancelBtn->x() - 15, CancelBtn->y());
        OKBtn->move(OKBtn->x() - 15, OKBtn->y());
        StaticText1->setText(QStringLiteral("Version ") + reply + QStringLiteral(" is available."));
        OKBtn->setVisible(true);
        CancelBtn->setVisible(true);
    } else {
        StaticText1->setText(QStringLiteral("No updates available."));
        OKBtn->setVisible(true);
    }
}

void UpdatesWindow::CancelBtn_Action()
{
    close();
}

void UpdatesWindow::OKBtn_Action()
{
    if (OKBtn->text().compare(QStringLiteral("OK"), Qt::CaseInsensitive) == 0) {
        close();
        return;
    }

    const Busy busy(this);
    OKBtn->setEnabled(false);

    const QString url = address(kInstallerPath);
    const QString name = url.section(QLatin1Char('/'), -1);
    const FolderItem desktop = SpecialFolder::Desktop();
    const FolderItem target = desktop.Child(name);
    if (target.isNil()) {
        // No item can be made there: the download stops, and nothing is made in the folder's place.
        const QString why = desktop.Exists() ? QStringLiteral("it is not a folder") : QStringLiteral("it does not exist");
        downloadFailed(FileIO::describe(QStringLiteral("Cannot save %1 in the Desktop folder").arg(name), desktop.NativePath(), why));
        return;
    }

    MyDownloadSocket socket;
    m_request = &socket;
    QEventLoop wait;
    connect(&socket, &HTTPSocket::DownloadComplete, &wait, &QEventLoop::quit);
    connect(&socket, &HTTPSocket::Error, &wait, &QEventLoop::quit);
    socket.Get(url, target, gTimeoutSeconds);
    if (!socket.Done)
        wait.exec();
    if (!socket.Done || busy.gone()) {
        // Cancelled, or the application is leaving: the partial file goes with the download.
        socket.Disconnect();
        return;
    }
    m_request = nullptr;
    if (!socket.Failure.isEmpty()) {
        downloadFailed(socket.Failure);
        return;
    }

    ProgressBar1->setRange(0, 0);

    // The installer is in place; what follows needs the window no more, so a close now only
    // closes it.
    const QStringList opened{name, name.endsWith(QStringLiteral(".gz")) ? name.chopped(3) : name};
    for (const QString& each : opened) {
        const FolderItem item = desktop.Child(each);
        if (!item.isNil())
            Framework::Launch(item);
        Framework::Delay(5.0);
    }
    Framework::MsgBox(QStringLiteral("The latest installer has been downloaded to your desktop!"),
                      busy.gone() ? nullptr : this);
    QCoreApplication::quit();
}

void UpdatesWindow::downloadFailed(const QString& reason)
{
    Framework::MsgBox(QStringLiteral("The latest installer could not be downloaded.\n\n") + reason, this);
}

void UpdatesWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_closed = true;
    if (s_instance == this)
        s_instance = nullptr;   // the next "Check for Updates" builds a new window
    if (m_busy > 0) {
        // A handler is waiting inside this window: it deletes the window when it unwinds.
        setAttribute(Qt::WA_DeleteOnClose, false);
        if (m_request)
            m_request->Disconnect();
    }
}

void UpdatesWindow::keyPressEvent(QKeyEvent* event)
{
    // Return presses the default button, as in a dialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !OKBtn->isHidden() && OKBtn->isEnabled()) {
        OKBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
