#include "app/RegGlobals.h"
#include "app/OrluGlobals.h"
#include "package/MakeMXP.h"
#include "platform/FileIO.h"
#include "platform/FolderItem.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using FileIO::TestHooks::Moment;

namespace {

Moment gKillAt = Moment::Written;

QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The hidden items of ours in a folder.
QStringList ours(const QString& folder)
{
    return QDir(folder).entryList({".parvelle*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// A process that writes a file is ended with SIGKILL at a chosen moment: the old file stays as it
// was, and no hidden file of ours outlives the next run's write into that folder (where the file
// system makes unnamed files, none is ever named before the file is whole, and a file that takes
// a free name is never named but by it).
class KillTest final : public QObject {
    Q_OBJECT
private slots:
    void killedWriterLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<Moment>("at");
        for (const QString what : {"writer", "copy into a folder", "preferences", "package"})
            for (const bool unnamed : {true, false}) {
                const char* how = unnamed ? "unnamed" : "named";
                QTest::addRow("%s, %s, mid-write", qPrintable(what), how) << what << unnamed << Moment::Written;
                // The package is made under a new name in a folder of its own: nothing to replace.
                if (unnamed && what != "package")
                    QTest::addRow("%s, %s, linked", qPrintable(what), how) << what << unnamed << Moment::Linked;
            }
    }
    void killedWriterLeavesTheOldFile()
    {
        QFETCH(QString, what);
        QFETCH(bool, unnamed);
        QFETCH(Moment, at);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/folder";
        const QString from = dir.path() + "/from";
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(from));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
        qputenv("TMPDIR", QFile::encodeName(folder));
        // Past the writer's buffer, so the kill comes with part of the bytes on the disk.
        const QByteArray bytes(3 * 1024 * 1024, 'n');
        QString target = folder + "/target";
        if (what == "copy into a folder")
            target = folder + "/Insert.htm";
        else if (what == "preferences")
            target = RegGlobals::getPrefFile().path();
        else if (what == "package")
            target = from + "/Insert.mxp";
        const QByteArray old = "old bytes\n";
        QVERIFY(put(target, old));
        QVERIFY(put(from + "/Insert.htm", bytes));

        gKillAt = at;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            FileIO::TestHooks::unnamedFiles = unnamed;
            FileIO::TestHooks::moment = [](Moment moment, qint64) {
                if (moment == gKillAt)
                    ::raise(SIGKILL);
            };
            if (what == "writer")
                (void)FileIO::writeAll(target, bytes);
            else if (what == "copy into a folder")
                (void)FolderItem::fromPath(from + "/Insert.htm").CopyFileTo(FolderItem::fromPath(folder));
            else if (what == "preferences")
                RegGlobals::saveprefs();
            else
                (void)OrluGlobals::makeMXP(FolderItem::fromPath(from), "Insert.mxp");
            ::_exit(3);
        }
        const std::optional<int> ended = TestSupport::waitForChild(child);
        QVERIFY2(ended, "the child did not end within 30 seconds");
        const int status = *ended;
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString("status %1").arg(status)));

        QCOMPARE(get(target), old);
        // Nothing is named before it is whole; the package's private folder waits for the next write.
        if (unnamed && at == Moment::Written)
            QCOMPARE(ours(folder), what == "package" ? QStringList{ours(folder).value(0)} : QStringList());
        FileIO::TestHooks::forgetSweptFolders();   // the next run
        QVERIFY(FileIO::writeAll(folder + "/next", "next"));
        QCOMPARE(ours(folder), QStringList());
        QCOMPARE(get(target), old);
        if (what != "copy into a folder")
            QVERIFY(!QFile::exists(folder + "/Insert.htm"));
    }

    // A new file that takes a free name is never named but by it: a process ended right after the
    // commit leaves the whole file and nothing hidden, before any next run.
    void killedAfterTakingAFreeNameLeavesNothingHidden_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addRow("writer") << false;
        QTest::addRow("copy into a folder") << true;
    }
    void killedAfterTakingAFreeNameLeavesNothingHidden()
    {
        QFETCH(bool, copy);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/folder";
        QVERIFY(QDir().mkpath(folder));
        const QByteArray bytes(3 * 1024 * 1024, 'n');
        QVERIFY(put(dir.path() + "/Insert.htm", bytes));
        const QString target = folder + "/Insert.htm";

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Were the file named before it takes its name, the end comes there.
            FileIO::TestHooks::moment = [](Moment moment, qint64) {
                if (moment == Moment::Linked)
                    ::raise(SIGKILL);
            };
            if (copy)
                (void)FileIO::copy(dir.path() + "/Insert.htm", target);
            else
                (void)FileIO::writeAll(target, bytes);
            ::raise(SIGKILL);
            ::_exit(3);
        }
        const std::optional<int> ended = TestSupport::waitForChild(child);
        QVERIFY2(ended, "the child did not end within 30 seconds");
        const int status = *ended;
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString("status %1").arg(status)));
        QCOMPARE(ours(folder), QStringList());
        QCOMPARE(get(target), bytes);
    }

    // What a running writer holds is never swept, by itself or by another instance.
    void runningWritersTemporaryIsNeverTaken()
    {
        QTemporaryDir dir;
        const auto fallback = qScopeGuard([] { FileIO::TestHooks::unnamedFiles = true; });
        FileIO::TestHooks::unnamedFiles = false;
        auto writer = FileIO::Writer::open(dir.path() + "/first");
        QVERIFY(writer);
        QVERIFY(writer->write("first"));
        FileIO::TestHooks::forgetSweptFolders();   // as another run would
        QVERIFY(FileIO::writeAll(dir.path() + "/second", "second"));
        QCOMPARE(ours(dir.path()).size(), 1);
        QVERIFY(writer->commit());
        QCOMPARE(get(dir.path() + "/first"), QByteArray("first"));
        QCOMPARE(ours(dir.path()), QStringList());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    KillTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KillTest.moc"
