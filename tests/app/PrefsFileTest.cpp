#include "app/FileTypes.h"
#include "app/OrluGlobals.h"
#include "app/RegGlobals.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>


using namespace OrluGlobals;

namespace {
QByteArray field(const QByteArray& text)
{
    return QByteArray(1, char(text.size())) + text;
}

QByteArray longField(const QByteArray& text, qint32 claimed)
{
    QByteArray n(4, '\0');
    n[0] = char((claimed >> 24) & 0xff);
    n[1] = char((claimed >> 16) & 0xff);
    n[2] = char((claimed >> 8) & 0xff);
    n[3] = char(claimed & 0xff);
    return n + text;
}

void clearSettings()
{
    gAuthorName.clear();
    gDWVer.clear();
    ServerModel.clear();
    gLicense.clear();
}
} // namespace

class PrefsFileTest final : public QObject {
    Q_OBJECT
private:
    QString prefPath() const { return RegGlobals::getPrefFile().path(); }
    void writePrefs(const QByteArray& bytes)
    {
        QFile file(prefPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray readPrefs()
    {
        QFile file(prefPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        clearSettings();
        QFile::remove(prefPath());
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no dot") << "abc" << "abcpref";
        QTest::addRow("one dot") << "abc.def" << "abc.pref";
        QTest::addRow("two dots") << "a.b.c" << "a.b.pref";
    }
    void fileName()
    {
        QFETCH(QString, executable);
        QFETCH(QString, expected);
        QCOMPARE(RegGlobals::prefFileName(executable), expected);
    }

    void prefsFileLivesInPreferencesFolder()
    {
        const FolderItem file = RegGlobals::getPrefFile();
        QCOMPARE(file.Parent(), SpecialFolder::Preferences());
        QCOMPARE(file.Name(), QCoreApplication::applicationName().isEmpty() ? file.Name() : file.Name());
        QVERIFY(file.Name().endsWith("pref"));
    }

    // A file written by hand from the layout loads, and a save gives exactly those bytes back.
    void roundTripByteForByte()
    {
        const QByteArray licence = "Licensed under\r\nthe terms: caf\xc3\xa9 \xc3\xa0 la carte";
        const QByteArray bytes = field("John Smith") + field("Dreamweaver 8") + field("PHP_MySQL")
            + longField(licence, licence.size());
        writePrefs(bytes);
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("John Smith"));
        QCOMPARE(gDWVer, QString("Dreamweaver 8"));
        QCOMPARE(ServerModel, QString("PHP_MySQL"));
        QCOMPARE(gLicense, QString::fromUtf8(licence));
        QFile::remove(prefPath());
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), bytes);
        const FolderItem file = RegGlobals::getPrefFile();
        QCOMPARE(file.MacType(), QByteArray("TEXT"));
        QCOMPARE(file.MacCreator(), QByteArray("R*ch"));
    }

    void emptyLicenceAndEmptyServerModel()
    {
        gAuthorName = "A";
        gDWVer = "Dreamweaver 8";
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), field("A") + field("Dreamweaver 8") + field("") + QByteArray(4, '\0'));
        clearSettings();
        gLicense = "stale";
        RegGlobals::readprefs();
        QCOMPARE(gLicense, QString());
        QCOMPARE(ServerModel, QString());
    }

    // A file that ends after the third field keeps the licence in memory; the next save writes all four.
    void threeFieldFile()
    {
        writePrefs(field("A") + field("B") + field("C"));
        gLicense = "kept";
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("A"));
        QCOMPARE(ServerModel, QString("C"));
        QCOMPARE(gLicense, QString("kept"));
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), field("A") + field("B") + field("C") + longField("kept", 4));
    }

    void savingTwiceKeepsTheLast()
    {
        gAuthorName = "first";
        RegGlobals::saveprefs();
        gAuthorName = "second";
        RegGlobals::saveprefs();
        clearSettings();
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("second"));
    }

    // Over 255 bytes a field is cut at a character boundary; the file stays readable.
    void longTextsAreCutAtCharacterBoundary()
    {
        gAuthorName = QString(200, QChar(u'é'));     // 400 bytes of UTF-8
        gDWVer = "Dreamweaver 8";
        gLicense = QString(1000, QChar(u'x'));
        RegGlobals::saveprefs();
        clearSettings();
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString(127, QChar(u'é')));
        QCOMPARE(gDWVer, QString("Dreamweaver 8"));
        QCOMPARE(gLicense.size(), 1000);
    }

    void hostileFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("licence");
        QTest::addRow("empty file") << QByteArray() << "" << "";
        QTest::addRow("field past the end") << QByteArray("\x20" "abc") << "abc" << "";
        QTest::addRow("negative N") << field("A") + field("B") + field("C") + longField("zz", -5) << "A" << "";
        QTest::addRow("huge N") << field("A") + field("B") + field("C") + longField("tail", 0x7fffffff) << "A" << "tail";
        QTest::addRow("N cut short") << field("A") + field("B") + field("C") + QByteArray("\x00\x00", 2) << "A" << "";
        QTest::addRow("invalid UTF-8") << field("\xff\xfe") + field("B") + field("C") << QString::fromUtf8("\xff\xfe") << "";
    }
    void hostileFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, author);
        QFETCH(QString, licence);
        writePrefs(bytes);
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, author);
        QCOMPARE(gLicense, licence);
    }

    void missingOrUnreadableFileKeepsSettings()
    {
        gAuthorName = "in memory";
        RegGlobals::readprefs();   // no file
        QCOMPARE(gAuthorName, QString("in memory"));
        QDir().mkdir(prefPath());  // a folder where the file should be
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("in memory"));
        RegGlobals::saveprefs();   // cannot replace a folder: nothing lost, no crash
        QVERIFY(QFileInfo(prefPath()).isDir());
        QDir().rmdir(prefPath());
    }

    // A save that fails leaves the previous file whole. A file-size limit makes the write fail
    // for root as well.
    void failedSaveKeepsOldFile()
    {
        gAuthorName = "old";
        RegGlobals::saveprefs();
        const QByteArray before = readPrefs();
        QVERIFY(!before.isEmpty());
        gAuthorName = "new";
        gLicense = QString(4096, QChar(u'x'));
        {
            const TestSupport::FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            RegGlobals::saveprefs();
        }
        QCOMPARE(readPrefs(), before);
        const QStringList leftovers = QDir(SpecialFolder::Preferences().path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{RegGlobals::getPrefFile().Name()});
    }
};

int main(int argc, char** argv)
{
    TestSupport::TemporaryHome home;
    QCoreApplication app(argc, argv);
    FileTypes::Initialize();
    PrefsFileTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "PrefsFileTest.moc"
