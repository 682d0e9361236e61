/*
 * Builds the About window. build runs Layout, CreateControls and Event_Open in that order, and
 * Event_Open needs the Canvas1 that CreateControls0 creates. A local QLabel subclass turns
 * left-button presses and releases into two callbacks, so a press on the notice text ends in
 * Framework::ShowURL opening the web page. Event_Open then puts the App's version numbers in the
 * title. It also shows the masked logo when one can be read, and places the window on the screen
 * through placement.
 */
#include "app/AboutWin.h"

#include "BuildSettings.h"
#include "app/App.h"
#include "app/Braidlet.h"
#include "platform/Framework.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <functional>

// A QPointer, so it becomes null by itself when the window is deleted.
QPointer<AboutWin> AboutWin::s_instance;

namespace {
// A static text with the framework's mouse rule: MouseUp follows only a MouseDown that returned
// true, wherever the button is released (the text keeps the mouse while the button is down).
class StaticText final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<bool(int, int)> MouseDown;
    std::function<void(int, int)> MouseUp;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QLabel::mousePressEvent(event);
            return;
        }
        const QPoint at = event->position().toPoint();
        // A missing MouseDown callback counts as false. The press is accepted either way, which
        // makes Qt send the matching release to this label even when the button comes up outside
        // it.
        m_wantsUp = MouseDown && MouseDown(at.x(), at.y());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_wantsUp) {
            QLabel::mouseReleaseEvent(event);
            return;
        }
        // Cleared before the callback, so each accepted press gives at most one MouseUp.
        m_wantsUp = false;
        const QPoint at = event->position().toPoint();
        if (MouseUp)
            MouseUp(at.x(), at.y());
        event->accept();
    }

private:
    bool m_wantsUp = false;
};
} // namespace

AboutWin* AboutWin::instance()
{
    return implicitInstance(s_instance);
}

void AboutWin::build()
{
    Layout();
    CreateControls();
    Event_Open();
}

void AboutWin::Layout()
{
    // A placeholder title; Event_Open replaces it with the versioned one.
    setWindowTitle(QStringLiteral("AppName"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(400, 200);
}

void AboutWin::CreateControls()
{
    CreateControls0();
}

void AboutWin::CreateControls0()
{
    Canvas1 = new QLabel(this);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    // 128 square, the size of the picture maskedLogo returns.
    Canvas1->setGeometry(20, 14, 128, 128);
    Canvas1->setFocusPolicy(Qt::NoFocus);
    Canvas1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* notice = new StaticText(this);
    StaticText2 = notice;
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->setGeometry(160, 14, 220, 58);
    // Plain text, so the notice lines are never read as markup.
    StaticText2->setTextFormat(Qt::PlainText);
    StaticText2->setWordWrap(true);
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette palette = StaticText2->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    StaticText2->setPalette(palette);
    StaticText2->setText(QStringList{QString::fromUtf8(BuildSettings::NoticeYearLine),
                                     QString::fromUtf8(BuildSettings::NoticeRightsLine),
                                     QString::fromUtf8(BuildSettings::WebPage)}
                             .join(QLatin1Char('\n')));
    notice->MouseDown = [this](int x, int y) { return StaticText2_MouseDown(x, y); };
    notice->MouseUp = [this](int x, int y) { StaticText2_MouseUp(x, y); };
}

QPoint AboutWin::placement(const QRect& screen, int windowWidth)
{
    // Example: a screen at (0,0) of 1920 x 1080 and a width of 400 give left (1920-400)/2 = 760
    // and top 1080*0.4 = 432. The screen's top-left is then added, so a second screen starting at
    // x 1920 gives (2680, 432). The int conversion truncates any half.
    const int left = int((screen.width() - windowWidth) / 2.0);
    const int top = int(screen.height() * 0.4);
    return screen.topLeft() + QPoint(left, top);
}

bool AboutWin::StaticText2_MouseDown(int, int)
{
    // Every press is accepted, so every release of that press opens the page.
    return true;
}

void AboutWin::StaticText2_MouseUp(int, int)
{
    Framework::ShowURL(QString::fromUtf8(BuildSettings::WebPage));
}

void AboutWin::Event_Open()
{
    const App* app = App::instance();
    // Major and minor always show, and the bug number only when it is above zero: versions 2, 1, 0
    // give a title ending in 2.1, and 2, 1, 3 one ending in 2.1.3.
    QString title = QStringLiteral("Parvelle %1.%2").arg(app->MajorVersion).arg(app->MinorVersion);
    if (app->BugVersion > 0)
        title += QStringLiteral(".%1").arg(app->BugVersion);
    setWindowTitle(title);

    // Without a logo the canvas stays empty; the window is still of use.
    const QImage logo = Braidlet();
    if (!logo.isNull())
        Canvas1->setPixmap(QPixmap::fromImage(maskedLogo(logo)));

    // Only the width goes into placement; the window keeps its current size.
    setGeometry(QRect(placement(Framework::Screen(), width()), size()));
}
