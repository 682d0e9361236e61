// Reading a response from its connection's bytes: where the body ends, whatever way the bytes are
// split as they arrive.

#include "updates/HTTPResponse.h"

#include <QTest>

namespace {

struct Outcome {
    int status = 0;
    QByteArray body;
    bool complete = false;        // before the connection ends
    bool wholeAtClose = false;    // what the end of the connection makes of it
    QString error;
    bool operator==(const Outcome&) const = default;
};

// Feeds the bytes in pieces of the given size, as a connection may deliver them, then ends the
// connection.
Outcome read(const QByteArray& bytes, qsizetype piece)
{
    HTTPResponse response;
    Outcome outcome;
    qsizetype at = 0;
    while (at < bytes.size()) {
        QByteArrayView rest = QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at));
        while (!rest.isEmpty()) {
            const qsizetype used = response.feed(rest, [&](QByteArrayView data) {
                outcome.body += data;
                return true;
            });
            if (used <= 0) {
                outcome.error = used < 0 ? response.error() : QStringLiteral("took nothing");
                return outcome;
            }
            rest = rest.sliced(used);
        }
        at += piece;
    }
    outcome.status = response.status();
    outcome.complete = response.complete();
    outcome.wholeAtClose = response.closed();
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

namespace QTest {
template <>
char* toString(const Outcome& o)
{
    return qstrdup(QStringLiteral("status %1, body \"%2\", complete %3, whole at close %4, error \"%5\"")
                       .arg(o.status).arg(QString::fromLatin1(o.body.toPercentEncoding(" ")))
                       .arg(o.complete).arg(o.wholeAtClose).arg(o.error).toUtf8().constData());
}
} // namespace QTest

class HTTPResponseTest final : public QObject {
    Q_OBJECT
private slots:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Outcome>("expected");
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";

        QTest::addRow("length") << ok + "Content-Length: 5\r\n\r\nhello" << Outcome{200, "hello", true, true, {}};
        QTest::addRow("length, bytes after it ignored") << ok + "Content-Length: 2\r\n\r\nhello" << Outcome{200, "he", true, true, {}};
        QTest::addRow("length, cut short") << ok + "Content-Length: 9\r\n\r\nhello" << Outcome{200, "hello", false, false, {}};
        QTest::addRow("length 0") << ok + "Content-Length: 0\r\n\r\n" << Outcome{200, "", true, true, {}};
        QTest::addRow("length given twice alike") << ok + "Content-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello" << Outcome{200, "hello", true, true, {}};
        QTest::addRow("lengths that differ") << ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello"
                                             << Outcome{0, "", false, false, "the server's answer gives no usable Content-Length"};
        QTest::addRow("length not a number") << ok + "Content-Length: -5\r\n\r\nhello"
                                             << Outcome{0, "", false, false, "the server's answer gives no usable Content-Length"};
        QTest::addRow("no length: the close ends it") << ok + "\r\nhello" << Outcome{200, "hello", false, true, {}};

        QTest::addRow("chunked") << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n"
                                 << Outcome{200, "hello!", true, true, {}};
        QTest::addRow("chunked, trailer fields") << ok + "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n"
                                                 << Outcome{200, "0123456789", true, true, {}};
        QTest::addRow("chunked, LF line ends") << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n")
                                               << Outcome{200, "abc", true, true, {}};
        QTest::addRow("chunked wins over a length") << ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                                                    << Outcome{200, "abc", true, true, {}};
        QTest::addRow("chunked, no last chunk") << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n" << Outcome{200, "abc", false, false, {}};
        QTest::addRow("chunked, cut inside a chunk") << ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc" << Outcome{200, "abc", false, false, {}};
        QTest::addRow("chunked, trailer unfinished") << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" << Outcome{200, "abc", false, false, {}};
        QTest::addRow("chunk longer than its size") << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"
                                                    << Outcome{0, "ab", false, false, "a chunk of the server's answer is longer than its size"};
        QTest::addRow("chunk size not hex") << ok + "Transfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n0\r\n\r\n"
                                            << Outcome{0, "", false, false, "the server's answer has a malformed chunk size"};
        QTest::addRow("other coding: the close ends it") << ok + "Transfer-Encoding: gzip\r\n\r\nabc" << Outcome{200, "abc", false, true, {}};

        QTest::addRow("interim answer first") << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi" << Outcome{200, "hi", true, true, {}};
        QTest::addRow("no body for 204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << Outcome{204, "", true, true, {}};
        QTest::addRow("header unfinished") << ok + "Content-Length: 2\r\n" << Outcome{0, "", false, false, {}};
        QTest::addRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << Outcome{0, "", false, false, "the server's answer is not HTTP"};
        QTest::addRow("header too long") << ok + "X: " + QByteArray(HTTPResponse::MaxHeadBytes, 'x') + "\r\n\r\n"
                                         << Outcome{0, "", false, false, "the answer's header is longer than 64 KiB"};
    }
    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Outcome, expected);
        QCOMPARE(read(bytes, bytes.size()), expected);
        QCOMPARE(read(bytes, 1), expected);
        QCOMPARE(read(bytes, 7), expected);
    }

    // The header's fields as sent, and the reason phrase.
    void header()
    {
        HTTPResponse response;
        const QByteArray bytes = "HTTP/1.0 404 Not  Found\r\nLocation: /a\r\nX-Long: one\r\n  two\r\nno colon\r\ncontent-length: 0\r\n\r\n";
        QCOMPARE(response.feed(bytes, [](QByteArrayView) { return true; }), bytes.size());
        QCOMPARE(response.status(), 404);
        QCOMPARE(response.reason(), QByteArray("Not  Found"));
        QCOMPARE(response.header("LOCATION"), QByteArray("/a"));
        QCOMPARE(response.header("x-long"), QByteArray("one two"));
        QCOMPARE(response.headers().size(), 3);
        QVERIFY(response.complete());
    }
};

QTEST_APPLESS_MAIN(HTTPResponseTest)
#include "HTTPResponseTest.moc"
