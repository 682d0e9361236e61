#include "platform/FileIO.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool put(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Puts an item of the named kind at path: what a read must refuse without waiting, or what a
// write must replace without writing through.
bool makeObstacle(const QString& kind, const QString& path, const QString& elsewhere)
{
    if (kind == "link")
        return QFile::link(elsewhere, path);
    if (kind == "dangling link")
        return QFile::link(elsewhere + ".not-yet", path);
    if (kind == "pipe")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == "link to a device")
        return QFile::link("/dev/zero", path);
    if (kind == "folder")
        return QDir().mkdir(path);
    return false;
}

// Every item below folder, hidden ones too, with its kind and what it holds: a file's bytes, a
// link's target (never followed), a folder or a pipe by its kind alone.
QMap<QString, QByteArray> items(const QString& folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        QByteArray what = "<gone>";
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            what = S_ISLNK(info.st_mode)    ? "link to " + QFile::encodeName(QFileInfo(path).symLinkTarget())
                 : S_ISDIR(info.st_mode)  ? QByteArray("<folder>")
                 : S_ISFIFO(info.st_mode) ? QByteArray("<pipe>")
                 : S_ISREG(info.st_mode)  ? "file: " + get(path)
                                          : QByteArray("<other>");
        found.insert(path.mid(folder.size() + 1), what);
    }
    return found;
}

const QString kHex = "0123456789abcdef0123456789abcdef";

// A hidden item of the named kind, as a killed run of ours leaves it or as anyone else might.
bool plant(const QString& kind, const QString& path, const QString& outside)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == "file")
        return put(path, "planted");
    if (kind == "empty folder")
        return QDir().mkdir(path);
    if (kind == "link")
        return QFile::link(outside, path);
    if (kind == "pipe")
        return ::mkfifo(native.constData(), 0600) == 0;
    if (!QDir().mkdir(path))
        return false;
    if (kind == "folder of files")
        return put(path + "/one", "one") && put(path + "/two", "two");
    if (kind == "folder holding a folder")
        return QDir().mkdir(path + "/sub");
    if (kind == "folder holding a link")
        return QFile::link(outside, path + "/link");
    if (kind == "folder holding a file and a folder")
        return put(path + "/one", "one") && QDir().mkdir(path + "/sub");
    return false;
}

// What a moment of the writer saw of the hidden names in its folder.
struct WriterWatch {
    QString folder;
    QStringList whileWritten;   // hidden names at each Written moment
    int linked = 0;
    QMap<QString, qint64> atLinked;   // hidden name and size at the Linked moment
};
WriterWatch gWatch;

// What a test does to a set-aside file at the SetAside moment, and where.
QString gAsideFolder;
QString gAsideChange;
QString gAsideSource;

} // namespace

class FileIOTest final : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString at(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

private slots:
    void cleanup()
    {
        for (const QString& name : entries(m_dir.path())) {
            const QFileInfo info(at(name));
            if (info.isDir() && !info.isSymLink())
                QDir(at(name)).removeRecursively();
            else
                QFile::remove(at(name));
        }
    }

    // Anything but a regular file is refused at once, never read and never waited on; the
    // failure names the file and says why.
    void readerRefusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::addRow("pipe") << "pipe" << "it is not a regular file";
        QTest::addRow("link to a device") << "link to a device" << "it is not a regular file";
        QTest::addRow("folder") << "folder" << "it is a folder";
        QTest::addRow("dangling link") << "dangling link" << QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::addRow("missing") << "" << QString::fromLocal8Bit(std::strerror(ENOENT));
    }
    void readerRefusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QString path = at("item.edml");
        if (!kind.isEmpty())
            QVERIFY(makeObstacle(kind, path, at("elsewhere")));
        const auto read = FileIO::readAll(path);
        QVERIFY(!read);
        QVERIFY2(read.error().contains(path) && read.error().contains(why), qPrintable(read.error()));
        FileState state;
        QVERIFY(!FileIO::copy(path, at("copy.edml"), &state));
        QVERIFY(!QFile::exists(at("copy.edml")));
    }

    void readerTakesRegularFilesWhole()
    {
        const QByteArray bytes = "caf\xe9\r\n\x00\xff" + QByteArray(200000, 'r');
        QVERIFY(put(at("file.htm"), bytes));
        QVERIFY(QFile::link(at("file.htm"), at("link.htm")));
        FileState state;
        QCOMPARE(*FileIO::readAll(at("link.htm"), FileIO::kLargestHeldFile, &state), bytes);
        QCOMPARE(state.stamp.size, bytes.size());
        QVERIFY(state.stamp.modifiedNs > 0);
        QCOMPARE(*FileIO::readAll(at("file.htm"), bytes.size()), bytes);   // the cap is inclusive

        const auto capped = FileIO::readAll(at("file.htm"), bytes.size() - 1);
        QVERIFY(!capped);
        QVERIFY2(capped.error().contains("larger than"), qPrintable(capped.error()));
    }

    // A file written while it is read gave no whole copy of any one state.
    void fileChangedWhileReadIsNoWholeRead()
    {
        QVERIFY(put(at("growing.edml"), QByteArray(4096, 'a')));
        auto reader = FileIO::Reader::open(at("growing.edml"));
        QVERIFY(reader);
        char half[2048];
        QCOMPARE(reader->read(half, sizeof half), qint64(sizeof half));
        QVERIFY(put(at("growing.edml"), "more", QIODevice::Append));
        const Status same = reader->checkUnchanged();
        QVERIFY(!same);
        QVERIFY2(same.error().contains("changed while it was read"), qPrintable(same.error()));
    }

    // Whatever stands at the name is replaced itself: nothing it points at is written, a pipe
    // holds nothing up, and no temporary file is left.
    void writerReplacesWhatStandsAtTheName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("copy");
        for (const bool copy : {false, true})
            for (const char* kind : {"link", "dangling link", "pipe", "link to a device"})
                QTest::addRow("%s over a %s", copy ? "copy" : "write", kind) << QString(kind) << copy;
    }
    void writerReplacesWhatStandsAtTheName()
    {
        QFETCH(QString, kind);
        QFETCH(bool, copy);
        QTemporaryDir elsewhere, from;
        const QString outside = elsewhere.path() + "/notes.txt";
        QVERIFY(put(outside, "keep me"));
        const QString path = at("target");
        QVERIFY(makeObstacle(kind, path, outside));

        const QByteArray bytes(300000, 'w');
        FileState written;
        Status done;
        if (copy) {
            QVERIFY(put(from.path() + "/source", bytes));
            done = FileIO::copy(from.path() + "/source", path, nullptr, &written);
        } else {
            done = FileIO::writeAll(path, bytes, &written);
        }
        QVERIFY2(done, qPrintable(TestSupport::errorText(done)));
        QCOMPARE(FileIO::stampAt(path), std::optional<FileStamp>(written.stamp));
        QCOMPARE(get(path), bytes);
        QCOMPARE(get(outside), QByteArray("keep me"));
        QCOMPARE(entries(elsewhere.path()), QStringList{"notes.txt"});
        QCOMPARE(entries(m_dir.path()), QStringList{"target"});
        QVERIFY(FileIO::checkState(path, written));
    }

    void writerRefusesAFolderAndLeavesNothingWhenDropped()
    {
        QVERIFY(QDir().mkdir(at("folder")));
        QVERIFY(!FileIO::writeAll(at("folder"), "x"));
        QVERIFY(QFileInfo(at("folder")).isDir());
        QVERIFY(put(at("old"), "old bytes"));
        {
            auto writer = FileIO::Writer::open(at("old"));
            QVERIFY(writer);
            QVERIFY(writer->write(QByteArray(600000, 'n')));   // past the buffer: on the disk already
        }
        QCOMPARE(get(at("old")), QByteArray("old bytes"));
        QCOMPARE(entries(m_dir.path()), (QStringList{"folder", "old"}));
    }

    // On a full disk the write fails with the system's reason and the old file stays.
    void fullDiskKeepsTheOldFile()
    {
        QVERIFY(put(at("prefs"), "old"));
        Status done;
        {
            const TestSupport::FileSizeLimit limit(1000);
            QVERIFY(limit.ok());
            done = FileIO::writeAll(at("prefs"), QByteArray(100000, 'b'));
        }
        QVERIFY(!done);
        QVERIFY2(done.error().contains(QString::fromLocal8Bit(std::strerror(EFBIG))) && done.error().contains(at("prefs")),
                 qPrintable(done.error()));
        QCOMPARE(get(at("prefs")), QByteArray("old"));
        QCOMPARE(entries(m_dir.path()), QStringList{"prefs"});
    }

    // A process whose file-size limit is reached is told so by the write, as on a full disk,
    // instead of being ended by the signal the system sends.
    void fileSizeLimitIsAFailureNotAnEnd()
    {
        const QString path = at("limited");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            FileIO::ignoreFileSizeSignal();
            const rlimit tiny{100, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &tiny);
            const Status done = FileIO::writeAll(path, QByteArray(10000, 'z'));
            ::_exit(!done && done.error().contains(QString::fromLocal8Bit(std::strerror(EFBIG))) ? 0 : 1);
        }
        const std::optional<int> ended = TestSupport::waitForChild(child);
        QVERIFY2(ended, "the child did not end within 30 seconds");
        const int status = *ended;
        QVERIFY2(WIFEXITED(status), WIFSIGNALED(status) ? qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))) : "");
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(!QFile::exists(path));
    }

    // A source goes only while it is, by identity, state and bytes, the file that was read. Each
    // row says what must stand at the name afterwards (nothing, or these bytes, through a link or
    // not) and why the source was kept.
    void removalTakesOnlyTheFileThatWasRead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QByteArray>("left");   // null: nothing at the name
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("why");
        const QByteArray original(5000, 'o');
        const QString changed = "it changed after it was copied";
        QTest::addRow("unchanged") << "" << true << QByteArray() << false << "";
        QTest::addRow("appended") << "append" << false << original + '!' << false << changed;
        QTest::addRow("overwritten, same size") << "overwrite" << false << QByteArray(5000, 'e') << false << changed;
        QTest::addRow("renamed over") << "rename" << false << QByteArray(5000, 'r') << false << changed;
        QTest::addRow("replaced by a link") << "link" << false << original << true << "it is a link";
        QTest::addRow("gone") << "remove" << false << QByteArray() << false << "no longer";
        QTest::addRow("a link to a file elsewhere") << "was a link" << false << original << true
                                                    << "it is a link; the link and the file it points to were kept";
        QTest::addRow("read error") << "read error" << false << original << false << QString::fromLocal8Bit(std::strerror(EIO));
        QTest::addRow("no rename that refuses to replace") << "no noreplace" << true << QByteArray() << false << "";
    }
    void removalTakesOnlyTheFileThatWasRead()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        QFETCH(QByteArray, left);
        QFETCH(bool, link);
        QFETCH(QString, why);
        const QString source = at("Insert Entry.htm");
        const QByteArray original(5000, 'o');
        QTemporaryDir elsewhere;
        if (change == "was a link") {
            QVERIFY(put(elsewhere.path() + "/real.htm", original));
            QVERIFY(QFile::link(elsewhere.path() + "/real.htm", source));
        } else {
            QVERIFY(put(source, original));
        }
        FileState read;
        QVERIFY(FileIO::copy(source, at("copy.htm"), &read));

        if (change == "append") {
            QVERIFY(put(source, "!", QIODevice::Append));
        } else if (change == "overwrite") {
            QVERIFY(put(source, left, QIODevice::ReadWrite));   // in place, same size, same tick
        } else if (change == "rename") {
            QVERIFY(put(at("new.htm"), left));
            QCOMPARE(::rename(QFile::encodeName(at("new.htm")).constData(), QFile::encodeName(source).constData()), 0);
        } else if (change == "link") {
            QVERIFY(QFile::remove(source));
            QVERIFY(QFile::link(at("copy.htm"), source));
        } else if (change == "remove") {
            QVERIFY(QFile::remove(source));
        }
        static QString faulty;
        faulty = change == "read error" ? source : QString();
        FileIO::TestHooks::readFault = [](const QString& path) { return path == faulty ? EIO : 0; };
        if (change == "no noreplace")
            FileIO::TestHooks::renameNoReplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        const auto unhook = qScopeGuard([] {
            FileIO::TestHooks::readFault = nullptr;
            FileIO::TestHooks::renameNoReplace = nullptr;
        });

        const Status done = FileIO::removeIfUnchanged(source, read);
        QCOMPARE(bool(done), removed);
        if (!removed)
            QVERIFY2(done.error().contains(source) && done.error().contains(why), qPrintable(done.error()));
        QCOMPARE(QFileInfo(source).isSymLink(), link);
        QCOMPARE(QFileInfo::exists(source), !left.isNull());
        if (!left.isNull())
            QCOMPARE(get(source), left);
        if (change == "was a link")
            QCOMPARE(get(elsewhere.path() + "/real.htm"), original);
        QCOMPARE(get(at("copy.htm")), original);
        for (const QString& name : entries(m_dir.path()))
            QVERIFY2(!name.startsWith(".parvelle-"), qPrintable(name));
    }

    // A removal stopped while its source is set aside: the next start puts the source back, or
    // keeps it under a visible name where its own has been taken, and says so; a removal still
    // running (its process stopped, not ended) keeps its file.
    void setAsideSourceIsPutBack_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addRow("name free") << "free";
        QTest::addRow("name taken meanwhile") << "taken";
        QTest::addRow("name and kept name taken meanwhile") << "taken twice";
        QTest::addRow("removal still running") << "running";
    }
    void setAsideSourceIsPutBack()
    {
        QFETCH(QString, situation);
        const QString source = at("Insert.htm");
        const QByteArray original(300000, 's');
        QVERIFY(put(source, original));
        FileState read;
        QVERIFY(FileIO::copy(source, at("copy.htm"), &read));

        const bool running = situation == "running";
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            FileIO::TestHooks::moment = running ? [](FileIO::TestHooks::Moment m, qint64) {
                if (m == FileIO::TestHooks::Moment::SetAside)
                    ::raise(SIGSTOP);
            } : [](FileIO::TestHooks::Moment m, qint64) {
                if (m == FileIO::TestHooks::Moment::SetAside)
                    ::raise(SIGKILL);
            };
            (void)FileIO::removeIfUnchanged(source, read);
            ::_exit(3);
        }
        const auto reap = qScopeGuard([child] {
            if (::kill(child, SIGKILL) == 0)
                ::waitpid(child, nullptr, 0);
        });
        const std::optional<int> ended = TestSupport::waitForChild(child, 30, WUNTRACED);
        QVERIFY2(ended, "the child neither stopped nor ended within 30 seconds");
        const int status = *ended;
        QVERIFY2(running ? WIFSTOPPED(status) : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                 qPrintable(QString("status %1").arg(status)));
        QVERIFY(!QFile::exists(source));

        if (running) {
            QCOMPARE(FileIO::restoreSetAside(m_dir.path()), QStringList());
            QVERIFY(!QFile::exists(source));   // still the running removal's
            QCOMPARE(::kill(child, SIGKILL), 0);
            QVERIFY(TestSupport::waitForChild(child));
        }
        const bool taken = situation.startsWith("taken");
        if (taken)
            QVERIFY(put(source, "a new file"));
        // The "_" keeps a kept file out of every behaviour's collection, the ")" out of the scan.
        if (situation == "taken twice")
            QVERIFY(put(at("_Insert.htm (kept by Parvelle)"), "kept before"));
        const QStringList messages = FileIO::restoreSetAside(m_dir.path());
        if (taken) {
            const QString kept = at(situation == "taken twice" ? "_Insert.htm (kept by Parvelle 2)" : "_Insert.htm (kept by Parvelle)");
            QCOMPARE(get(source), QByteArray("a new file"));
            QCOMPARE(get(kept), original);
            if (situation == "taken twice")
                QCOMPARE(get(at("_Insert.htm (kept by Parvelle)")), QByteArray("kept before"));
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.first().contains(source) && messages.first().contains(kept), qPrintable(messages.first()));
        } else {
            QCOMPARE(messages, QStringList());
            QCOMPARE(get(source), original);
        }
        for (const QString& name : entries(m_dir.path()))
            QVERIFY2(!name.startsWith(".parvelle-"), qPrintable(name));
    }

    // A source that changes while it is set aside, or whose name is taken meanwhile, is kept: put
    // back under its name, or beside a newcomer under the kept name, and the failure says so.
    // Without a rename that refuses to replace, the fallback must refuse a taken name just the same.
    void setAsideSourceThatChangesIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("noReplace");
        QTest::addRow("bytes appended while aside") << "append" << false;
        QTest::addRow("times changed while aside") << "touch" << false;
        QTest::addRow("name taken meanwhile") << "newcomer" << false;
        QTest::addRow("name taken meanwhile, no rename that refuses to replace") << "newcomer" << true;
    }
    void setAsideSourceThatChangesIsKept()
    {
        QFETCH(QString, change);
        QFETCH(bool, noReplace);
        const QString source = at("Insert.htm");
        const QByteArray original(5000, 'o');
        QVERIFY(put(source, original));
        FileState read;
        QVERIFY(FileIO::copy(source, at("copy.htm"), &read));

        gAsideFolder = m_dir.path();
        gAsideChange = change;
        gAsideSource = source;
        FileIO::TestHooks::moment = [](FileIO::TestHooks::Moment m, qint64) {
            if (m != FileIO::TestHooks::Moment::SetAside)
                return;
            const QStringList aside = QDir(gAsideFolder).entryList({".parvelle-aside-*"}, QDir::Files | QDir::Hidden);
            if (aside.size() != 1)
                return;
            const QString path = gAsideFolder + "/" + aside.first();
            if (gAsideChange == "append") {
                put(path, "!", QIODevice::Append);
            } else {
                // A time long past: the bytes are as they were, the file is not.
                const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
                ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, AT_SYMLINK_NOFOLLOW);
                if (gAsideChange == "newcomer")
                    put(gAsideSource, "newcomer");
            }
        };
        if (noReplace)
            FileIO::TestHooks::renameNoReplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        const auto unhook = qScopeGuard([] {
            FileIO::TestHooks::moment = nullptr;
            FileIO::TestHooks::renameNoReplace = nullptr;
        });

        const Status done = FileIO::removeIfUnchanged(source, read);
        QVERIFY(!done);
        QVERIFY2(done.error().contains(source) && done.error().contains("it changed after it was copied"), qPrintable(done.error()));
        const QString kept = at("_Insert.htm (kept by Parvelle)");
        if (change == "newcomer") {
            QCOMPARE(get(source), QByteArray("newcomer"));
            QCOMPARE(get(kept), original);
            QVERIFY2(done.error().contains("its name was taken meanwhile") && done.error().contains(kept), qPrintable(done.error()));
        } else {
            QCOMPARE(get(source), change == "append" ? original + '!' : original);
            QVERIFY(!QFile::exists(kept));
        }
        QCOMPARE(get(at("copy.htm")), original);
        for (const QString& name : entries(m_dir.path()))
            QVERIFY2(!name.startsWith(".parvelle-"), qPrintable(name));
    }

    // Only the exact names and kinds that we make are ever taken: a look-alike, whoever made it,
    // outlives a writer, a work folder and the start's restore in its folder, whole.
    void onlyOurStaleItemsAreTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("becomes");   // empty: stays as it was; "-": gone; else the name it is put back at
        const QString notHex = QString(kHex).replace('a', 'g');
        const QString newName = ".parvelle-new-" + kHex;
        const QString workName = ".parvelle-mxp-" + kHex;
        const QString aside = ".parvelle-aside-";
        QTest::addRow("new file, 31 digits") << ".parvelle-new-" + kHex.left(31) << "file" << "";
        QTest::addRow("new file, 33 digits") << newName + "0" << "file" << "";
        QTest::addRow("new file, upper-case digits") << ".parvelle-new-" + kHex.toUpper() << "file" << "";
        QTest::addRow("new file, not hex") << ".parvelle-new-" + notHex << "file" << "";
        QTest::addRow("new file, a word") << ".parvelle-new-notes" << "file" << "";
        QTest::addRow("new file's name on a folder") << newName << "folder of files" << "";
        QTest::addRow("new file's name on a link") << newName << "link" << "";
        QTest::addRow("new file's name on a pipe") << newName << "pipe" << "";
        QTest::addRow("work folder's name on a file") << workName << "file" << "";
        QTest::addRow("work folder, upper-case digits") << ".parvelle-mxp-" + kHex.toUpper() << "folder of files" << "";
        QTest::addRow("work folder holding a folder") << workName << "folder holding a folder" << "";
        QTest::addRow("work folder holding a link") << workName << "folder holding a link" << "";
        QTest::addRow("work folder holding a file and a folder") << workName << "folder holding a file and a folder" << "";
        QTest::addRow("set-aside, not hex") << aside + notHex + "-Insert.htm" << "file" << "";
        QTest::addRow("set-aside, upper-case digits") << aside + kHex.toUpper() + "-Insert.htm" << "file" << "";
        QTest::addRow("set-aside of ..") << aside + kHex + "-.." << "file" << "";
        QTest::addRow("set-aside of .") << aside + kHex + "-." << "file" << "";
        QTest::addRow("set-aside of no name") << aside + kHex + "-" << "file" << "";
        QTest::addRow("set-aside without its dash") << aside + kHex + "Insert.htm" << "file" << "";
        QTest::addRow("set-aside's name on a folder") << aside + kHex + "-Insert.htm" << "folder of files" << "";
        // Ours, left by a killed run.
        QTest::addRow("stale new file") << newName << "file" << "-";
        QTest::addRow("stale work folder") << workName << "folder of files" << "-";
        QTest::addRow("stale empty work folder") << workName << "empty folder" << "-";
        QTest::addRow("stale set-aside source") << aside + kHex + "-Insert.htm" << "file" << "Insert.htm";
        QTest::addRow("stale set-aside hidden source") << aside + kHex + "-.Insert.htm" << "file" << ".Insert.htm";
    }
    void onlyOurStaleItemsAreTaken()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, becomes);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.path() + "/outside.txt";
        QVERIFY(put(outside, "outside"));
        const QString folder = at("folder");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(plant(kind, folder + "/" + name, outside));
        const QMap<QString, QByteArray> before = items(folder);

        FileIO::TestHooks::forgetSweptFolders();
        QVERIFY(FileIO::writeAll(folder + "/written", "written"));
        FileIO::TestHooks::forgetSweptFolders();
        {
            const auto work = FileIO::WorkFolder::make(folder);
            QVERIFY2(work, qPrintable(TestSupport::errorText(work)));
        }
        QCOMPARE(FileIO::restoreSetAside(folder), QStringList());

        QMap<QString, QByteArray> after = items(folder);
        QCOMPARE(after.take("written"), QByteArray("file: written"));
        QMap<QString, QByteArray> expected;
        if (becomes.isEmpty())
            expected = before;
        else if (becomes != "-")
            expected.insert(becomes, before.value(name));
        QCOMPARE(after, expected);
        QCOMPARE(items(elsewhere.path()), (QMap<QString, QByteArray>{{"outside.txt", "file: outside"}}));
    }

    // A new file takes a free name itself: no hidden name exists at any moment, so none can be left.
    // Only one that replaces what stands at its name passes through a hidden name, whole.
    void writerUsesAHiddenNameOnlyToReplace_data()
    {
        QTest::addColumn<QString>("standing");   // what is at the name before; empty: nothing
        QTest::addRow("free name") << "";
        QTest::addRow("over a file") << "file";
        QTest::addRow("over a dangling link") << "dangling link";
    }
    void writerUsesAHiddenNameOnlyToReplace()
    {
        QFETCH(QString, standing);
        const QString path = at("target");
        if (standing == "file")
            QVERIFY(put(path, "old"));
        else if (!standing.isEmpty())
            QVERIFY(makeObstacle(standing, path, at("elsewhere")));
        gWatch = WriterWatch{m_dir.path(), {}, 0, {}};
        FileIO::TestHooks::moment = [](FileIO::TestHooks::Moment m, qint64) {
            const QStringList hidden = QDir(gWatch.folder).entryList({".parvelle-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
            if (m == FileIO::TestHooks::Moment::Written) {
                gWatch.whileWritten += hidden;
            } else if (m == FileIO::TestHooks::Moment::Linked) {
                ++gWatch.linked;
                for (const QString& name : hidden)
                    gWatch.atLinked.insert(name, QFileInfo(gWatch.folder + "/" + name).size());
            }
        };
        const auto unhook = qScopeGuard([] { FileIO::TestHooks::moment = nullptr; });

        const QByteArray bytes(600000, 'w');   // past the buffer: written before the commit
        QVERIFY(FileIO::writeAll(path, bytes));
        QCOMPARE(gWatch.whileWritten, QStringList());
        if (standing.isEmpty()) {
            QCOMPARE(gWatch.linked, 0);
        } else {
            QCOMPARE(gWatch.linked, 1);
            QCOMPARE(gWatch.atLinked.size(), 1);
            QVERIFY2(QRegularExpression("^\\.parvelle-new-[0-9a-f]{32}$").match(gWatch.atLinked.firstKey()).hasMatch(),
                     qPrintable(gWatch.atLinked.firstKey()));
            QCOMPARE(gWatch.atLinked.first(), bytes.size());
        }
        QCOMPARE(get(path), bytes);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(entries(m_dir.path()), QStringList{"target"});
    }

    // A folder is swept once in a run, by the first writer or work folder there: what a killed run
    // left is found then, and a folder written into a thousand times is not read a thousand times.
    // A new run sweeps it again.
    void folderIsSweptOnceInARun()
    {
        const QString folder = at("build");
        QVERIFY(QDir().mkdir(folder));
        const QString staleFile = ".parvelle-new-" + kHex;
        const QString staleFolder = ".parvelle-mxp-" + kHex;
        const auto plantStale = [&] { return plant("file", folder + "/" + staleFile, QString()) && plant("folder of files", folder + "/" + staleFolder, QString()); };
        FileIO::TestHooks::forgetSweptFolders();
        QVERIFY(FileIO::writeAll(folder + "/first", "1"));
        QVERIFY(plantStale());
        QVERIFY(FileIO::writeAll(folder + "/second", "2"));
        {
            const auto work = FileIO::WorkFolder::make(folder);
            QVERIFY(work);
        }
        FileIO::sweepStale(folder);
        QCOMPARE(entries(folder), (QStringList{staleFolder, staleFile, "first", "second"}));

        FileIO::TestHooks::forgetSweptFolders();   // a new run
        QVERIFY(FileIO::writeAll(folder + "/third", "3"));
        QCOMPARE(entries(folder), (QStringList{"first", "second", "third"}));

        QVERIFY(plantStale());
        FileIO::TestHooks::forgetSweptFolders();
        FileIO::sweepStale(folder);
        QCOMPARE(entries(folder), (QStringList{"first", "second", "third"}));
    }

    // A user who is not root gets a read-only file replaced, codes and all, and it stays read-only:
    // the mode comes after the codes, which a read-only file refuses to anyone but root.
    void readOnlyFileIsReplacedWithItsCodesByAUser()
    {
        const QString path = at("parvellepref");
        QVERIFY(put(path, "old"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        const QByteArray codes = FileIO::finderInfo("TEXT", "ttxt");
        const auto replace = [&] {
            const Status done = FileIO::writeAll(path, "new", nullptr, codes);
            if (!done)
                std::fprintf(stderr, "%s\n", qPrintable(done.error()));
            return bool(done);
        };
        if (::geteuid() != 0) {
            QVERIFY(replace());
        } else {
            constexpr uid_t nobody = 65534;
            QCOMPARE(::chown(QFile::encodeName(m_dir.path()).constData(), nobody, nobody), 0);
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
                    ::_exit(2);
                ::_exit(replace() ? 0 : 1);
            }
            const std::optional<int> ended = TestSupport::waitForChild(child);
            QVERIFY2(ended, "the child did not end within 30 seconds");
            const int status = *ended;
            QCOMPARE(::chown(QFile::encodeName(m_dir.path()).constData(), 0, 0), 0);
            QVERIFY(WIFEXITED(status));
            if (WEXITSTATUS(status) == 2)
                QSKIP("this system does not let the test become an ordinary user");
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QCOMPARE(get(path), QByteArray("new"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0444));
        QCOMPARE(FileIO::finderInfoAt(path), codes);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FileIOTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileIOTest.moc"
