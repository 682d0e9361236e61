/*
 * Tests FolderItem and BinaryStream against real temporary folders. Each slot builds items with
 * fromPath and Child, acts on them through methods such as WriteAll, CopyFileTo, MoveFileTo,
 * Delete and CreateBinaryFile, and then checks the disk with plain QFile, QDir and lstat calls.
 * Several slots set a TestSupport::FileSizeLimit so that a write fails partway, then confirm the
 * old file is unchanged and no extra entry is left. main sets up a temporary home before the
 * application object and runs FileTypes::Initialize before the tests run.
 */
#include "app/FileTypes.h"
#include "platform/BinaryStream.h"
#include "platform/FolderItem.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>


namespace {
// Writes fixtures through QFile rather than FolderItem, so the set-up does not rely on the code
// under test. It is true only when the open succeeds and every byte is written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat rather than stat, so a symlink counts as not regular even when it points at a regular
// file. That is what shows the name itself was replaced instead of being written through.
bool isRegularItself(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// m_dir lives as long as the test object, so entries one slot leaves in it are still there for
// later slots.
class FolderItemTest final : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Builds a new item from the path on every call, so comparisons here are between separately
    // built items.
    FolderItem root() const { return FolderItem::fromPath(m_dir.path()); }

private slots:
    void nilChains()
    {
        // A child of an existing folder is not nil even when nothing stands at that name; only a
        // child below a missing folder is nil.
        const FolderItem missing = root().Child("missing");
        QVERIFY(!missing.isNil());
        QVERIFY(!missing.Exists());
        QVERIFY(missing.Child("below").isNil());                 // below a folder that does not exist
        QVERIFY(missing.Child("below").Child("deeper").isNil()); // and the chain stays nil
        QVERIFY(FolderItem().Child("x").isNil());
        QVERIFY(FolderItem().Items().isEmpty());
        QVERIFY(!FolderItem().Exists());
        // Going up with Parent and back down by Name must give an item equal to the one started
        // from.
        QVERIFY(root().Parent().Child(root().Name()) == root());
    }

    // Each row is a name Child must refuse: empty, the dot entries, a separator, a climb out of
    // the folder, and an embedded NUL that would cut a C path short.
    void unsafeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("empty") << "";
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
        QTest::addRow("slash") << "a/b";
        QTest::addRow("climbing") << "../etc";
        QTest::addRow("nul") << QString("a") + QChar(u'\0') + "b";
    }
    void unsafeNames()
    {
        QFETCH(QString, name);
        QVERIFY(root().Child(name).isNil());
    }

    void orderHiddenAndVisible()
    {
        QTemporaryDir dir;
        // With these names, byte order would put "A.edml" and "C" before the lowercase names, so
        // the expected listing shows that another ordering is used.
        for (const char* name : {"b.htm", "A.edml", ".hidden", "a.htm", "C"})
            QVERIFY(writeFile(dir.path() + "/" + name, "x"));
        const FolderItem folder = FolderItem::fromPath(dir.path());
        QStringList names;
        for (const FolderItem& item : folder.Items())
            names << item.Name();
        // "A.edml" comes before "a.htm" because, ignoring case, 'e' sorts before 'h'.
        QCOMPARE(names, (QStringList{".hidden", "A.edml", "a.htm", "b.htm", "C"}));
        QCOMPARE(folder.Count(), 5);
        // Item counts from 1, so index 0 and Count()+1 (here 6) both give nil.
        QCOMPARE(folder.Item(1).Name(), QString(".hidden"));
        QVERIFY(!folder.Item(1).Visible());
        QVERIFY(folder.Item(2).Visible());
        QVERIFY(folder.Item(0).isNil());
        QVERIFY(folder.Item(6).isNil());
    }

    void absolutePath()
    {
        const FolderItem item = root().Child("Configuration").Child("x");
        QVERIFY(item.isNil());   // the folder does not exist yet
        QDir().mkdir(m_dir.path() + "/Configuration");
        const FolderItem file = root().Child("Configuration").Child("x.htm");
        // AbsolutePath drops the leading slash and joins with colons, so a folder at /tmp/abc
        // gives "tmp:abc:Configuration:x.htm".
        QCOMPARE(file.AbsolutePath(), m_dir.path().mid(1).replace('/', ':') + ":Configuration:x.htm");
        QCOMPARE(file.PathComponents().last(), QString("x.htm"));
    }

    void codesSurviveCopyAndRewrite()
    {
        QTemporaryDir from, to;
        const FolderItem source = FolderItem::fromPath(from.path()).Child("a.mxi");
        QVERIFY(source.WriteAll("<macromedia-extension/>"));
        QCOMPARE(source.MacType(), QByteArray(4, '\0'));    // no codes yet
        // The codes must travel with the copy, and a later WriteAll on the copy must keep them.
        QVERIFY(source.SetMacCodes("TEXT", "MmXm"));
        QVERIFY(source.CopyFileTo(FolderItem::fromPath(to.path())));
        const FolderItem copy = FolderItem::fromPath(to.path()).Child("a.mxi");
        QCOMPARE(readFile(copy.path()), QByteArray("<macromedia-extension/>"));
        QCOMPARE(copy.MacType(), QByteArray("TEXT"));
        QCOMPARE(copy.MacCreator(), QByteArray("MmXm"));
        QVERIFY(copy.WriteAll("rewritten"));                // a rewrite keeps the codes
        QCOMPARE(copy.MacCreator(), QByteArray("MmXm"));
    }

    void copyReplacesOnlyWhenComplete()
    {
        QTemporaryDir from, to;
        // 100000 bytes is far over the 1000-byte limit set below, so the copy fails partway
        // through.
        QVERIFY(writeFile(from.path() + "/f.htm", QByteArray(100000, 'n')));
        QVERIFY(writeFile(to.path() + "/f.htm", "old copy"));
        const FolderItem source = FolderItem::fromPath(from.path()).Child("f.htm");
        Status copied;
        {
            const TestSupport::FileSizeLimit limit(1000);
            QVERIFY(limit.ok());
            copied = source.CopyFileTo(FolderItem::fromPath(to.path()));
        }
        QVERIFY(!copied);
        QVERIFY(copied.error().contains("f.htm"));
        QCOMPARE(readFile(to.path() + "/f.htm"), QByteArray("old copy"));
        // Hidden is included in the listing so that a leftover temporary entry would show up.
        QCOMPARE(QDir(to.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.htm"});
        QVERIFY(source.CopyFileTo(FolderItem::fromPath(to.path())));
        QCOMPARE(readFile(to.path() + "/f.htm"), QByteArray(100000, 'n'));
        // Copying fails when the source is missing and when the destination folder is missing.
        QVERIFY(!root().Child("missing").CopyFileTo(FolderItem::fromPath(to.path())));
        QVERIFY(!source.CopyFileTo(root().Child("no such folder")));
    }

    void moveWithinAndAcrossFileSystems()
    {
        QTemporaryDir from, to;
        QVERIFY(writeFile(from.path() + "/p.mxp", "package"));
        FolderItem::fromPath(from.path()).Child("p.mxp").SetMacCodes("MXP ", "MmXm");
        QVERIFY(FolderItem::fromPath(from.path()).Child("p.mxp").MoveFileTo(FolderItem::fromPath(to.path())));
        QVERIFY(!QFile::exists(from.path() + "/p.mxp"));
        QCOMPARE(readFile(to.path() + "/p.mxp"), QByteArray("package"));

        // On Linux, /dev/shm is commonly a tmpfs mount, so a move from there to the temporary
        // directory crosses file systems.
        if (!QFileInfo("/dev/shm").isWritable())
            QSKIP("no second file system to move across");
        QTemporaryDir other(QStringLiteral("/dev/shm/parvelle-XXXXXX"));
        // The destination already holds the package moved earlier, so this move must also replace
        // it.
        QVERIFY(writeFile(other.path() + "/p.mxp", "newer package"));
        FolderItem::fromPath(other.path()).Child("p.mxp").SetMacCodes("MXP ", "MmXm");
        QVERIFY(FolderItem::fromPath(other.path()).Child("p.mxp").MoveFileTo(FolderItem::fromPath(to.path())));
        QVERIFY(!QFile::exists(other.path() + "/p.mxp"));
        QCOMPARE(readFile(to.path() + "/p.mxp"), QByteArray("newer package"));
    }

    void deleteAndCreateFolder()
    {
        const FolderItem folder = root().Child("made");
        QVERIFY(folder.CreateAsFolder());
        QVERIFY(folder.CreateAsFolder());    // no effect on an existing folder
        QVERIFY(folder.Directory());
        QVERIFY(folder.Child("f").WriteAll("x"));
        // Delete refuses a folder that still holds a file.
        QVERIFY(!folder.Delete());           // not empty
        QVERIFY(folder.Child("f").Delete());
        QVERIFY(folder.Delete());
        QVERIFY(!folder.Exists());
        QVERIFY(root().Child("file").WriteAll("x"));
        // CreateAsFolder fails when a regular file already has the name.
        QVERIFY(!root().Child("file").CreateAsFolder());   // a file stands there
    }

    void readAllIsBytesAsStored()
    {
        // The bytes include a non-ASCII byte and CRLF, so any decoding or line-ending change would
        // make the comparison fail.
        const QByteArray latin1 = "caf\xe9\r\n\x00\xff";
        QVERIFY(writeFile(m_dir.path() + "/latin1.htm", latin1));
        // ReadAll returns something that tests false on failure and otherwise dereferences to the
        // stored bytes.
        QCOMPARE(*root().Child("latin1.htm").ReadAll(), latin1);
        QVERIFY(!root().Child("missing").ReadAll());
        QVERIFY(!root().ReadAll());          // a folder is no file
        QVERIFY(root().Child("latin1.htm").CreationDate().isValid());
    }

    // Whatever stands at the name that is not a regular file is replaced by the new file itself:
    // what a link points at is never written, and a pipe does not hold the write up.
    void writesReplaceWhatStandsAtTheName_data()
    {
        // Six rows: three kinds of obstacle, each hit once by WriteAll and once by CopyFileTo.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("copy");
        for (const bool copy : {false, true}) {
            const char* how = copy ? "copy" : "write";
            QTest::addRow("%s over a link to a file elsewhere", how) << "link" << copy;
            QTest::addRow("%s over a dangling link", how) << "dangling" << copy;
            QTest::addRow("%s over a pipe", how) << "fifo" << copy;
        }
    }
    void writesReplaceWhatStandsAtTheName()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, copy);
        QTemporaryDir from, to, elsewhere;
        const QString name = to.path() + "/f.htm";
        const QString outside = elsewhere.path() + "/elsewhere.txt";
        QVERIFY(writeFile(outside, "keep me"));
        if (obstacle == "link")
            QVERIFY(QFile::link(outside, name));
        else if (obstacle == "dangling")
            QVERIFY(QFile::link(elsewhere.path() + "/not yet", name));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);

        // 70000 bytes is more than the default 64 KiB pipe capacity on Linux, so writing into the
        // fifo would block with no reader.
        const QByteArray text(70000, 'w');
        Status written;
        if (copy) {
            QVERIFY(writeFile(from.path() + "/f.htm", text));
            written = FolderItem::fromPath(from.path() + "/f.htm").CopyFileTo(FolderItem::fromPath(to.path()));
        } else {
            written = FolderItem::fromPath(name).WriteAll(text);
        }
        // Prints the error text when the operation fails, so the reason appears in the test log.
        QVERIFY2(written.has_value(), qPrintable(TestSupport::errorText(written)));
        QVERIFY(isRegularItself(name));
        QCOMPARE(readFile(name), text);
        QCOMPARE(readFile(outside), QByteArray("keep me"));
        // The other folder must still hold only its original file: nothing was written or created
        // through the link.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"elsewhere.txt"});
        QCOMPARE(QDir(to.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"f.htm"});
    }

    // Reading a pipe or copying from one would wait for a writer that never comes.
    void pipesAreNotRead()
    {
        // The ".htm" extension means the refusal cannot come from the file type; it must come from
        // the item being a pipe.
        const QString pipe = m_dir.path() + "/pipe.htm";
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const FolderItem item = FolderItem::fromPath(pipe);
        QVERIFY(!item.ReadAll());
        QTemporaryDir to;
        const Status copied = item.CopyFileTo(FolderItem::fromPath(to.path()));
        QVERIFY(!copied);
        QVERIFY2(copied.error().contains("pipe.htm"), qPrintable(copied.error()));
        QVERIFY(QDir(to.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Stamp also fails for a pipe instead of reporting a value.
        QVERIFY(!item.Stamp());
        QVERIFY(QFile::remove(pipe));
    }

    // On a full disk the message says what the system said and which file it was.
    void fullDiskSaysWhy_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addRow("write") << false;
        QTest::addRow("copy") << true;
    }
    void fullDiskSaysWhy()
    {
        QFETCH(bool, copy);
        QTemporaryDir from, to;
        QVERIFY(writeFile(from.path() + "/big.mxi", QByteArray(100000, 'b')));
        Status done;
        {
            const TestSupport::FileSizeLimit limit(1000);
            QVERIFY(limit.ok());
            done = copy ? FolderItem::fromPath(from.path() + "/big.mxi").CopyFileTo(FolderItem::fromPath(to.path()))
                        : FolderItem::fromPath(to.path() + "/big.mxi").WriteAll(QByteArray(100000, 'b'));
        }
        QVERIFY(!done);
        // Going over the file size limit makes writes fail with EFBIG. The message must carry the
        // system text for that code and the full target path, not a generic unknown error.
        const QString why = QString::fromLocal8Bit(std::strerror(EFBIG));
        QVERIFY2(done.error().contains(why) && done.error().contains(to.path() + "/big.mxi") && !done.error().contains("Unknown error"),
                 qPrintable(done.error()));
        // After the failure, the destination folder must be empty, with no partial file and no
        // hidden temporary.
        QVERIFY(QDir(to.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void binaryStreamOrderAndBounds()
    {
        const FolderItem file = root().Child("stream.bin");
        auto out = BinaryStream::CreateBinaryFile(file, "text");
        QVERIFY(out);
        // The stream starts big-endian: 0x01020304 is stored as 01 02 03 04. After LittleEndian is
        // set, the same value becomes 04 03 02 01 and the short 0x0506 becomes 06 05.
        out->WriteLong(0x01020304);
        out->LittleEndian = true;
        out->WriteLong(0x01020304);
        out->WriteShort(0x0506);
        out->WritePString("abc");
        // A Pascal string holds one length byte and at most 255 bytes, so the 300 bytes are cut to
        // 255. The total is 4+4+2+(1+3)+(1+255) = 270 bytes.
        out->WritePString(QByteArray(300, 'z'));
        QVERIFY(!file.Exists());             // appears only when closed
        QVERIFY(out->Close());
        // The type and creator codes come from the type name given to CreateBinaryFile, not from
        // the bytes written.
        QCOMPARE(file.MacType(), QByteArray("TEXT"));
        QCOMPARE(file.MacCreator(), QByteArray("R*ch"));
        const QByteArray bytes = readFile(file.path());
        QCOMPARE(bytes.left(13), QByteArray("\x01\x02\x03\x04\x04\x03\x02\x01\x06\x05\x03" "ab", 13));
        QCOMPARE(bytes.size(), 4 + 4 + 2 + 4 + 256);

        auto in = BinaryStream::OpenAsBinaryFile(file, false);
        QVERIFY(in);
        QCOMPARE(in->ReadLong(), 0x01020304);
        in->LittleEndian = true;
        QCOMPARE(in->ReadLong(), 0x01020304);
        // Skips the little-endian short so the next read starts at the first Pascal string.
        in->Read(2);
        QCOMPARE(in->ReadPString(), QByteArray("abc"));
        QCOMPARE(in->ReadPString(), QByteArray(255, 'z'));
        QVERIFY(in->Eof());
        // A huge request returns only what is left, which is nothing at end of file; ReadLong past
        // the end returns 0.
        QCOMPARE(in->Read(1000000000), QByteArray());   // never more than the file holds
        QCOMPARE(in->ReadLong(), 0);
        QVERIFY(in->Close());
    }

    void createdFileThatFailsLeavesNothing()
    {
        const FolderItem file = root().Child("big.bin");
        QVERIFY(file.WriteAll("previous"));
        Status closed;
        {
            const TestSupport::FileSizeLimit limit(100);
            QVERIFY(limit.ok());
            auto out = BinaryStream::CreateBinaryFile(file, "Any");
            out->Write(QByteArray(5000, 'x'));
            closed = out->Close();
        }
        QVERIFY(!closed);
        // Close fails when the size limit is hit, and the earlier content stays in place.
        QCOMPARE(readFile(file.path()), QByteArray("previous"));
        {
            auto abandoned = BinaryStream::CreateBinaryFile(root().Child("never.bin"), "Any");
            abandoned->Write("half");
        }                                     // dropped without Close
        // A stream dropped without Close leaves no file at its name.
        QVERIFY(!QFile::exists(m_dir.path() + "/never.bin"));
        QVERIFY(!BinaryStream::CreateBinaryFile(root(), "Any"));           // a folder stands there
        QVERIFY(!BinaryStream::OpenAsBinaryFile(root().Child("missing"), false));
    }

    void specialFolders()
    {
        // These paths follow the temporary home that main sets up before the application object
        // exists.
        QCOMPARE(SpecialFolder::ApplicationData().path(), QDir::homePath() + "/.local/share");
        QCOMPARE(SpecialFolder::Preferences().path(), QDir::homePath() + "/.config");
        QCOMPARE(SpecialFolder::Desktop().path(), QDir::homePath() + "/Desktop");
        QVERIFY(SpecialFolder::Temporary().Directory());
        const Date date = Date::fromDateTime(QDateTime(QDate(2010, 6, 30), QTime(14, 5, 9)));
        // Year and Month come out as they were given, with no offset: 2010 and 6 for June.
        QCOMPARE((QList<int>{date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second}),
                 (QList<int>{2010, 6, 30, 14, 5, 9}));
    }
};

int main(int argc, char** argv)
{
    // Created before QCoreApplication, so every path built from the home folder points into a
    // temporary area for the whole run.
    TestSupport::TemporaryHome home;
    QCoreApplication app(argc, argv);
    // Runs before any test, ahead of the slots that set and read type and creator codes.
    FileTypes::Initialize();
    FolderItemTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "FolderItemTest.moc"
