#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
namespace FileIO { class Writer; }

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// The HTTP client: a GET that waits for the whole response while the event loop keeps running,
// and a GET that streams the response into a file. Either gives up after a number of seconds in
// which nothing new arrives, and, when a deadline is set, when the whole response has not arrived
// that many seconds after the request.
class HTTPSocket : public QObject {
    Q_OBJECT
public:
    explicit HTTPSocket(QObject* parent = nullptr);
    ~HTTPSocket() override;

    // The longest body the waiting GET takes: it holds the body in memory. A longer one, whether
    // announced or streaming in, stops the transfer at once and fails the request.
    static constexpr qint64 MaxReplyBytes = 64 * 1024;

    // Returns when the response has ended, failed or stayed silent for timeoutSeconds: the body
    // received as text (UTF-8 when valid, else Latin-1), "" when nothing was or it was too long.
    // HTTPStatusCode and ErrorMessage tell how it ended.
    QString Get(const QString& address, int timeoutSeconds);

    // Starts a download into file and returns at once. ReceiveProgress follows each block, then
    // either DownloadComplete or Error, once. The body goes to a new hidden file beside file and
    // takes file's name only when it is complete and the status a success. Whatever stands at
    // the name (a file, a link, a pipe) is replaced then, never written through, and left alone
    // when the download fails.
    void Get(const QString& address, const FolderItem& file, int timeoutSeconds);

    // Seconds from the request within which the whole response must arrive; 0, the default: no
    // limit. Applies to the requests started after it is set.
    void setDeadlineSeconds(int seconds) { m_deadlineSeconds = seconds; }

    // Stops the request under way; a download then ends with Error.
    void Disconnect();
    bool IsConnected() const { return !m_reply.isNull(); }

    int HTTPStatusCode() const { return m_status; }      // of the last response; 0 when none came
    QString ErrorMessage() const { return m_error; }      // why the last request failed; "" when it did not

signals:
    void ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray& newData);
    void DownloadComplete(const QString& url, int httpStatus, const HTTPHeaders& headers, const FolderItem& file);
    void Error(const QString& message);

private:
    void start(const QString& address, int timeoutSeconds);
    void headerArrived();
    void dataArrived();
    void replyFinished();
    void fail(const QString& message);
    void tooLong();
    QString describe(const QString& what) const;

    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    int m_timeoutSeconds = 0;
    QTimer m_deadline;
    int m_deadlineSeconds = 0;
    QString m_address;
    int m_status = 0;
    QString m_error;

    QByteArray m_body;                   // the waiting GET's response
    std::unique_ptr<FileIO::Writer> m_save;   // the download's new file while it runs
    FolderItem m_file;
    qint64 m_received = 0;
};
