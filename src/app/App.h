#pragma once

#include "platform/FolderItem.h"

#include <QApplication>

// The application object: one per run, reached through App::instance().
class App final : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    static App* instance();

    void Event_Open();
    void Event_Close();
    // Saves the preferences file; when it cannot be written, a message over the window says why.
    static void SavePreferences(QWidget* over = nullptr);
    bool HelpAboutParvelle_Action();

    bool AutoQuit() const { return quitOnLastWindowClosed(); }
    void setAutoQuit(bool on) { setQuitOnLastWindowClosed(on); }

    int MajorVersion;
    int MinorVersion;
    int BugVersion;
    FolderItem ExecutableFile() const;

    // The last-resort handler: an exception that escapes an event handler is shown to the user
    // and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;
    static void UnhandledException(const QString& what);
};
