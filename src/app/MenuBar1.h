#pragma once

#include <QAction>
#include <QMenuBar>
#include <QPointer>

// The menu bar (File, Edit, Help): one instance, shared by the application and the main window.
class MenuBar1 final : public QMenuBar {
    Q_OBJECT
public:
    static MenuBar1* instance();
    // The item of that name anywhere below the bar, or nullptr.
    QAction* item(const QString& name) const;

private:
    MenuBar1();
    void Constructor();
    void Untitled1();
    void Untitled2();
    void Untitled3();

    struct MenuEntry {
        const char* name;
        const char* text;
        const char* shortcut;   // "Cmd+Q" form, or empty
        QAction::MenuRole role;
        bool autoEnable;
    };
    void buildMenu(const char* name, const char* text, std::initializer_list<MenuEntry> items);

    static QPointer<MenuBar1> s_instance;
};
