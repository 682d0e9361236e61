#pragma once

#include <QPointer>
#include <QWidget>

class HTTPSocket;
class QLabel;
class QProgressBar;
class QPushButton;

// The Check for Updates window: asks the update server for the latest version as it opens, says
// whether there is an update, and downloads the installer to the Desktop.
class UpdatesWindow final : public QWidget {
    Q_OBJECT
public:
    static UpdatesWindow* instance();
    void build();

    // The update server: scheme, host and any port. Tests point it at their own server.
    static void setServerAddress(const QString& address);
    static QString serverAddress();
    // Seconds in which nothing new arrives before a request gives up.
    static void setTimeoutSeconds(int seconds);
    static int timeoutSeconds();
    // Seconds from the request within which the check's whole answer must have arrived.
    static void setCheckDeadlineSeconds(int seconds);
    static int checkDeadlineSeconds();

    void StaticText1_Open();
    void CancelBtn_Action();
    void OKBtn_Action();
    void Event_Open();

    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* OKBtn = nullptr;

    ~UpdatesWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Busy;
    void Layout();
    void CreateControls();
    void downloadFailed(const QString& reason);

    QPointer<HTTPSocket> m_request;   // the request a handler is waiting on
    int m_busy = 0;                   // handlers waiting inside this window
    bool m_closed = false;

    static QPointer<UpdatesWindow> s_instance;
};
