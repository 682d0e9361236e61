#pragma once

#include "platform/FolderItem.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

// The desktop services the program takes from its framework, on Qt.
namespace Framework {

// Lets pending events run inside a long handler, then returns.
void DoEvents();

// A modal alert with an OK button; returns when the user dismisses it.
void MsgBox(const QString& text, QWidget* parent = nullptr);

// Opens an address in the web browser, or an item with its default application (a folder in the
// file manager). Tests replace the opener, so nothing leaves the test.
bool ShowURL(const QString& address);
bool Launch(const FolderItem& item);
using Opener = std::function<bool(const QUrl&)>;
void setOpener(Opener opener);        // an empty function restores the system's opener

// A pause of that many seconds that keeps handling events. Tests replace it.
void Delay(double seconds);
void setDelay(std::function<void(double)> delay);

// The main screen's geometry.
QRect Screen();

// Asks for a folder in a dialog shown as a sheet on parent; nothing on Cancel.
std::optional<FolderItem> SelectFolder(QWidget* parent, const QString& title, const QString& prompt,
                                       const FolderItem& initialDirectory);
// Tests answer the next folder dialog ahead: a folder, or nothing for Cancel.
void setNextFolderAnswer(std::optional<FolderItem> answer);

} // namespace Framework

// One implicit instance per window class: the accessor returns the window from the start of its
// building until it closes, and builds a new one after that. The window deletes itself on close.
template <class W>
W* implicitInstance(QPointer<W>& slot)
{
    // A window that was shown and then closed waits only for its deferred deletion: it is gone.
    if (slot && slot->isHidden() && slot->testAttribute(Qt::WA_WState_ExplicitShowHide))
        slot = nullptr;
    if (!slot) {
        W* window = new W;
        window->setAttribute(Qt::WA_DeleteOnClose);
        slot = window;
        window->build();
    }
    return slot.data();
}
