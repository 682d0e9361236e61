#include "app/App.h"

#include "BuildSettings.h"
#include "app/AboutWin.h"
#include "app/RegGlobals.h"
#include "platform/FileIO.h"
#include "platform/Framework.h"

#include <QMessageBox>
#include <QTimer>
#include <exception>

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
    , MajorVersion(BuildSettings::MajorVersion)
    , MinorVersion(BuildSettings::MinorVersion)
    , BugVersion(BuildSettings::BugVersion)
{
    FileIO::ignoreFileSizeSignal();
    setApplicationName(QStringLiteral("Parvelle"));
    setApplicationVersion(QStringLiteral("%1.%2.%3").arg(MajorVersion).arg(MinorVersion).arg(BugVersion));
    connect(this, &QCoreApplication::aboutToQuit, this, &App::Event_Close);
}

App* App::instance()
{
    return qobject_cast<App*>(QCoreApplication::instance());
}

void App::Event_Open()
{
    setAutoQuit(true);
    RegGlobals::readprefs();
}

void App::Event_Close()
{
    SavePreferences();
}

void App::SavePreferences(QWidget* over)
{
    // The old file stays when the new one cannot be written, but this session's settings are
    // then lost: the user hears why before the program goes on, or quits.
    if (const Status saved = RegGlobals::saveprefs(); !saved)
        Framework::MsgBox(QStringLiteral("The preferences could not be saved.\n\n") + saved.error(), over);
}

bool App::HelpAboutParvelle_Action()
{
    AboutWin* window = AboutWin::instance();
    window->show();
    window->raise();
    window->activateWindow();
    return false;
}

FolderItem App::ExecutableFile() const
{
    return FolderItem::fromPath(applicationFilePath());
}

bool App::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        UnhandledException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        UnhandledException(QString());
    }
    return false;
}

void App::UnhandledException(const QString& what)
{
    QString text = QStringLiteral("An unexpected error occurred. Parvelle will go on; please save your work.");
    if (!what.isEmpty())
        text += QStringLiteral("\n\n") + what;
    // Shown after the failed handler has unwound, from the event loop.
    QTimer::singleShot(0, [text] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvelle"), QString(), QMessageBox::Ok);
        // The exception's own words may hold anything: never read them as markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.exec();
    });
}
