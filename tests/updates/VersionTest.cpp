/*
 * Checks RegGlobals::vers2num, which turns a version string into a float, with data-driven Qt
 * tests. Each _data slot lists rows that QTest feeds one at a time to the slot of the same name.
 * vers2num compares each result with an expected float. ordering compares the running and offered
 * versions through those floats with <.
 */
#include "updates/Version.h"

#include <QTest>

class VersionTest final : public QObject {
    Q_OBJECT
private slots:
    // Each part after the first becomes three digits (more when it has more); the result is
    // read as a decimal number and kept in single precision.
    void vers2num_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<float>("number");
        // "1.2.3" becomes 1, then 002 and 003, read as 1.002003.
        QTest::addRow("three parts") << "1.2.3" << float(1.002003);
        QTest::addRow("one part") << "2" << float(2.0);
        QTest::addRow("two digits") << "1.10" << float(1.010);
        QTest::addRow("one digit") << "1.9" << float(1.009);
        QTest::addRow("trailing zero part") << "1.2.0" << float(1.002000);
        // With four digits the part is kept as written, so this reads as 1.1000, which equals 1.1.
        QTest::addRow("four digits") << "1.1000" << float(1.1000);
        QTest::addRow("leading zeros") << "1.007" << float(1.007);
        QTest::addRow("four parts") << "1.2.3.4" << float(1.002003004);
        QTest::addRow("line end after a part") << "1.3\n" << float(1.003);
        // Letters end a part's digits, so "2b4" gives 2 and "5rc1" gives 5.
        QTest::addRow("letters after a part") << "1.2b4.5rc1" << float(1.002005);
        // A part with no leading digits adds 000, which keeps the 3 in the next place.
        QTest::addRow("part without a number") << "1.x.3" << float(1.000003);
        QTest::addRow("empty part") << "1..3" << float(1.000003);
        QTest::addRow("line end after the only part") << "3\n" << float(3.0);
        QTest::addRow("empty") << "" << float(0.0);
        QTest::addRow("no number") << "version" << float(0.0);
    }
    void vers2num()
    {
        QFETCH(QString, version);
        QFETCH(float, number);
        const float got = RegGlobals::vers2num(version);
        // The comparison is exact. Nine significant digits in the message are enough to tell any
        // two different floats apart.
        QVERIFY2(got == number, qPrintable(QString::number(got, 'g', 9) + " != " + QString::number(number, 'g', 9)));
    }

    // The comparison the update check makes: is the second version newer than the first?
    void ordering_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::addRow("same, shorter text") << "1.2.0" << "1.2" << false;
        QTest::addRow("10 after 3") << "1.2.3" << "1.2.10" << true;
        QTest::addRow("10 after 9") << "1.9.0" << "1.10" << true;
        // 1.1000 reads as 1.1, which is below 1.999, so the offered version does not count as
        // newer.
        QTest::addRow("1000 sorts before 999") << "1.999" << "1.1000" << false;
        QTest::addRow("999 after 1000") << "1.1000" << "1.999" << true;
        // In single precision, 1.002003004 rounds to the same float as 1.002003, so the two
        // compare equal.
        QTest::addRow("fourth part lost in single precision") << "1.2.3" << "1.2.3.4" << false;
        QTest::addRow("older offered") << "2.0.0" << "1.9.9" << false;
        QTest::addRow("major step") << "1.9.9" << "2" << true;
    }
    void ordering()
    {
        QFETCH(QString, running);
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        QCOMPARE(RegGlobals::vers2num(running) < RegGlobals::vers2num(offered), newer);
    }
};

// No application object is created, so the tested function must work without one.
QTEST_APPLESS_MAIN(VersionTest)
#include "VersionTest.moc"
