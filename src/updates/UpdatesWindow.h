#pragma once

#include <QPointer>
#include <QWidget>

// The Check for Updates window.
class UpdatesWindow final : public QWidget {
    Q_OBJECT
public:
    static UpdatesWindow* instance();
    void build();

private:
    static QPointer<UpdatesWindow> s_instance;
};
