#include "common/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

// The modal-window helper that every window test relies on: a check that fails inside its answer
// must fail the test at once. Each case runs in a child process of this program, since it fails
// on purpose; a helper that left the window open would hang the child and fail this test by the
// run's time-out.

namespace {

// The child's cases. Each prints what the window's exec() gave once it returned.
class Answered final : public QObject {
    Q_OBJECT

private slots:
    void failingCheck()
    {
        TestSupport::answerModal([](QWidget* modal) { QVERIFY2(modal == nullptr, "the answer's own check fails"); });
        QMessageBox box;
        box.setText(QStringLiteral("waiting"));
        std::printf("exec gave %d\n", box.exec());
        std::fflush(stdout);
    }

    // A passing answer that closes its window a moment later is left to do so.
    void deferredAnswer()
    {
        TestSupport::answerModal([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QTimer::singleShot(0, box, [box] { box->accept(); });
        });
        QMessageBox box;
        box.setText(QStringLiteral("waiting"));
        std::printf("exec gave %d\n", box.exec());
        std::fflush(stdout);
    }
};

} // namespace

class ModalAnswerTest final : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("output");
        QTest::addRow("failing check closes the window") << "failingCheck" << 1
                                                         << QStringList{"the answer's own check fails", "exec gave 0"};
        QTest::addRow("passing answer keeps its own close") << "deferredAnswer" << 0 << QStringList{"exec gave 1"};
    }
    void answers()
    {
        QFETCH(QString, function);
        QFETCH(int, exitCode);
        QFETCH(QStringList, output);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), function});
        QVERIFY(child.waitForFinished(-1));
        const QString text = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == exitCode, qPrintable(text));
        for (const QString& line : output)
            QVERIFY2(text.contains(line), qPrintable(text));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        Answered answered;
        const char* arguments[] = {argv[0], argv[2]};
        return QTest::qExec(&answered, 2, const_cast<char**>(arguments));
    }
    ModalAnswerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ModalAnswerTest.moc"
