#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QLabel;

// The About window: the logo, the product name with its version in the title, and the maker's
// notice, a press on which opens the maker's web page.
class AboutWin final : public QWidget {
    Q_OBJECT
public:
    static AboutWin* instance();
    void build();

    // Where the window's top-left corner goes on a screen: centred across, its top at four
    // tenths of the screen's height.
    static QPoint placement(const QRect& screen, int windowWidth);

    bool StaticText2_MouseDown(int x, int y);
    void StaticText2_MouseUp(int x, int y);
    void Event_Open();

    QLabel* Canvas1 = nullptr;
    QLabel* StaticText2 = nullptr;

private:
    void Layout();
    void CreateControls();
    void CreateControls0();

    static QPointer<AboutWin> s_instance;
};
