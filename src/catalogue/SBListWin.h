/*
 * Declares the main window, reached as one instance through instance(), with the server-model
 * menu, the behaviour list and the Bundle button held as public pointers that the action methods
 * read. The Bundle action reads SMMenu and ListBox1, fills filelist and hands it to buildPackage.
 * buildPackage reports each failure through tell and, on success, reloads the list with getSBList.
 */
#pragma once

#include "platform/FolderItem.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

class Listbox;
class PopupMenu;
class ProgressWheel;
class PushButtonCentering;
class QLabel;
class QPushButton;

// The main window: the server models of the chosen version, the behaviours of the chosen model,
// Refresh and Bundle.
class SBListWin final : public QMainWindow {
    Q_OBJECT
public:
    static SBListWin* instance();
    void build();

    void getSMList();
    void getSBList();
    bool hasHideAttribute(const FolderItem& file);
    bool matchName(const QString& fileName, const QString& behaviourName);

    void ListBox1_Change();
    void BundleBtn_Action();
    void SMMenu_Change();
    void PushButton2_Action();
    void Event_Open();
    void Event_Close();
    void Event_EnableMenuItems();
    void Event_Resized();
    bool EditPreferences_Action();
    bool HelpCheckforUpdates_Action();

    Listbox* ListBox1 = nullptr;
    PushButtonCentering* BundleBtn = nullptr;
    QLabel* StaticText1 = nullptr;
    PopupMenu* SMMenu = nullptr;
    QPushButton* PushButton2 = nullptr;
    ProgressWheel* ProgressWheel1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void removeDupFiles(QList<FolderItem>& files);
    // BundleBtn_Action clears and refills this with the selected behaviour's files at the start of
    // each Bundle. buildPackage reads it again when it copies them into the build folder.
    QList<FolderItem> filelist;

private:
    void Layout();
    void CreateControls();
    void AddMenuHandlers();
    void placeControls();

    bool m_shown = false;
    static QPointer<SBListWin> s_instance;

    // Bundle action
    void buildPackage(const FolderItem& modelFolder, const QString& behaviourName, const QString& mxiText);
    void tell(const QString& message);
};
