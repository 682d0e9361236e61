/*
 * Tests OrluGlobals::makeMXP by building folders, packing them and reading each package back with
 * MxpReader, holding every member against a snapshot of its source file taken before packing. init
 * gives each test a fresh temporary directory with a build folder and a temporary folder that
 * TMPDIR points at; the latter holds a decoy file named like the package. cleanup restores TMPDIR
 * and removes the directory. Success cases check member order, names, codes, dates, content and
 * the split into compressed slices. Failure cases check the message and that neither folder
 * changed, and further tests cover the field writers and the reader itself.
 */
#include "common/MxpReader.h"
#include "common/TestSupport.h"

#include "app/StringClassExtensions.h"
#include "package/BSClassExtensions.h"
#include "package/MakeMXP.h"
#include "platform/BinaryStream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using Entries = QList<QPair<QString, QByteArray>>;

namespace {

const QString kPackage = QStringLiteral("pkg.mxp");

// Text-like bytes that compress, but not to nothing.
QByteArray text(qsizetype size, quint32 seed)
{
    // Characters are drawn one at a time from this list; sizeof minus one leaves out the
    // terminating zero. The same seed always gives the same bytes, so a failing row repeats
    // exactly.
    static const char words[] = "var div <p> class=\"row\" function return if else for </td> 0123456789 \n\t";
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(words[random.bounded(int(sizeof words - 1))]);
    return bytes;
}

// Uniform random bytes that zlib cannot shrink, used to push a package past a size limit and to
// test slices that grow when compressed.
QByteArray noise(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reference slice compressor: compressBound leaves room for the worst case, then the array is cut
// to the size compress2 reports. An error gives an empty array, so any comparison against it then
// fails.
QByteArray compress2Level9(const QByteArray& plain)
{
    QByteArray compressed(qsizetype(::compressBound(uLong(plain.size()))), Qt::Uninitialized);
    uLongf size = uLongf(compressed.size());
    if (::compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(plain.constData()),
                    uLong(plain.size()), 9) != Z_OK)
        return {};
    compressed.truncate(qsizetype(size));
    return compressed;
}

QByteArray reversed(QByteArray bytes)
{
    // The argument is taken by value and the copy reversed, since the package stores the four-byte
    // codes back to front.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// What a member record must say about a file, taken from the file before packing.
struct Source final {
    QByteArray content;
    QByteArray type, creator;
    std::array<int, 6> date{};
};

std::array<int, 6> dateFields(const QString& path)
{
    const QFileInfo info(path);
    // Birth time where the file system keeps one, else modification time, converted with the zone
    // in force now; the package is expected to hold this same choice.
    const QDateTime when = (info.birthTime().isValid() ? info.birthTime() : info.lastModified()).toLocalTime();
    return {when.date().year(), when.date().month(), when.date().day(),
            when.time().hour(), when.time().minute(), when.time().second()};
}

QMap<QString, Source> snapshot(const QString& folder)
{
    QMap<QString, Source> files;
    // Keys are bare file names; sub-folders are left out, while hidden and system files are kept.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const FolderItem item = FolderItem::fromPath(path);
        files.insert(name, Source{readFile(path), item.MacType(), item.MacCreator(), dateFields(path)});
    }
    return files;
}

QStringList entries(const QString& folder)
{
    // Everything directly in the folder, hidden and system entries included, in QDir's name order;
    // comparing two calls shows whether the folder changed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class MakeMXPTest final : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir;
    // TMPDIR as it was before the run; m_hadTmpDir tells an unset variable from an empty one, so
    // cleanup can unset it again. m_dir is optional so that each init can make a new directory and
    // each cleanup can delete it.
    QByteArray m_savedTmpDir;
    bool m_hadTmpDir = false;

    QString build() const { return m_dir->filePath(QStringLiteral("build")); }
    QString temp() const { return m_dir->filePath(QStringLiteral("tmp")); }

    // A file of the package's name already lies in the temporary folder: it must survive.
    bool tempHoldsOnlyDecoy() const
    {
        return entries(temp()) == QStringList{kPackage} && readFile(temp() + QLatin1Char('/') + kPackage) == "decoy";
    }

    static Status pack(const QString& folder, const QString& name = kPackage)
    {
        // The package is written into the packed folder itself, where the tests read it back as
        // build()/name.
        return OrluGlobals::makeMXP(FolderItem::fromPath(folder), name);
    }

    // Reads the package back and holds every member against the file it came from.
    static void verifyPackage(const QByteArray& package, const QStringList& order, const QMap<QString, Source>& sources)
    {
        // QCOMPARE and QVERIFY in this helper return only from the helper, so callers must check
        // QTest::currentTestFailed afterwards.
        const auto members = MxpReader::parse(package);
        QVERIFY2(members.has_value(), qPrintable(TestSupport::errorText(members)));
        QCOMPARE(members->size(), order.size());
        for (qsizetype i = 0; i < order.size(); ++i) {
            const MxpReader::Member& member = members->at(i);
            const Source& source = sources.value(order.at(i));
            QCOMPARE(member.name, order.at(i).toUtf8());
            QCOMPARE(member.content, source.content);
            // Codes come out reversed, so a file typed TEXT is stored as TXET.
            QCOMPARE(member.type, reversed(source.type));
            QCOMPARE(member.creator, reversed(source.creator));
            QCOMPARE(QList<int>(member.date.begin(), member.date.end()), QList<int>(source.date.begin(), source.date.end()));
            // Cut from the front: whole slices of 1024 bytes, then the rest; each stored as
            // compress2 at level 9 gives it.
            QCOMPARE(member.sliceSizes.size(), (source.content.size() + 1023) / 1024);
            // Example: 1025 content bytes give (1025 + 1023) / 1024 = 2 slices, of 1024 and 1
            // bytes; an empty member has none.
            for (qsizetype s = 0; s < member.sliceSizes.size(); ++s) {
                const QByteArray plain = source.content.mid(s * 1024, 1024);
                QCOMPARE(member.sliceSizes.at(s), int(plain.size()));
                QVERIFY2(member.slices.at(s) == compress2Level9(plain),
                         qPrintable(QStringLiteral("%1, slice %2").arg(order.at(i)).arg(s + 1)));
            }
        }
    }

private slots:
    void initTestCase()
    {
        // Saved once for the whole run, before init changes it for each test.
        m_hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
        m_savedTmpDir = qgetenv("TMPDIR");
        // A write beyond the file-size limit must fail, not stop the process.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    void init()
    {
        // emplace drops any earlier directory, deleting it, and makes a new one.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(build()));
        // The decoy lets tempHoldsOnlyDecoy catch a package maker that overwrites or deletes a
        // same-named file in the temporary folder, or leaves files of its own there.
        QVERIFY(TestSupport::makeTree(temp(), {{kPackage, "decoy"}}));
        // TMPDIR points here, so the temporary files made while packing land where the test can
        // see them.
        qputenv("TMPDIR", QFile::encodeName(temp()));
    }

    void cleanup()
    {
        if (m_hadTmpDir)
            qputenv("TMPDIR", m_savedTmpDir);
        else
            qunsetenv("TMPDIR");
        m_dir.reset();
    }

    // Field 0 is a string and 1 a date; each row also gives the stream's byte order and the exact
    // bytes expected. A string is its byte count in four bytes followed by its UTF-8, so three
    // characters with two accented letters count five bytes.
    void writesFieldBytes_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("littleEndian");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("string abc") << 0 << "abc" << true << QByteArray::fromHex("03000000616263");
        QTest::addRow("empty string") << 0 << "" << true << QByteArray::fromHex("00000000");
        QTest::addRow("string counts bytes") << 0 << QStringLiteral("\u00e9t\u00e9") << true << QByteArray::fromHex("05000000c3a974c3a9");
        QTest::addRow("date") << 1 << "" << true << QByteArray::fromHex("DA0706001E000E0005000900");
        QTest::addRow("date, big-endian stream") << 1 << "" << false << QByteArray::fromHex("07DA0006001E000E00050009");
    }
    void writesFieldBytes()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(bool, littleEndian);
        QFETCH(QByteArray, expected);
        QByteArray bytes;
        // The stream takes ownership of the buffer device, while bytes collects whatever it
        // writes.
        auto device = std::make_unique<QBuffer>(&bytes);
        QVERIFY(device->open(QIODevice::WriteOnly));
        BinaryStream stream(std::move(device));
        stream.LittleEndian = littleEndian;
        if (field == 0)
            BSClassExtensions::writeMXIString(stream, text);
        else
            BSClassExtensions::WriteDate(stream, Date{2010, 6, 30, 14, 5, 9});
        QVERIFY(stream.Close());
        // Compared as spaced hex, so a mismatch shows byte by byte.
        QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
    }

    void reversesCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::addRow("TEXT") << "TEXT" << "TXET";
        QTest::addRow("one character") << "a" << "a";
        // One-character and empty codes must come back unchanged.
        QTest::addRow("empty") << "" << "";
    }
    void reversesCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(StringClassExtensions::Reverse(code), expected);
    }

    // Sizes sit on and around the 1024-byte slice edge and 64 KiB; 66 * 1024 + 5 bytes gives 67
    // slices, the last of 5 bytes, and each text row uses its size as the seed. In the expected
    // orders the first .mxi file leads and the rest follow by name ignoring case, "b.htm" before
    // "C.js"; dot-files, hidden .mxi files included, stay out.
    void packsFolder_data()
    {
        QTest::addColumn<Entries>("files");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("empty folder") << Entries{} << QStringList{};
        QTest::addRow("only dot-files") << Entries{{".DS_Store", "x"}, {".hidden.mxi", "y"}} << QStringList{};
        QTest::addRow("empty member") << Entries{{"empty.htm", ""}} << QStringList{"empty.htm"};
        for (const int size : {1, 1023, 1024, 1025, 2048, 64 * 1024, 64 * 1024 + 1, 66 * 1024 + 5})
            QTest::addRow("member of %d bytes", size) << Entries{{"data.js", text(size, size)}} << QStringList{"data.js"};
        QTest::addRow("incompressible member") << Entries{{"noise.bin", noise(5000, 7)}} << QStringList{"noise.bin"};
        QTest::addRow("no .mxi: folder order")
            << Entries{{"b.htm", text(10, 1)}, {"C.js", text(20, 2)}, {"a.edml", text(30, 3)}}
            << QStringList{"a.edml", "b.htm", "C.js"};
        QTest::addRow(".mxi moves to the front")
            << Entries{{"a.htm", text(10, 1)}, {"z.mxi", text(20, 2)}} << QStringList{"z.mxi", "a.htm"};
        QTest::addRow("two .mxi: only the first moves")
            << Entries{{"a.htm", "a"}, {"b.mxi", "b"}, {"c.htm", "c"}, {"d.mxi", "d"}}
            << QStringList{"b.mxi", "a.htm", "c.htm", "d.mxi"};
        QTest::addRow("upper-case .MXI")
            << Entries{{"a.htm", "a"}, {"Z.MXI", "z"}} << QStringList{"Z.MXI", "a.htm"};
        QTest::addRow("hidden .mxi stays out")
            << Entries{{".x.mxi", "x"}, {"a.htm", "a"}, {"b.mxi", "b"}} << QStringList{"b.mxi", "a.htm"};
        QTest::addRow("non-ASCII name")
            << Entries{{QStringLiteral("Gr\u00f6\u00dfe \u65e5\u672c.htm"), text(1500, 9)}}
            << QStringList{QStringLiteral("Gr\u00f6\u00dfe \u65e5\u672c.htm")};
        // An older package of the same name lying in the folder is packed as an ordinary member.
        QTest::addRow("older package is a member")
            << Entries{{kPackage, "an older package"}, {"a.mxi", text(3000, 4)}} << QStringList{"a.mxi", kPackage};
    }
    void packsFolder()
    {
        QFETCH(Entries, files);
        QFETCH(QStringList, order);
        QVERIFY(TestSupport::makeTree(build(), files));
        // Taken before packing, so the package is held against the files as they were.
        const QMap<QString, Source> sources = snapshot(build());

        const Status made = pack(build());
        if (!made)
            QFAIL(qPrintable(made.error()));

        const QByteArray package = readFile(build() + QLatin1Char('/') + kPackage);
        // A folder with no members gives only the eight header bytes, compared exactly; the reader
        // must still parse them to zero members.
        if (order.isEmpty())
            QCOMPARE(package.toHex(' '), QByteArray("03 00 00 00 01 00 00 00"));
        verifyPackage(package, order, sources);
        // verifyPackage cannot end this function, so a failure inside it is caught here before the
        // temporary folder is checked.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tempHoldsOnlyDecoy());
    }

    // Each slice is stored exactly as compress2 at level 9 gives it, slice after slice and member
    // after member, so packages do not change with the way the compressor is driven.
    void slicesAreCompress2Level9()
    {
        // 2600 text bytes then 2400 random ones make 5000 bytes: five slices, four of 1024 and one
        // of 904, the third mixing both kinds.
        const QByteArray mixed = text(2600, 11) + noise(2400, 12);
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", text(1500, 10)}, {"b.bin", mixed}, {"c.htm", ""}}));
        QVERIFY(pack(build()));

        const auto members = MxpReader::parse(readFile(build() + QLatin1Char('/') + kPackage));
        QVERIFY2(members.has_value(), qPrintable(TestSupport::errorText(members)));
        QCOMPARE(members->size(), 3);
        QCOMPARE(members->at(1).content, mixed);
        QCOMPARE(members->at(1).slices.size(), 5);
        // An empty file is still a member, just with no slices.
        QVERIFY(members->at(2).slices.isEmpty());
        for (const MxpReader::Member& member : *members) {
            for (qsizetype s = 0; s < member.slices.size(); ++s) {
                const QByteArray plain = member.content.mid(s * 1024, 1024);
                QVERIFY2(member.slices.at(s) == compress2Level9(plain),
                         qPrintable(QStringLiteral("%1, slice %2").arg(member.name).arg(s + 1)));
            }
        }
    }

    void storesCodesReversed()
    {
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", "<macromedia-extension/>"}, {"b.htm", "<html>"}, {"c.js", "x"}}));
        const FolderItem mxi = FolderItem::fromPath(build() + "/a.mxi");
        // Codes are set before packing; if the file system drops them, the check below skips the
        // test.
        QVERIFY(mxi.SetMacCodes("TEXT", "MmXm"));
        QVERIFY(FolderItem::fromPath(build() + "/b.htm").SetMacCodes("TEXT", "R*ch"));
        if (mxi.MacType() != "TEXT")
            QSKIP("this file system keeps no type and creator codes");
        QVERIFY(pack(build()));

        const auto members = MxpReader::parse(readFile(build() + QLatin1Char('/') + kPackage));
        QVERIFY2(members.has_value(), qPrintable(TestSupport::errorText(members)));
        QCOMPARE(members->size(), 3);
        QCOMPARE(members->at(0).type.toHex(' '), QByteArray("54 58 45 54"));
        QCOMPARE(members->at(0).creator.toHex(' '), QByteArray("6d 58 6d 4d"));
        QCOMPARE(members->at(1).creator, QByteArray("hc*R"));
        // A file without codes still fills both four-byte fields.
        QCOMPARE(members->at(2).type, QByteArray(4, '\0'));
        QCOMPARE(members->at(2).creator, QByteArray(4, '\0'));
    }

    // Every failure names the file and, where the system gave one, its reason.
    void failureLeavesBuildFolderAlone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("mentions");
        // Each row makes one fault in an otherwise packable folder; mentions is text that the
        // error message must contain.
        QTest::addColumn<int>("why");   // errno whose text the message holds, or 0
        QTest::addRow("sub-folder among the items") << "sub-folder" << "sub" << 0;
        QTest::addRow("unreadable member") << "unreadable" << "b.htm" << EACCES;
        QTest::addRow("member that vanished (dangling link)") << "dangling" << "c.js" << ENOENT;
        QTest::addRow("pipe among the items") << "fifo" << "pipe" << 0;
        QTest::addRow("member of 2 GB") << "huge" << "huge.bin" << 0;
        QTest::addRow("no temporary folder") << "no temp" << "temporary folder" << 0;
        QTest::addRow("package cannot be created") << "long name" << "pppppppp.mxp" << ENAMETOOLONG;
        QTest::addRow("write fails (file size limit)") << "write limit" << kPackage << EFBIG;
    }
    void failureLeavesBuildFolderAlone()
    {
        QFETCH(QString, how);
        QFETCH(QString, mentions);
        QFETCH(int, why);
        // b.htm is 256 KiB of random bytes, so the package cannot fit under the 64 KiB limit of
        // the write-limit row; pkg.mxp holds an older package that must survive unchanged.
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", text(2000, 1)}, {"b.htm", noise(256 * 1024, 2)},
                                                {kPackage, "an older package"}}));
        // 300 characters exceed the 255-byte name limit of common Linux file systems, so creating
        // the package fails with ENAMETOOLONG.
        const QString name = how == "long name" ? QString(300, 'p') + ".mxp" : kPackage;
        const auto path = [this](const char* item) { return build() + QLatin1Char('/') + QLatin1String(item); };
        std::optional<TestSupport::FileSizeLimit> limit;
        if (how == "sub-folder") {
            QVERIFY(QDir().mkdir(path("sub")));
        } else if (how == "unreadable") {
            if (::geteuid() == 0)
                QSKIP("permissions do not stop reads by root");
            QVERIFY(QFile::setPermissions(path("b.htm"), {}));
        } else if (how == "dangling") {
            QVERIFY(QFile::link(path("gone.js"), path("c.js")));
        } else if (how == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
        } else if (how == "huge") {
            QFile huge(path("huge.bin"));
            // resize makes a sparse file of 1 << 31 bytes, 2 GiB, without writing its content.
            if (!huge.open(QIODevice::WriteOnly) || !huge.resize(qint64(1) << 31))
                QSKIP("this file system cannot hold a sparse file of 2 GB");
        } else if (how == "no temp") {
            // TMPDIR names a folder that does not exist.
            qputenv("TMPDIR", QFile::encodeName(m_dir->filePath("missing")));
        } else if (how == "write limit") {
            // The 64 KiB limit applies to the whole process for as long as the package is being
            // made.
            limit.emplace(64 * 1024);
            QVERIFY(limit->ok());
        }
        // Taken after the fault is set up, so the fault's own entry is part of what must stay.
        const QStringList before = entries(build());
        const QByteArray older = readFile(path("pkg.mxp"));

        const Status made = pack(build(), name);
        // Lifted right after packing, so the reads and writes of the checks below run without the
        // limit.
        limit.reset();

        QVERIFY(!made);
        QVERIFY2(made.error().contains(mentions), qPrintable(made.error()));
        if (why != 0)
            QVERIFY2(made.error().contains(QString::fromLocal8Bit(std::strerror(why))), qPrintable(made.error()));
        QCOMPARE(entries(build()), before);
        QCOMPARE(readFile(path("pkg.mxp")), older);
        // Back to the real temporary folder, which the "no temp" row pointed elsewhere.
        qputenv("TMPDIR", QFile::encodeName(temp()));
        QVERIFY2(tempHoldsOnlyDecoy(), qPrintable(entries(temp()).join(", ")));
    }

    // A full disk is named as such, with the package and the folder it was being written in.
    void fullDiskSaysWhyAndWhere()
    {
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", text(2000, 1)}, {"b.htm", noise(256 * 1024, 2)}}));
        Status made;
        {
            // The block ends the limit before the message is checked.
            const TestSupport::FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.ok());
            made = pack(build());
        }
        QVERIFY(!made);
        const QString message = made.error();
        // The message must hold the errno text, the package name and the temporary folder in
        // native form, which shows the write went to the temporary folder.
        QVERIFY2(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG))) && message.contains(kPackage)
                     && message.contains(QDir::toNativeSeparators(temp())) && !message.contains("Unknown error"),
                 qPrintable(message));
        // What failed is said once.
        QVERIFY2(message.count(QLatin1String("Cannot write")) == 1, qPrintable(message));
    }

    // A member written to while it is being packed fails the package, which names it: the
    // package would otherwise hold part of one state of the file and part of another. The
    // member's reads wait for this test's leave (fanotify), and before the second one its first
    // bytes are overwritten with others of the same length.
    void memberChangedWhilePackedFails()
    {
        // b.bin is 200 KiB; the test relies on packing it taking more than one read, so that a
        // second read exists to hold.
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", text(2000, 1)}, {"b.bin", noise(200 * 1024, 3)},
                                                {"c.htm", text(3000, 4)}}));
        const QByteArray member = QFile::encodeName(build() + QLatin1String("/b.bin"));
        // FAN_CLASS_CONTENT lets the group receive permission events, which make each read of the
        // marked file wait for an answer.
        const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (watch < 0)
            QSKIP("reads cannot be held here (fanotify needs CAP_SYS_ADMIN)");
        if (::fanotify_mark(watch, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, member.constData()) != 0) {
            ::close(watch);
            QSKIP("reads cannot be held here (no fanotify permission events)");
        }
        // Written by release to wake the answerer's poll, so that it leaves its loop.
        const int stop = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(stop >= 0);
        std::atomic<int> reads = 0;
        std::atomic<bool> rewritten = false;
        std::thread answerer([&] {
            pollfd waits[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
            while (::poll(waits, 2, -1) > 0 && !(waits[1].revents & POLLIN)) {
                alignas(fanotify_event_metadata) char buffer[4096];
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                    // On the second read event the first eight bytes are rewritten before that
                    // read is allowed: the size stays the same while the content differs from what
                    // the first read saw.
                    if ((event->mask & FAN_ACCESS_PERM) && ++reads == 2) {
                        const int fd = ::open(member.constData(), O_WRONLY | O_CLOEXEC);
                        rewritten = fd >= 0 && ::pwrite(fd, "changed!", 8, 0) == 8;
                        ::close(fd);
                    }
                    // Every event is allowed and its descriptor closed; an unanswered event would
                    // leave the reader waiting.
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    (void)::write(watch, &allow, sizeof allow);
                    ::close(event->fd);
                }
            }
        });
        // Declared after the thread, so on any early return it runs first and joins the thread;
        // destroying a joinable std::thread would end the process.
        const auto release = qScopeGuard([&] {
            const quint64 one = 1;
            (void)::write(stop, &one, sizeof one);
            answerer.join();
            ::close(watch);   // any read still held goes on
            ::close(stop);
        });
        const QStringList before = entries(build());

        const Status made = pack(build());

        // rewritten proves the second read happened and was held, so a pass means the change was
        // really detected.
        QVERIFY(rewritten);
        QVERIFY2(!made, "the package was made from a member that changed while it was read");
        QVERIFY2(made.error().contains(QLatin1String("b.bin")) && made.error().contains(QLatin1String("changed")),
                 qPrintable(made.error()));
        QCOMPARE(entries(build()), before);
        QVERIFY2(tempHoldsOnlyDecoy(), qPrintable(entries(temp()).join(", ")));
    }

    // Members' dates are local time in the zone as it is when the package is made, the zone
    // read again for each package.
    void datesInLocalTime()
    {
        const QByteArray saved = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", saved);
            else
                qunsetenv("TZ");
            ::tzset();
        });
        QVERIFY(TestSupport::makeTree(build(), {{"a.htm", text(100, 1)}}));
        // Zones given by their rules, so no zone files are needed: whole hours either side,
        // quarter hours, and summer time.
        for (const char* zone : {"UTC0", "XST-12:45XDT-13:45,M9.5.0/2:45,M4.1.0/3:45", "EST5EDT,M3.2.0,M11.1.0", "XST+9:30"}) {
            // Nothing converts a local time between the change of zone and the packing.
            qputenv("TZ", zone);
            const Status made = pack(build());
            QVERIFY2(made, qPrintable(TestSupport::errorText(made)));
            // Taken under the same zone as the packing, so the expected date is converted the same
            // way.
            const QMap<QString, Source> sources = snapshot(build());
            const QByteArray package = readFile(build() + QLatin1Char('/') + kPackage);
            // Removed so the next round does not pack this package as a member.
            QVERIFY(QFile::remove(build() + QLatin1Char('/') + kPackage));
            const auto members = MxpReader::parse(package);
            QVERIFY2(members.has_value(), qPrintable(TestSupport::errorText(members)));
            QCOMPARE(members->size(), 1);
            const std::array<int, 6>& expected = sources.value(QStringLiteral("a.htm")).date;
            QVERIFY2(members->first().date == expected, zone);
        }
    }

    void readerRejectsDamage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addRow("header") << "header";
        QTest::addRow("cut short") << "cut";
        QTest::addRow("compressed byte") << "flip";
        QTest::addRow("end-of-member word") << "end";
    }
    void readerRejectsDamage()
    {
        QFETCH(QString, damage);
        // 1500 bytes give a member of two slices.
        QVERIFY(TestSupport::makeTree(build(), {{"a.mxi", text(1500, 3)}}));
        QVERIFY(pack(build()));
        QByteArray package = readFile(build() + QLatin1Char('/') + kPackage);
        // The undamaged package must parse, so each rejection below comes from the damage alone.
        QVERIFY(MxpReader::parse(package).has_value());
        // Header 8, name 4 + 5, date 12, codes 8: the first slice record starts at byte 37.
        if (damage == "header")
            package[0] = 4;
        else if (damage == "cut")
            package.chop(1);
        else if (damage == "flip")
            package[37 + 8 + 20] = char(package[37 + 8 + 20] ^ 0x55);
        else
            package[package.size() - 1] = 1;
        // The damage is one of: the first byte set to 4, the last byte cut off, byte 65 XORed with
        // 0x55, or the last byte set to 1; the reader must refuse each.
        QVERIFY(!MxpReader::parse(package).has_value());
    }

    void readsAndRepacksRealPackages_data()
    {
        QTest::addColumn<QString>("path");
        const QString corpus = TestSupport::corpusFolder();
        QStringList packages;
        if (!corpus.isEmpty())
            for (const QString folder : {"phakt/release", "mxp-samples"})
                for (const QFileInfo& info : QDir(corpus + "/" + folder).entryInfoList({"*.mxp"}, QDir::Files))
                    packages.append(info.filePath());
        // With no packages found, a single empty row lets the test report a skip instead of
        // running no rows at all.
        if (packages.isEmpty())
            QTest::addRow("no corpus") << QString();
        for (const QString& package : packages)
            QTest::addRow("%s", qPrintable(QFileInfo(package).fileName())) << package;
    }
    // Real packages parse whole; their members, packed again, come out with the same names, codes
    // and content.
    void readsAndRepacksRealPackages()
    {
        QFETCH(QString, path);
        if (path.isEmpty())
            QSKIP("the corpus is not present");
        const auto original = MxpReader::parse(readFile(path));
        QVERIFY2(original.has_value(), qPrintable(TestSupport::errorText(original)));
        QVERIFY(!original->isEmpty());
        // Real packages lead with their .mxi member, compared ignoring case.
        QVERIFY(original->first().name.toLower().endsWith(".mxi"));

        QMap<QByteArray, MxpReader::Member> byName;
        bool keepsCodes = true;
        for (const MxpReader::Member& member : *original) {
            // byName finds repacked members by name; the size check below shows the names are
            // unique.
            byName.insert(member.name, member);
            const FolderItem file = FolderItem::fromPath(build() + QLatin1Char('/') + QFile::decodeName(member.name));
            QVERIFY(file.WriteAll(member.content));
            // Stored codes are reversed, so they are turned back before being set on the file.
            QVERIFY(file.SetMacCodes(reversed(member.type), reversed(member.creator)));
            // keepsCodes turns false once the file system fails to keep a code, and the code
            // comparisons below are then skipped.
            keepsCodes = keepsCodes && file.MacType() == reversed(member.type);
        }
        QCOMPARE(byName.size(), original->size());

        const Status made = pack(build(), "repacked.mxp");
        if (!made)
            QFAIL(qPrintable(made.error()));
        const auto repacked = MxpReader::parse(readFile(build() + "/repacked.mxp"));
        QVERIFY2(repacked.has_value(), qPrintable(TestSupport::errorText(repacked)));
        QCOMPARE(repacked->size(), original->size());
        // Only the leading member's place is compared: the .mxi comes first, while the others are
        // found by name.
        QCOMPARE(repacked->first().name, original->first().name);
        for (const MxpReader::Member& member : *repacked) {
            QVERIFY2(byName.contains(member.name), member.name.constData());
            const MxpReader::Member& before = byName.value(member.name);
            QCOMPARE(member.content, before.content);
            // Equal slice sizes show the same 1024-byte split of each member.
            QCOMPARE(member.sliceSizes, before.sliceSizes);
            if (keepsCodes) {
                QCOMPARE(member.type, before.type);
                QCOMPARE(member.creator, before.creator);
            }
        }
    }
};

QTEST_GUILESS_MAIN(MakeMXPTest)
#include "MakeMXPTest.moc"
