#include "catalogue/SBListWin.h"

#include "app/App.h"
#include "app/MenuBar1.h"
#include "app/OrluGlobals.h"
#include "app/Prefs.h"
#include "app/PushButtonCentering.h"
#include "catalogue/ConfigScan.h"
#include "catalogue/FileCollection.h"
#include "platform/Controls.h"
#include "platform/Framework.h"
#include "platform/Text.h"
#include "updates/UpdatesWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

using namespace OrluGlobals;

QPointer<SBListWin> SBListWin::s_instance;

namespace {
constexpr int kWidth = 300;
constexpr int kHeight = 300;
constexpr int kMaxWidth = 600;
constexpr int kMaxHeight = 32000;

// The layout's text sizes are the Mac's points, one to a logical pixel of the screen; a 12-point
// font on a 96-dpi screen would overflow the 20-pixel controls.
void setTextSize12(QWidget* control)
{
    QFont font = control->font();
    font.setPixelSize(12);
    control->setFont(font);
}
} // namespace

SBListWin* SBListWin::instance()
{
    return implicitInstance(s_instance);
}

void SBListWin::build()
{
    Layout();
    CreateControls();
    AddMenuHandlers();
    show();
    Event_Open();
}

void SBListWin::Layout()
{
    setMenuBar(MenuBar1::instance());
    setWindowTitle(QStringLiteral("Parvelle"));
    // The sizes are the content area's: the menu bar stands above it (or at the top of the screen).
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setMinimumSize(kWidth, kHeight);
    content->setMaximumSize(kMaxWidth, kMaxHeight);
    content->installEventFilter(this);
    setCentralWidget(content);
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    setMaximumSize(kMaxWidth, kMaxHeight + menuHeight);
    resize(kWidth, kHeight + menuHeight);
}

void SBListWin::CreateControls()
{
    QWidget* content = centralWidget();

    ListBox1 = new Listbox(content);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    setTextSize12(ListBox1);
    ListBox1->setGeometry(20, 47, 260, 197);
    ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(ListBox1, &Listbox::Change, this, &SBListWin::ListBox1_Change);

    BundleBtn = new PushButtonCentering(QStringLiteral("Bundle"), content);
    BundleBtn->setObjectName(QStringLiteral("BundleBtn"));
    setTextSize12(BundleBtn);
    BundleBtn->setGeometry(211, 260, 69, 20);
    BundleBtn->setDefault(true);
    BundleBtn->setEnabled(false);
    connect(BundleBtn, &QPushButton::clicked, this, &SBListWin::BundleBtn_Action);

    StaticText1 = new QLabel(QStringLiteral("Server Model:"), content);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    setTextSize12(StaticText1);
    StaticText1->setGeometry(20, 14, 88, 20);

    SMMenu = new PopupMenu(content);
    SMMenu->setObjectName(QStringLiteral("SMMenu"));
    setTextSize12(SMMenu);
    SMMenu->setGeometry(116, 14, 164, 20);
    SMMenu->setEnabled(false);
    connect(SMMenu, &PopupMenu::Change, this, &SBListWin::SMMenu_Change);

    PushButton2 = new QPushButton(QStringLiteral("Refresh"), content);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setGeometry(20, 260, 69, 20);
    PushButton2->setAutoDefault(false);
    connect(PushButton2, &QPushButton::clicked, this, &SBListWin::PushButton2_Action);

    ProgressWheel1 = new ProgressWheel(content);
    ProgressWheel1->setObjectName(QStringLiteral("ProgressWheel1"));
    ProgressWheel1->setGeometry(96, 262, 16, 16);
    ProgressWheel1->setVisible(false);
}

void SBListWin::AddMenuHandlers()
{
    MenuBar1* bar = MenuBar1::instance();
    connect(bar->item(QStringLiteral("EditPreferences")), &QAction::triggered, this, &SBListWin::EditPreferences_Action);
    connect(bar->item(QStringLiteral("HelpCheckforUpdates")), &QAction::triggered, this, &SBListWin::HelpCheckforUpdates_Action);
    // Menus are enabled as they open, and once now for the shortcuts.
    for (QMenu* menu : bar->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, &SBListWin::Event_EnableMenuItems);
    Event_EnableMenuItems();
}

void SBListWin::Event_Open()
{
    const App* app = App::instance();
    const int major = app ? app->MajorVersion : 0;
    const int minor = app ? app->MinorVersion : 0;
    setWindowTitle(QStringLiteral("Parvelle v%1.%2").arg(major).arg(minor));
    getSMList();
}

void SBListWin::Event_EnableMenuItems()
{
    if (QAction* check = MenuBar1::instance()->item(QStringLiteral("HelpCheckforUpdates")))
        check->setEnabled(true);
}

bool SBListWin::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        Event_EnableMenuItems();
    return QMainWindow::event(event);
}

// The locked edges: the list follows all four edges of the content area, the buttons its bottom.
void SBListWin::placeControls()
{
    const QWidget* content = centralWidget();
    if (!content || !ListBox1)
        return;
    const int w = content->width();
    const int h = content->height();
    ListBox1->setGeometry(20, 47, w - 40, h - 103);
    PushButton2->move(20, h - 40);
    BundleBtn->move(BundleBtn->x(), h - 40);
}

bool SBListWin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == centralWidget())
        placeControls();
    return QMainWindow::eventFilter(watched, event);
}

void SBListWin::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Showing the window delivers the size it was built with; the Bundle button keeps its
    // laid-out place until the window is really resized.
    if (m_shown)
        Event_Resized();
}

void SBListWin::Event_Resized()
{
    BundleBtn->Recenter(centralWidget()->width());
}

void SBListWin::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
}

// Return and Enter press the default button, as in a dialog.
void SBListWin::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        if (BundleBtn->isEnabled())
            BundleBtn->animateClick();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void SBListWin::closeEvent(QCloseEvent* event)
{
    event->accept();
    Event_Close();
}

void SBListWin::Event_Close()
{
    // Closing the main window ends the program, whatever else is open.
    QCoreApplication::quit();
}

void SBListWin::ListBox1_Change()
{
    BundleBtn->setEnabled(ListBox1->SelCount() == 1);
}

void SBListWin::SMMenu_Change()
{
    getSBList();
}

void SBListWin::PushButton2_Action()
{
    getSBList();
}

bool SBListWin::EditPreferences_Action()
{
    Prefs::instance()->ShowModal();
    return false;
}

bool SBListWin::HelpCheckforUpdates_Action()
{
    UpdatesWindow* window = UpdatesWindow::instance();
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return false;
}

bool SBListWin::hasHideAttribute(const FolderItem& file)
{
    return ConfigScan::hasHideAttribute(file);
}

void SBListWin::getSMList()
{
    // The event loop runs inside this scan (the Preferences window, a turn before each model), so
    // the window may be closed and deleted meanwhile; the scan then ends without touching it.
    const QPointer<SBListWin> alive(this);
    ProgressWheel1->setVisible(true);
    if (gDWVer.isEmpty()) {
        // Confirming the Preferences window runs this scan again with the chosen version.
        Prefs::instance()->ShowModal();
        if (alive)
            ProgressWheel1->setVisible(false);
        return;
    }
    if (const std::optional<FolderItem> chosen = ConfigScan::chooseConfigFolder(gDWVer, SpecialFolder::ApplicationData()))
        gConfigFold = *chosen;
    if (!gConfigFold.isNil()) {
        const FolderItem serverBehaviors = gConfigFold.Child(QStringLiteral("ServerBehaviors"));
        // Before the list is made, so a behaviour whose Bundle was ended shows again.
        const QStringList restored = ConfigScan::restoreSetAside(serverBehaviors);
        ListBox1->DeleteAllRows();
        const QString previous = SMMenu->Text();
        SMMenu->DeleteAllRows();
        SMMenu->setEnabled(false);
        for (const QString& model : ConfigScan::serverModels(serverBehaviors)) {
            Framework::DoEvents();
            if (!alive)
                return;
            SMMenu->AddRow(model);
        }
        int selection = SMMenu->ListCount() - 1;
        for (int i = 0; i < SMMenu->ListCount(); ++i)
            if (!previous.isEmpty() && sameText(SMMenu->List(i), previous))
                selection = i;
        SMMenu->setListIndex(selection);
        SMMenu->setEnabled(SMMenu->ListCount() > 1);
        if (!restored.isEmpty())
            Framework::MsgBox(restored.join(QStringLiteral("\n\n")), this);
        if (!alive)
            return;
    }
    ProgressWheel1->setVisible(false);
}

void SBListWin::getSBList()
{
    ProgressWheel1->setVisible(true);
    if (!gConfigFold.isNil()) {
        const FolderItem modelFolder = gConfigFold.Child(QStringLiteral("ServerBehaviors")).Child(SMMenu->Text());
        ListBox1->DeleteAllRows();
        for (const QString& behaviour : ConfigScan::qualifyingBehaviours(modelFolder, gDWVer))
            ListBox1->AddRow(behaviour);
    }
    ProgressWheel1->setVisible(false);
}

bool SBListWin::matchName(const QString& fileName, const QString& behaviourName)
{
    const int n = int(qMin<qsizetype>(qMin(behaviourName.size(), fileName.size()), 26));
    if (fileName.startsWith(QLatin1Char('.')) || fileName.startsWith(QLatin1Char('_')))
        return false;
    return sameText(fileName.left(n), behaviourName.left(n));
}

void SBListWin::removeDupFiles(QList<FolderItem>& files)
{
    files = FileCollection::withoutDuplicates(files);
}
