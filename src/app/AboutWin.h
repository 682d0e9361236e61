#pragma once

#include <QPointer>
#include <QWidget>

// The About window: logo, version and the maker's notice.
class AboutWin final : public QWidget {
    Q_OBJECT
public:
    static AboutWin* instance();
    void build();

private:
    static QPointer<AboutWin> s_instance;
};
