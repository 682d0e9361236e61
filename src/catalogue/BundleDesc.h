#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The description sheet of the Bundle action: the description and the sub-menu of the behaviour.
// It leaves its answers in gDescription, gFolder and gRenameAs; an empty gDescription afterwards
// means the user cancelled.
class BundleDesc final : public QDialog {
    Q_OBJECT
public:
    static BundleDesc* instance();
    void build();
    // Shows the sheet over parent and returns once it has closed (the sheet is gone then).
    void ShowModalWithin(QWidget* parent);

    // The menu-folder text as the field keeps it when it loses the focus.
    static QString normalisedAtLostFocus(QString text);
    // The menu folder that OK stores: the same without stripping white space.
    static QString normalisedAtOK(QString text);

    void folder_LostFocus();
    void folder_Open();
    void RenameAs_Open();
    void PushButton2_Action();
    void PushButton1_Action();
    void Event_Open();

    QLabel* StaticText3 = nullptr;
    QLineEdit* folder = nullptr;
    QLabel* StaticText4 = nullptr;
    QLineEdit* RenameAs = nullptr;
    QLabel* StaticText1 = nullptr;
    QPlainTextEdit* EditField1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Layout();
    void CreateControls();

    static QPointer<BundleDesc> s_instance;
};
