/*
 * Turns the download's signals into state that a waiting handler can poll: completion or an error
 * sets Done, an error also keeps its message in Failure, and each block of progress clears Done.
 */
#include "updates/MyDownloadSocket.h"

MyDownloadSocket::MyDownloadSocket(QObject* parent)
    : HTTPSocket(parent)
{
    // These connections are made in the constructor, so the flags track every request this socket
    // makes.
    connect(this, &HTTPSocket::DownloadComplete, this, &MyDownloadSocket::Event_DownloadComplete);
    connect(this, &HTTPSocket::ReceiveProgress, this, &MyDownloadSocket::Event_ReceiveProgress);
    connect(this, &HTTPSocket::Error, this, &MyDownloadSocket::Event_Error);
}

void MyDownloadSocket::Event_DownloadComplete(const QString&, int, const HTTPHeaders&, const FolderItem&)
{
    Done = true;
}

void MyDownloadSocket::Event_ReceiveProgress(qint64, qint64, const QByteArray&)
{
    Done = false;
}

void MyDownloadSocket::Event_Error(const QString& message)
{
    Failure = message;
    Done = true;
}
