/*
 * Gives the tests a throwaway home folder wired in through the environment, builders and byte
 * snapshots of file trees, timers that answer or close modal windows, and Linux wrappers for child
 * processes, file-size limits and mounts that undo themselves on destruction. The modal helpers
 * poll every 10 ms from the event loop, so they act only while the test spins it. Each one ties
 * itself to the test function and data row that armed it, so it never acts on a later test's
 * window. fail reports through QTest while a test runs and falls back to a warning otherwise.
 */
#include "common/TestSupport.h"

#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/RegGlobals.h"
#include "catalogue/SBListWin.h"
#include "common/BuilderText.h"
#include "platform/Controls.h"
#include "updates/UpdatesWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>

namespace TestSupport {

TemporaryHome::TemporaryHome()
{
    const QString home = m_dir.path();
    // Every location variable points inside the temporary directory, so code that reads them after
    // construction finds and writes nothing outside it; the folders are made so they exist before
    // any test code looks for them.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_DESKTOP_DIR", (home + QStringLiteral("/Desktop")).toUtf8());
    qputenv("TMPDIR", (home + QStringLiteral("/tmp")).toUtf8());
    QDir().mkpath(dataFolder());
    QDir().mkpath(preferencesFolder());
    QDir().mkpath(desktopFolder());
    QDir().mkpath(home + QStringLiteral("/tmp"));
}

// These paths match what the constructor put into XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_DESKTOP_DIR.
QString TemporaryHome::dataFolder() const { return m_dir.path() + QStringLiteral("/.local/share"); }
QString TemporaryHome::preferencesFolder() const { return m_dir.path() + QStringLiteral("/.config"); }
QString TemporaryHome::desktopFolder() const { return m_dir.path() + QStringLiteral("/Desktop"); }

// Builds files and folders under root from relative paths: one ending in a slash makes a folder,
// any other makes its parent folders and then the file. For example {"a/b/c.txt", "x"} creates a
// and a/b, then a one-byte file. It returns false at the first failure and leaves the entries
// already made in place.
bool makeTree(const QString& root, const QList<QPair<QString, QByteArray>>& entries)
{
    for (const auto& [relative, content] : entries) {
        const QString path = root + QLatin1Char('/') + relative;
        if (relative.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        // A short write counts as failure, so a caller never gets a file smaller than it asked
        // for.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

// Copies everything under from, hidden entries included, to the same relative paths under to; the
// relative part is whatever follows from's length in each found path. QFile::copy does not
// overwrite, so a file already at the target makes it return false.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

namespace {

// An answer whose window stays on top this long after it returned has left it open.
constexpr int kLeftOpenMs = 3000;

// Rejecting a dialog ends its own event loop, so the code waiting in exec() goes on; other widgets
// are only closed.
void dismiss(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
}

// Closes the modal window on show while the current test stands failed: the code that opened it
// then goes on, and the test ends failed at once. One for the whole run.
void closeModalsOfFailedTests()
{
    // The static guard makes the timer once per run; parented to the application, it lives as long
    // as the application does.
    static QPointer<QTimer> closer;
    if (closer)
        return;
    closer = new QTimer(QCoreApplication::instance());
    QObject::connect(closer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && QTest::currentTestFailed())
            dismiss(modal);
    });
    closer->start(10);
}

// The running test function and row, or an empty text between tests.
QString currentTest()
{
    const char* function = QTest::currentTestFunction();
    if (!function)
        return {};
    const char* tag = QTest::currentDataTag();
    // Example: function "packsFolder" with row "empty folder" gives "packsFolder(empty folder)";
    // an empty tag adds nothing.
    return QString::fromLatin1(function) + (tag && *tag ? QStringLiteral("(%1)").arg(QString::fromLatin1(tag)) : QString());
}

void fail(const QString& message)
{
    if (!QTest::currentTestFunction()) {   // outside a test run, such as the screenshots tool
        qWarning("%s", qPrintable(message));
        return;
    }
    // qFail records this file and line as the place of failure, not the caller's, so the message
    // has to carry the detail.
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}

// Watches an answered window: one that stays the top modal window for kLeftOpenMs after its
// answer returned fails the test and is closed. A window under another modal one waits for it.
void watchAnswered(QWidget* answered, const QString& test)
{
    // The watcher is a child of the watched window and dies with it; the shared clock keeps one
    // count across the lambda's calls.
    auto* watcher = new QTimer(answered);
    auto onTop = std::make_shared<QElapsedTimer>();
    onTop->start();
    QObject::connect(watcher, &QTimer::timeout, answered, [watcher, answered, onTop, test] {
        // A hidden window or a test other than the one that answered ends the watch without
        // failing anything.
        if (!answered->isVisible() || currentTest() != test) {
            watcher->stop();
            watcher->deleteLater();
            return;
        }
        // Another modal window on top restarts the clock, so the kLeftOpenMs count starts over
        // once this window is on top again.
        if (QApplication::activeModalWidget() != answered) {
            onTop->restart();
            return;
        }
        if (onTop->elapsed() < kLeftOpenMs)
            return;
        watcher->stop();
        watcher->deleteLater();
        refuseModal(answered, QStringLiteral("the answer left it open"));
    });
    watcher->start(10);
}

} // namespace

QString describeWindow(const QWidget* window)
{
    // Example: a message box titled "Save" with no object name reads as QMessageBox "Save" (object
    // name "") followed by saying and its text.
    if (!window)
        return QStringLiteral("no window");
    QString text = QStringLiteral("%1 \"%2\" (object name \"%3\")")
                       .arg(QString::fromLatin1(window->metaObject()->className()), window->windowTitle(), window->objectName());
    if (auto* box = qobject_cast<const QMessageBox*>(window))
        text += QStringLiteral(" saying \"%1\"").arg(box->text());
    return text;
}

void refuseModal(QWidget* modal, const QString& why)
{
    // The guarded pointer is taken before reporting, so the window is dismissed only if it still
    // exists and shows.
    const QPointer<QWidget> window(modal);
    fail(QStringLiteral("modal window %1: %2").arg(describeWindow(modal), why));
    if (window && window->isVisible())
        dismiss(window);
}

// Arms a 10 ms poll that hands the next visible modal window of the calling test to answer, once.
// A window still visible after answer returns is closed at once if the test has failed, or watched
// otherwise, so that leaving it open fails the test. No window within timeoutMs, or the test
// ending first, fails with a message.
void answerModal(std::function<void(QWidget*)> answer, int timeoutMs)
{
    closeModalsOfFailedTests();
    const QString armedIn = currentTest();
    auto* timer = new QTimer(QCoreApplication::instance());
    auto waited = std::make_shared<QElapsedTimer>();
    // Records whether the armed test had already failed at its last tick, so a test that failed
    // for another reason is not also blamed for seeing no window.
    auto armedTestFailed = std::make_shared<bool>(false);
    waited->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, waited, timeoutMs, armedIn, armedTestFailed] {
        const QString test = currentTest();
        // An answer never outlives its test: it must not answer the next test's window.
        if (test != armedIn) {
            if (test.isEmpty())
                return;   // between tests
            timer->stop();
            timer->deleteLater();
            if (!*armedTestFailed)
                fail(QStringLiteral("the modal answer armed in %1 saw no modal window before that test ended").arg(armedIn));
            return;
        }
        *armedTestFailed = QTest::currentTestFailed();
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before answer runs, so a window that answer itself opens is not taken by
            // this same timer.
            timer->stop();
            timer->deleteLater();
            const QPointer<QWidget> answered(modal);
            answer(modal);
            if (!answered || !answered->isVisible())
                return;
            if (QTest::currentTestFailed())
                dismiss(answered);
            else
                watchAnswered(answered, test);
            return;
        }
        if (waited->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            fail(QStringLiteral("no modal window showed within %1 ms; the active window: %2")
                     .arg(timeoutMs)
                     .arg(describeWindow(QApplication::activeWindow())));
        }
    });
    timer->start(10);
}

// Accepts the next message box, first copying its text out when text is given; any other kind of
// modal window is refused and closed.
void acceptNextMessageBox(QString* text, int timeoutMs)
{
    answerModal([text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            refuseModal(modal, QStringLiteral("a message box was expected"));
            return;
        }
        if (text)
            *text = box->text();
        box->accept();
    }, timeoutMs);
}

void clearSettings()
{
    // Resets the global author, licence, version and configuration folder and deletes the
    // preferences file, so the next test starts from defaults.
    OrluGlobals::gAuthorName.clear();
    OrluGlobals::gLicense.clear();
    OrluGlobals::gDWVer.clear();
    OrluGlobals::gConfigFold = FolderItem();
    QFile::remove(RegGlobals::getPrefFile().path());
}

void deleteProgramWindows()
{
    // Guarded pointers turn null if deleting one window took another with it, and deleting null
    // does nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<SBListWin*>(window) || qobject_cast<Prefs*>(window) || qobject_cast<UpdatesWindow*>(window))
            windows.append(window);
    qDeleteAll(windows);
}

QByteArray builderDialog(const QString& title, bool autoGenerated)
{
    QByteArray text;
    text += "<!DOCTYPE HTML SYSTEM \"-//Macromedia//DWExtension layout-engine 5.0//dialog\">\n";
    if (autoGenerated)
        text += "<!-- auto-generated=true -->\n";
    text += "<html>\n<head>\n<title>" + title.toUtf8() + "</title>\n";
    text += "<script src=\"../../Shared/MM/Scripts/CMN/displayHelp.js\"></script>\n";
    text += "<script src=\"../../Shared/Controls/Scripts/TextField.js\"></script>\n";
    text += "<script>\n";
    text += kInitializeUIHeader;
    text += "function initializeUI()\n{\n}\n</script>\n";
    text += "</head>\n<body>\n<form></form>\n</body>\n</html>\n";
    return text;
}

QByteArray participant(const QByteArray& what)
{
    // The text goes inside CDATA, so markup in it stays text rather than becoming part of the
    // participant element.
    return "<participant version=\"5.0\">\n<insertText location=\"aboveHTML\"><![CDATA[" + what + "]]></insertText>\n</participant>\n";
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        return;
    // Only the soft limit drops; the hard limit stays, so the destructor can raise the soft one
    // back.
    const rlimit lower{bytes, m_saved.rlim_max};
    m_ok = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // Restored only when the lower limit took effect.
    if (m_ok)
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
}

// Returns placeholder texts instead of content for a path that is not a regular file or cannot be
// opened, so a snapshot still records that path.
QByteArray fileBytes(const QString& path)
{
    // A pipe would block the open: only a regular file (or a link to one) is read.
    if (!QFileInfo(path).isFile())
        return QByteArray("<not a file>");
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> items;
    // System is included so pipes and sockets appear; fileBytes marks them instead of opening
    // them.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key drops root and the slash after it, for example "sub/a.txt"; folders map to
        // "<folder>".
        items.insert(path.mid(root.size() + 1), it.fileInfo().isDir() ? QByteArray("<folder>") : fileBytes(path));
    }
    return items;
}

// Polls waitpid with WNOHANG every 5 ms and returns the child's raw status; an interrupted call is
// retried and any other error gives nullopt. After the given seconds it kills and reaps the child,
// so no zombie stays, and returns nullopt. The limit is widened to long long before multiplying,
// so large values do not overflow.
std::optional<int> waitForChild(pid_t child, int seconds, int options)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, options | WNOHANG);
        if (done == child)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (waited.elapsed() > seconds * 1000LL) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ownMountNamespace()
{
    // Private first: a bind mount made here must not spread back into the namespace it came from.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// m_mounted and m_ok are kept apart: a bind that worked but could not be made read-only is not ok,
// yet the destructor still unmounts it. Read-only takes a second remount because a bind mount
// ignores MS_RDONLY on its first call.
BindMount::BindMount(const QString& from, const QString& to, bool readOnly) : m_at(QFile::encodeName(to))
{
    m_mounted = ::mount(QFile::encodeName(from).constData(), m_at.constData(), nullptr, MS_BIND, nullptr) == 0;
    m_ok = m_mounted
        && (!readOnly || ::mount(nullptr, m_at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
}

BindMount::~BindMount()
{
    // MNT_DETACH unmounts even while files under the mount point are still open.
    if (m_mounted)
        (void)::umount2(m_at.constData(), MNT_DETACH);
}

// Lists item texts in index order from 0 to ListCount() - 1; the list is empty when there are no
// items.
QStringList rows(const PopupMenu* menu)
{
    QStringList texts;
    for (int i = 0; i < menu->ListCount(); ++i)
        texts.append(menu->List(i));
    return texts;
}

QStringList rows(const Listbox* list)
{
    QStringList texts;
    for (int i = 0; i < list->ListCount(); ++i)
        texts.append(list->List(i));
    return texts;
}

QString corpusFolder()
{
    const QString folder = QStringLiteral(PARVELLE_CORPUS_DIR);
    // An empty result when the compiled-in corpus folder is absent lets callers skip; otherwise
    // links in the path are resolved.
    return QFileInfo(folder).isDir() ? QDir(folder).canonicalPath() : QString();
}

} // namespace TestSupport
