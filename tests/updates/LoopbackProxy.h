#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A forward proxy on 127.0.0.1 for the update tests. An absolute-form request is passed on with
// its target made origin-form; CONNECT opens a tunnel. Every host it is asked for is 127.0.0.1
// (the port kept), so a made-up host name can be reached through it and nowhere else. With a
// log-in set, a request that does not carry it is answered 407.
class LoopbackProxy final : public QObject {
    Q_OBJECT
public:
    LoopbackProxy();
    QString address() const;                  // http://127.0.0.1:<port>
    QString address(const QByteArray& userAndPassword) const;   // the same with a log-in in it

    QByteArray login;                          // "user:password" required of every request; none when empty
    QList<QByteArray> requestLines;            // the first line of each request, in order
    QList<QByteArray> credentials;             // the Proxy-Authorization value of each request ("" for none)

private:
    void accept();
    void read(QTcpSocket* client);
    void tunnel(QTcpSocket* client, quint16 port, const QByteArray& first);

    QTcpServer m_server;
};
