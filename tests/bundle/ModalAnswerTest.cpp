#include "common/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <vector>

// The modal-window helpers that every window test relies on: a test whose modal window is not
// answered as it expects must fail in seconds, naming the window, never hang. Each case runs in a
// child process of this program, since it fails on purpose; a helper that left the window open
// would hang the child, which this test then kills and fails.

namespace {

// Prints what a window's exec() gave once it returned.
void execAndReport(QDialog& window)
{
    std::printf("exec gave %d\n", window.exec());
    std::fflush(stdout);
}

void execOddDialog()
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Odd one"));
    dialog.setObjectName(QStringLiteral("oddDialog"));
    execAndReport(dialog);
}

// The child's cases.
class Answered final : public QObject {
    Q_OBJECT

private slots:
    void failingCheck()
    {
        TestSupport::answerModal([](QWidget* modal) { QVERIFY2(modal == nullptr, "the answer's own check fails"); });
        QMessageBox box;
        box.setText(QStringLiteral("waiting"));
        execAndReport(box);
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
        execAndReport(box);
    }

    void dialogForMessageBox()
    {
        TestSupport::acceptNextMessageBox();
        execOddDialog();
    }

    // The answer looks only for another kind of window and so does nothing with this one.
    void answerLeavesItOpen()
    {
        TestSupport::answerModal([](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->accept();
        });
        execOddDialog();
    }

    void noWindowShows()
    {
        QWidget main;
        main.setWindowTitle(QStringLiteral("Main"));
        main.setObjectName(QStringLiteral("mainWindow"));
        main.show();
        main.activateWindow();
        TestSupport::answerModal([](QWidget* modal) { modal->close(); }, 300);
        // Ends once the helper has given up and failed this test.
        QTRY_VERIFY_WITH_TIMEOUT(QTest::currentTestFailed(), 10000);
    }

    // An answer armed here that sees no window must not answer the next test's.
    void armedAndUnused()
    {
        TestSupport::answerModal([](QWidget* modal) {
            std::printf("the stale answer ran\n");
            std::fflush(stdout);
            modal->close();
        });
    }
    void nextTestsWindow()
    {
        QMessageBox box;
        box.setText(QStringLiteral("the next test's own"));
        execAndReport(box);
    }
};

struct Case {
    QStringList functions;
    int exitCode;
    QStringList output;
    QStringList absent;
};

} // namespace

Q_DECLARE_METATYPE(Case)

class ModalAnswerTest final : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<Case>("expected");
        const QString odd = QStringLiteral("QDialog \"Odd one\" (object name \"oddDialog\")");
        QTest::addRow("failing check closes the window")
            << Case{{"failingCheck"}, 1, {"the answer's own check fails", "exec gave 0"}, {}};
        QTest::addRow("passing answer keeps its own close") << Case{{"deferredAnswer"}, 0, {"exec gave 1"}, {}};
        QTest::addRow("another window than a message box")
            << Case{{"dialogForMessageBox"}, 1, {odd, "a message box was expected", "exec gave 0"}, {}};
        QTest::addRow("answer leaves its window open")
            << Case{{"answerLeavesItOpen"}, 1, {odd, "the answer left it open", "exec gave 0"}, {}};
        QTest::addRow("no modal window within the time-out")
            << Case{{"noWindowShows"}, 1, {"no modal window showed within 300 ms",
                                           "QWidget \"Main\" (object name \"mainWindow\")"}, {}};
        QTest::addRow("answer outlives its test")
            << Case{{"armedAndUnused", "nextTestsWindow"}, 1,
                    {"FAIL!  : Answered::nextTestsWindow()", "armed in armedAndUnused saw no modal window", "exec gave"},
                    {"the stale answer ran"}};
    }
    void answers()
    {
        QFETCH(Case, expected);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + expected.functions);
        const bool finished = child.waitForFinished(30000);
        const qint64 took = clock.elapsed();
        if (!finished) {
            child.kill();
            child.waitForFinished(5000);
        }
        const QString text = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(finished, qPrintable(QStringLiteral("the child hung:\n") + text));
        // Seconds, not the run's time-out.
        QVERIFY2(took < 20000, qPrintable(QStringLiteral("the child took %1 ms:\n%2").arg(took).arg(text)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == expected.exitCode, qPrintable(text));
        for (const QString& line : expected.output)
            QVERIFY2(text.contains(line), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(line, text)));
        for (const QString& line : expected.absent)
            QVERIFY2(!text.contains(line), qPrintable(text));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        Answered answered;
        std::vector<char*> arguments{argv[0]};
        arguments.insert(arguments.end(), argv + 2, argv + argc);
        return QTest::qExec(&answered, int(arguments.size()), arguments.data());
    }
    ModalAnswerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ModalAnswerTest.moc"
