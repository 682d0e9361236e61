/*
 * Puts Qt's desktop services behind plain functions, each with a test hook kept in a
 * function-local static: an opener for addresses and local files, a delay, and a queued answer for
 * the folder dialog. When a hook is set, ShowURL and Launch, Delay and SelectFolder use it instead
 * of the system. The folder answer is taken by the next SelectFolder call alone and then cleared,
 * while the opener and the delay stay until replaced.
 */
#include "platform/Framework.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

namespace {
Framework::Opener& opener()
{
    static Framework::Opener current;
    return current;
}

std::function<void(double)>& delayFunction()
{
    static std::function<void(double)> current;
    return current;
}

// Two layers: an empty outer value means no answer is queued, while a queued empty inner value
// stands for Cancel.
std::optional<std::optional<FolderItem>>& nextFolderAnswer()
{
    static std::optional<std::optional<FolderItem>> answer;
    return answer;
}
} // namespace

namespace Framework {

void DoEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void MsgBox(const QString& text, QWidget* parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::NoIcon);
    // Never markup: a message may carry words from outside, such as a server's reason phrase.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool ShowURL(const QString& address)
{
    const QUrl url(address);
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

bool Launch(const FolderItem& item)
{
    // Launch goes through the same opener as ShowURL, with the item's path as a file URL, so one
    // hook catches both.
    const QUrl url = QUrl::fromLocalFile(item.path());
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void setOpener(Opener replacement)
{
    opener() = std::move(replacement);
}

void Delay(double seconds)
{
    if (delayFunction()) {
        delayFunction()(seconds);
        return;
    }
    QEventLoop loop;
    // The seconds become whole milliseconds, cut toward zero: 1.5 gives 1500, and 0.0004 gives 0.
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void setDelay(std::function<void(double)> delay)
{
    delayFunction() = std::move(delay);
}

QRect Screen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry();
    return {};
}

std::optional<FolderItem> SelectFolder(QWidget* parent, const QString& title, const QString& prompt,
                                       const FolderItem& initialDirectory)
{
    if (nextFolderAnswer()) {
        std::optional<FolderItem> answer = *nextFolderAnswer();
        // Cleared before returning, so only the next dialog is answered ahead.
        nextFolderAnswer().reset();
        return answer;
    }
    QFileDialog dialog(parent, title, initialDirectory.path());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::LookIn, prompt);
    dialog.setWindowFlag(Qt::Sheet, true);
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FolderItem::fromPath(dialog.selectedFiles().constFirst());
}

void setNextFolderAnswer(std::optional<FolderItem> answer)
{
    nextFolderAnswer() = std::move(answer);
}

} // namespace Framework
