/*
 * Builds the single menu bar with File, Edit and Help menus from tables of entries. instance
 * creates the bar on its first call and runs Constructor, which calls buildMenu once per menu and
 * then connects the items handled here. Every menu and item gets an object name, so item() can
 * find it with a recursive findChild. Quit is queued to QCoreApplication::quit, and the Edit
 * commands go to whichever line edit or text area has the focus. Items built with autoEnable false
 * stay disabled until other code enables them.
 */
#include "app/MenuBar1.h"

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

QPointer<MenuBar1> MenuBar1::s_instance;

namespace {

// The Edit items act on the text field that has the focus.
void editFocused(const QString& command)
{
    // Any other focus widget, or none, makes every command do nothing.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // QLineEdit::del removes the character after the cursor when nothing is selected, so Clear
        // is limited to a selection here.
        if (command == QLatin1String("EditUndo")) line->undo();
        else if (command == QLatin1String("EditCut")) line->cut();
        else if (command == QLatin1String("EditCopy")) line->copy();
        else if (command == QLatin1String("EditPaste")) line->paste();
        else if (command == QLatin1String("EditClear") && line->hasSelectedText()) line->del();
    } else if (auto* area = qobject_cast<QTextEdit*>(focus)) {
        if (command == QLatin1String("EditUndo")) area->undo();
        else if (command == QLatin1String("EditCut")) area->cut();
        else if (command == QLatin1String("EditCopy")) area->copy();
        else if (command == QLatin1String("EditPaste")) area->paste();
        else if (command == QLatin1String("EditClear")) area->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        if (command == QLatin1String("EditUndo")) plain->undo();
        else if (command == QLatin1String("EditCut")) plain->cut();
        else if (command == QLatin1String("EditCopy")) plain->copy();
        else if (command == QLatin1String("EditPaste")) plain->paste();
        else if (command == QLatin1String("EditClear")) plain->textCursor().removeSelectedText();
    }
}

QKeySequence shortcutOf(const char* keys)
{
    QString text = QString::fromLatin1(keys);
    // Qt shows Ctrl as Cmd on the Mac.
    text.replace(QLatin1String("Cmd+"), QLatin1String("Ctrl+"));
    return QKeySequence(text);
}

} // namespace

MenuBar1* MenuBar1::instance()
{
    // After the bar is deleted the QPointer is null, and the next call builds a fresh one.
    if (!s_instance) {
        s_instance = new MenuBar1;
        s_instance->Constructor();
    }
    return s_instance.data();
}

MenuBar1::MenuBar1() : QMenuBar(nullptr)
{
    setObjectName(QStringLiteral("MenuBar1"));
}

QAction* MenuBar1::item(const QString& name) const
{
    return findChild<QAction*>(name);
}

void MenuBar1::Constructor()
{
    Untitled1();
    Untitled2();
    Untitled3();
}

void MenuBar1::buildMenu(const char* name, const char* text, std::initializer_list<MenuEntry> items)
{
    auto* menu = new QMenu(QString::fromLatin1(text), this);
    menu->setObjectName(QString::fromLatin1(name));
    // The menu's own action carries the same name, so item() can return the menu's action as well
    // as its items.
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setProperty("AutoEnable", true);
    addMenu(menu);
    for (const MenuEntry& entry : items) {
        QAction* action = nullptr;
        if (QString::fromLatin1(entry.text) == QLatin1String("-")) {
            action = menu->addSeparator();
        } else {
            action = menu->addAction(QString::fromLatin1(entry.text));
            // An empty shortcut string leaves the item without a key.
            if (*entry.shortcut)
                action->setShortcut(shortcutOf(entry.shortcut));
        }
        // Parenting each action to its menu keeps it under the bar, where item()'s findChild
        // looks.
        action->setParent(menu);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setMenuRole(entry.role);
        action->setProperty("AutoEnable", entry.autoEnable);
        // Quit, Preferences and About serve every window, as under a menu bar shared by all;
        // a modal window still blocks them.
        if (entry.role == QAction::QuitRole || entry.role == QAction::PreferencesRole || entry.role == QAction::AboutRole)
            action->setShortcutContext(Qt::ApplicationShortcut);
        // An item that does not enable itself waits for a window to enable it.
        action->setEnabled(entry.autoEnable);
    }
}

void MenuBar1::Untitled1()
{
    buildMenu("FileMenu", "&File", {
        {"FileQuit", "Quit", "Cmd+Q", QAction::QuitRole, true},
    });
    // Queued, so quit runs from the event loop after the triggered signal has returned.
    connect(item(QStringLiteral("FileQuit")), &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void MenuBar1::Untitled2()
{
    buildMenu("EditMenu", "&Edit", {
        {"EditUndo", "&Undo", "Cmd+Z", QAction::NoRole, true},
        {"UntitledMenu0", "-", "", QAction::NoRole, true},
        {"EditCut", "Cu&t", "Cmd+X", QAction::NoRole, true},
        {"EditCopy", "&Copy", "Cmd+C", QAction::NoRole, true},
        {"EditPaste", "&Paste", "Cmd+V", QAction::NoRole, true},
        {"EditClear", "Clear", "", QAction::NoRole, true},
        {"UntitledItem", "-", "", QAction::NoRole, true},
        {"EditPreferences", "Preferences", "Cmd+,", QAction::PreferencesRole, true},
    });
    // "UntitledItem" names a separator in both Edit and Help, so item() with that name finds only
    // one of them. The names looked up here are unique.
    for (const char* name : {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear"}) {
        const QString command = QString::fromLatin1(name);
        QAction* action = item(command);
        // A text field handles its own keys; the shortcut reaches the menu only elsewhere.
        action->setShortcutContext(Qt::WidgetShortcut);
        // command is captured by value, and the focus widget is looked up when the item is
        // triggered, not when it is connected.
        connect(action, &QAction::triggered, this, [command] { editFocused(command); });
    }
}

void MenuBar1::Untitled3()
{
    // Check for Updates is built disabled, because its autoEnable is false.
    buildMenu("HelpMenu", "&Help", {
        {"HelpCheckforUpdates", "Check for Updates", "", QAction::NoRole, false},
        {"UntitledItem", "-", "", QAction::NoRole, true},
        {"HelpAboutParvelle", "About Parvelle...", "", QAction::AboutRole, true},
    });
}
