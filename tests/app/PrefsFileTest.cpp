/*
 * Checks the preferences file that RegGlobals::readprefs loads four globals from and
 * RegGlobals::saveprefs writes them back to. The layout is three fields of one length byte
 * followed by that many bytes (author, version, server model), then the licence as a four-byte
 * big-endian length and its bytes. field and longField build these parts by hand, so a test can
 * write any file, broken ones included. The globals and the file outlast each test, so init clears
 * both first; each test then writes or saves, reads back, and compares the globals or the exact
 * bytes.
 */
#include "app/FileTypes.h"
#include "app/OrluGlobals.h"
#include "app/RegGlobals.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>


using namespace OrluGlobals;

namespace {
// The length takes one byte, so a text over 255 bytes would wrap; every caller keeps to 255.
// field("A") gives a byte of 1 followed by A.
QByteArray field(const QByteArray& text)
{
    return QByteArray(1, char(text.size())) + text;
}

// The length is written high byte first from claimed, not from the text, so a test can state a
// length the bytes do not have: 5 gives 00 00 00 05, and -5 gives ff ff ff fb.
QByteArray longField(const QByteArray& text, qint32 claimed)
{
    QByteArray n(4, '\0');
    n[0] = char((claimed >> 24) & 0xff);
    n[1] = char((claimed >> 16) & 0xff);
    n[2] = char((claimed >> 8) & 0xff);
    n[3] = char(claimed & 0xff);
    return n + text;
}

// Resets every global that readprefs can set, so a later check sees only what the file gave.
void clearSettings()
{
    gAuthorName.clear();
    gDWVer.clear();
    ServerModel.clear();
    gLicense.clear();
}
} // namespace

namespace {
// A missing or unreadable file gives the same empty array as an empty file.
QByteArray readFileAt(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class PrefsFileTest final : public QObject {
    Q_OBJECT
private:
    QString prefPath() const { return RegGlobals::getPrefFile().path(); }
    // Writes the bytes as they are over the preferences file, without going through saveprefs.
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
    // Without this step, the globals and the file from the previous test would leak into the next
    // one.
    void init()
    {
        clearSettings();
        QFile::remove(prefPath());
    }

    // The text after the last dot becomes pref and the dot stays, while a name without a dot gets
    // pref appended, so a.b.c gives a.b.pref.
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
        // This test program's own name has no dot, so "pref" follows it whole.
        const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(!executable.isEmpty() && !executable.contains('.'));
        QCOMPARE(file.Name(), executable + "pref");
    }

    // A file written by hand from the layout loads, and a save gives exactly those bytes back.
    void roundTripByteForByte()
    {
        // The licence holds CR LF and multi-byte UTF-8, and its length counts bytes, not
        // characters.
        const QByteArray licence = "Licensed under\r\nthe terms: caf\xc3\xa9 \xc3\xa0 la carte";
        const QByteArray bytes = field("John Smith") + field("Dreamweaver 8") + field("PHP_MySQL")
            + longField(licence, licence.size());
        writePrefs(bytes);
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("John Smith"));
        QCOMPARE(gDWVer, QString("Dreamweaver 8"));
        QCOMPARE(ServerModel, QByteArray("PHP_MySQL"));
        QCOMPARE(gLicense, QString::fromUtf8(licence));
        QFile::remove(prefPath());
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), bytes);
        // A save also sets the file's type and creator codes.
        const FolderItem file = RegGlobals::getPrefFile();
        QCOMPARE(file.MacType(), QByteArray("TEXT"));
        QCOMPARE(file.MacCreator(), QByteArray("R*ch"));
    }

    // An empty server model is saved as a zero length byte and an empty licence as four zero
    // bytes. Reading an N of 0 then clears a licence left in memory, unlike a file that stops
    // after three fields.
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
        QCOMPARE(ServerModel, QByteArray());
    }

    // A file that ends after the third field keeps the licence in memory; the next save writes all four.
    void threeFieldFile()
    {
        writePrefs(field("A") + field("B") + field("C"));
        gLicense = "kept";
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("A"));
        QCOMPARE(ServerModel, QByteArray("C"));
        QCOMPARE(gLicense, QString("kept"));
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), field("A") + field("B") + field("C") + longField("kept", 4));
    }

    // A file loads whatever bytes its texts hold; a text shows as UTF-8 when it is valid UTF-8,
    // else as Latin-1. Loaded and saved with nothing changed, a file comes back byte for byte.
    void loadedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("licence");
        QTest::addColumn<bool>("savedBack");   // saved unchanged, the same bytes come back
        const QByteArray latin1Licence = "Licence \xe0 la carte\r\nfor Jos\xe9";
        QTest::addRow("Latin-1 in every field")
            << field("Jos\xe9 Smith") + field("Dreamweaver 8 \xe9") + field("PHP_\xe9") + longField(latin1Licence, latin1Licence.size())
            << QString::fromLatin1("Jos\xe9 Smith") << QString::fromLatin1(latin1Licence) << true;
        const QByteArray macRoman = "\x8e\x8f\xa5";    // Mac Roman letters: not UTF-8
        QTest::addRow("Mac Roman")
            << field(macRoman) + field("Dreamweaver 8") + field(macRoman) + longField(macRoman, 3)
            << QString::fromLatin1(macRoman) << QString::fromLatin1(macRoman) << true;
        const QByteArray utf8 = "Jos\xc3\xa9 \xf0\x9f\x98\x80";
        QTest::addRow("UTF-8") << field(utf8) + field("") + field("") + longField(utf8, utf8.size())
                               << QString::fromUtf8(utf8) << QString::fromUtf8(utf8) << true;
        // utf8.left(8) keeps Jos, é and the blank (6 bytes) plus two of the emoji's four bytes.
        // The text is therefore not valid UTF-8 and shows as Latin-1, yet left unchanged it still
        // saves back as it was.
        QTest::addRow("UTF-8 cut inside a character") << field(utf8.left(8)) + field("v") + field("") + longField("", 0)
                                                      << QString::fromLatin1(utf8.left(8)) << "" << true;
        const QByteArray nul(1, '\0');
        // The byte order mark does not show in the loaded text, while a NUL stays as a character.
        // The mark still comes back on saving, because unchanged fields keep their bytes.
        const QByteArray bomAndNul = QByteArray("\xef\xbb\xbf" "A") + nul + "B";
        QTest::addRow("byte order mark and NUL") << field(bomAndNul) + field("") + field(nul) + longField(nul, 1)
                                                 << QString("A") + QChar(0) + "B" << QString(QChar(0)) << true;

        // Files no save writes: they load without harm.
        QTest::addRow("empty file") << QByteArray() << "" << "" << false;
        // The length byte claims 32 bytes where only abc follows, and the read takes what is
        // there.
        QTest::addRow("field past the end") << QByteArray("\x20" "abc") << "abc" << "" << false;
        // A negative N gives an empty licence, a huge N gives whatever bytes follow, and an N cut
        // to two bytes gives no licence at all.
        QTest::addRow("negative N") << field("A") + field("B") + field("C") + longField("zz", -5) << "A" << "" << false;
        QTest::addRow("huge N") << field("A") + field("B") + field("C") + longField("tail", 0x7fffffff) << "A" << "tail" << false;
        QTest::addRow("N cut short") << field("A") + field("B") + field("C") + QByteArray("\x00\x00", 2) << "A" << "" << false;
        QTest::addRow("invalid UTF-8") << field("\xff\xfe") + field("B") + field("C") << QString::fromLatin1("\xff\xfe") << "" << false;
    }
    // Only the rows marked savedBack are files a save could have written, so only they are
    // expected back byte for byte.
    void loadedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, author);
        QFETCH(QString, licence);
        QFETCH(bool, savedBack);
        writePrefs(bytes);
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, author);
        QCOMPARE(gLicense, licence);
        if (savedBack) {
            RegGlobals::saveprefs();
            QCOMPARE(readPrefs(), bytes);
        }
    }

    // A text the user changed is saved as UTF-8; the fields left alone keep their bytes.
    void changedTextIsSavedAsUtf8()
    {
        writePrefs(field("Jos\xe9") + field("Dreamweaver 8 \xe9") + field("\xe9") + longField("caf\xe9", 4));
        RegGlobals::readprefs();
        gAuthorName = QString::fromUtf8("Jos\xc3\xa9 Smith");
        gLicense = QString::fromLatin1("CAF\xc9");
        RegGlobals::saveprefs();
        QCOMPARE(readPrefs(), field("Jos\xc3\xa9 Smith") + field("Dreamweaver 8 \xe9") + field("\xe9") + longField("CAF\xc3\x89", 5));
    }

    // Random files: a well-formed one saves back byte for byte; any one saves the same bytes
    // again once it has been saved and loaded; a file of three fields gains only N = 0.
    void randomFilesSaveStably()
    {
        // A fixed seed makes every run produce the same files, so a failure can be repeated.
        QRandomGenerator random(20240613);
        const auto randomBytes = [&random](int most) {
            QByteArray bytes(random.bounded(most + 1), Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            return bytes;
        };
        for (int round = 0; round < 300; ++round) {
            // Field texts stay within 255 bytes, so each length byte in field is right.
            const QByteArray a = randomBytes(255), b = randomBytes(40), c = randomBytes(255), d = randomBytes(600);
            const QByteArray threeFields = field(a) + field(b) + field(c);
            // The cases are a well-formed file, the same file without a licence, and plain random
            // bytes; the address comparisons below tell them apart.
            const QByteArray cases[] = {threeFields + longField(d, d.size()), threeFields, randomBytes(700)};
            for (const QByteArray& bytes : cases) {
                clearSettings();
                writePrefs(bytes);
                RegGlobals::readprefs();
                RegGlobals::saveprefs();
                const QByteArray first = readPrefs();
                if (&bytes == &cases[0])
                    QCOMPARE(first, bytes);
                else if (&bytes == &cases[1])
                    QCOMPARE(first, bytes + longField("", 0));
                // A second load and save must give the first save's bytes again, so a saved file
                // stays stable.
                clearSettings();
                RegGlobals::readprefs();
                RegGlobals::saveprefs();
                QCOMPARE(readPrefs(), first);
            }
        }
    }

    // The second save replaces the whole file, so only the later author is read.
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
        // Each é takes two UTF-8 bytes, so 127 of them fill 254 bytes and a 128th would be split
        // at 255, leaving 127. The licence's four-byte length lets all 1000 of its bytes through.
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

    // Neither a missing file nor a folder in its place changes the globals on reading.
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

    // Whatever stands at the file's name: reading it never waits on a pipe or device, and saving
    // replaces the item itself, writing nothing it points at.
    void whatStandsAtTheNameIsReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"link", "dangling link", "pipe", "link to a device"})
            QTest::addRow("%s", kind) << QString(kind);
    }
    void whatStandsAtTheNameIsReplaced()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.path() + "/notes.txt";
        {
            QFile notes(outside);
            QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("keep me") == 7);
        }
        // mkfifo and lstat take the name in the file system's encoding.
        const QByteArray name = QFile::encodeName(prefPath());
        if (kind == "link")
            QVERIFY(QFile::link(outside, prefPath()));
        else if (kind == "dangling link")
            QVERIFY(QFile::link(outside + ".not-yet", prefPath()));
        else if (kind == "pipe")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else
            QVERIFY(QFile::link("/dev/zero", prefPath()));

        gAuthorName = "in memory";
        RegGlobals::readprefs();
        // For every kind but a plain link there is nothing to read, so the author must stay as it
        // was; reading the pipe must not block.
        if (kind != "link")
            QCOMPARE(gAuthorName, QString("in memory"));
        gAuthorName = "saved";
        RegGlobals::saveprefs();

        // lstat looks at the name itself rather than its target, so after the save it must be a
        // regular file, not the link or the pipe.
        struct stat info {};
        QVERIFY(::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode));
        clearSettings();
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("saved"));
        QCOMPARE(readFileAt(outside), QByteArray("keep me"));
        // Only the notes file may remain outside, unchanged, and the preferences folder must hold
        // just the preferences file, with no temporary copy left beside it.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"notes.txt"});
        QCOMPARE(QDir(SpecialFolder::Preferences().path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{RegGlobals::getPrefFile().Name()});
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
            // The limit holds only for this block, and at 64 bytes the 4096-byte licence cannot be
            // written.
            const TestSupport::FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            RegGlobals::saveprefs();
        }
        QCOMPARE(readPrefs(), before);
        // Hidden files are listed too, so a leftover temporary copy would show.
        const QStringList leftovers = QDir(SpecialFolder::Preferences().path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{RegGlobals::getPrefFile().Name()});
    }
};

int main(int argc, char** argv)
{
    // TemporaryHome is held for the whole run, around the application object and every test.
    TestSupport::TemporaryHome home;
    QCoreApplication app(argc, argv);
    FileTypes::Initialize();
    PrefsFileTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "PrefsFileTest.moc"
