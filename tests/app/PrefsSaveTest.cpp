#include "app/App.h"
#include "app/FileTypes.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/RegGlobals.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrluGlobals;

namespace {

TestSupport::TemporaryHome* gHome = nullptr;
bool gOwnMounts = false;   // this process has a mount namespace of its own

constexpr uid_t kNobody = 65534;

QString prefPath() { return RegGlobals::getPrefFile().path(); }
QString prefFolder() { return gHome->preferencesFolder(); }

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString systemSays(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setMode(const QString& path, mode_t mode)
{
    (void)::chmod(QFile::encodeName(path).constData(), mode);
}

// A small file system of its own at a folder, for as long as this lives; only in a process with
// its own mount namespace.
class SmallDisk final {
public:
    explicit SmallDisk(const QString& at) : m_at(QFile::encodeName(at))
    {
        m_ok = ::mount("parvelle-test", m_at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    }
    ~SmallDisk()
    {
        if (m_ok)
            (void)::umount2(m_at.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return m_ok; }

private:
    QByteArray m_at;
    bool m_ok = false;
};

// Writes a file at path until the file system has no room left. True once it is full.
bool fill(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    int code = 0;
    for (int i = 0; i < 1024 && code == 0; ++i)
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            code = errno;
    ::close(fd);
    return code == ENOSPC;
}

// Quits the application as the user does, answering every message box shown meanwhile, and
// gives their texts. A window of another kind is closed and named in the list.
QStringList quitAndAnswer()
{
    auto messages = std::make_shared<QStringList>();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [messages] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages->append(box->text());
            box->accept();
        } else {
            messages->append(QStringLiteral("<unexpected %1>").arg(modal->metaObject()->className()));
            modal->close();
        }
    });
    poll.start(5);
    QTimer::singleShot(0, &poll, [] { App::instance()->quit(); });
    const int code = App::instance()->exec();
    if (code != 0)
        messages->append(QStringLiteral("<exit code %1>").arg(code));
    return *messages;
}

} // namespace

// Preferences that cannot be saved are not lost without a word: the user is told why, with the
// file or folder, and the old file stays as it was.
class PrefsSaveTest final : public QObject {
    Q_OBJECT

    // Runs the current test row again in a child process as the unprivileged user nobody, for
    // whom permission bits hold.
    void runAsNobody()
    {
        QProcess child;
        const QString function = QString::fromLatin1(QTest::currentTestFunction());
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--as-nobody"), tag.isEmpty() ? function : function + QLatin1Char(':') + tag});
        QVERIFY2(child.waitForFinished(60000), "the child did not end within a minute");
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        const QString passed = function + QLatin1Char('(') + tag + QLatin1Char(')');
        QVERIFY2(output.contains("PASS   : PrefsSaveTest::" + passed.toUtf8() + "\n"), output.constData());
    }

private slots:
    void init()
    {
        setMode(gHome->path(), 0700);
        setMode(prefFolder(), 0700);
        QDir(prefFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(prefFolder()));
        gAuthorName = "old author";
        gDWVer = "Dreamweaver 8";
        ServerModel.clear();
        gLicense = "old licence";
        QVERIFY(RegGlobals::saveprefs().has_value());
        gAuthorName = "this session's author";
        gLicense = QString(8192, QChar(u'L'));
    }

    void cleanup()
    {
        setMode(gHome->path(), 0700);
        setMode(prefFolder(), 0700);
    }

    void quitTellsWhy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("asUser");   // permission bits stop a write only for a user who is not root
        QTest::addRow("a folder at the file's name") << "folder" << false;
        QTest::addRow("a full disk") << "full" << false;
        QTest::addRow("a read-only configuration folder") << "read-only folder" << true;
        QTest::addRow("a read-only home without a configuration folder") << "read-only home" << true;
    }
    void quitTellsWhy()
    {
        QFETCH(QString, how);
        QFETCH(bool, asUser);
        if (asUser && ::geteuid() == 0)
            return runAsNobody();

        std::optional<SmallDisk> disk;
        QString named = prefPath();
        QString reason;
        if (how == "folder") {
            QVERIFY(QFile::remove(prefPath()));
            QVERIFY(QDir().mkpath(prefPath() + "/inside"));
            reason = "a folder has that name";
        } else if (how == "full") {
            if (!gOwnMounts)
                QSKIP("no mount namespace of our own here to mount a small file system");
            const QByteArray old = read(prefPath());
            disk.emplace(prefFolder());
            QVERIFY(disk->ok());
            QVERIFY(TestSupport::makeTree(prefFolder(), {{RegGlobals::getPrefFile().Name(), old}}));
            QVERIFY(fill(prefFolder() + "/filler"));
            reason = systemSays(ENOSPC);
        } else if (how == "read-only folder") {
            setMode(prefFolder(), 0555);
            reason = systemSays(EACCES);
        } else {
            QDir(prefFolder()).removeRecursively();
            setMode(gHome->path(), 0555);
            named = prefFolder();
            reason = systemSays(EACCES);
        }
        const QByteArray before = read(prefPath());
        const QStringList inFolder = QDir(prefFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        const QStringList messages = quitAndAnswer();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith("The preferences could not be saved.\n\n")
                     && messages.first().contains(QDir::toNativeSeparators(named)) && messages.first().contains(reason),
                 qPrintable(messages.first()));
        QCOMPARE(read(prefPath()), before);
        QCOMPARE(QDir(prefFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), inFolder);
    }

    // The old file's mode comes to the new file without stopping the save: a read-only
    // preferences file in a folder the user may write is replaced at quit.
    void readOnlyFileIsSavedAtQuit()
    {
        if (::geteuid() == 0)
            return runAsNobody();
        setMode(prefPath(), 0444);
        const QStringList messages = quitAndAnswer();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        gAuthorName.clear();
        gLicense.clear();
        RegGlobals::readprefs();
        QCOMPARE(gAuthorName, QString("this session's author"));
        QCOMPARE(gLicense.size(), 8192);
    }

    // The Preferences window's OK saves too, and says so when it cannot.
    void preferencesOkTellsWhy()
    {
        QVERIFY(QFile::remove(prefPath()));
        QVERIFY(QDir().mkpath(prefPath() + "/inside"));
        QVERIFY(TestSupport::makeTree(gHome->dataFolder(), {{"Macromedia/Dreamweaver 8/Configuration/ServerBehaviors/PHP_MySQL/", {}}}));
        Prefs* prefs = Prefs::instance();
        prefs->show();
        QVERIFY(QTest::qWaitForWindowExposed(prefs));
        auto messages = std::make_shared<QStringList>();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [messages] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages->append(box->text());
                box->accept();
            }
        });
        poll.start(5);
        prefs->OKBtn->click();
        QCOMPARE(messages->size(), 1);
        QVERIFY2(messages->first().startsWith("The preferences could not be saved.\n\n")
                     && messages->first().contains(QDir::toNativeSeparators(prefPath())),
                 qPrintable(messages->first()));
        QVERIFY(QFileInfo(prefPath() + "/inside").isDir());
    }
};

int main(int argc, char** argv)
{
    // A child started by runAsNobody: the same tests as the user nobody, who can make nothing
    // in the parent's temporary folder.
    std::vector<char*> args(argv, argv + argc);
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
        qunsetenv("TMPDIR");
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0
            || ::setresuid(kNobody, kNobody, kNobody) != 0) {
            std::perror("cannot become the user nobody");
            return 3;
        }
        args.erase(args.begin() + 1);
    } else {
        gOwnMounts = TestSupport::ownMountNamespace();
    }
    int count = int(args.size());
    TestSupport::TemporaryHome home;
    gHome = &home;
    App app(count, args.data());
    app.setAutoQuit(false);
    FileTypes::Initialize();
    PrefsSaveTest test;
    return QTest::qExec(&test, count, args.data());
}

#include "PrefsSaveTest.moc"
