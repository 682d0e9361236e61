#pragma once

#include "updates/HTTPSocket.h"

// The installer download: Done tells the waiting handler that the download has ended.
class MyDownloadSocket final : public HTTPSocket {
    Q_OBJECT
public:
    explicit MyDownloadSocket(QObject* parent = nullptr);

    void Event_DownloadComplete(const QString& url, int httpStatus, const HTTPHeaders& headers, const FolderItem& file);
    void Event_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray& newData);
    // A failed download ends the wait too; Failure says what failed.
    void Event_Error(const QString& message);

    bool Done = false;
    QString Failure;
};
