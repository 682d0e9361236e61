#pragma once

#include <QDialog>
#include <QPointer>

class PopupMenu;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The Preferences window: Dreamweaver version, author name and licence text.
class Prefs final : public QDialog {
    Q_OBJECT
public:
    static Prefs* instance();
    void build();
    int ShowModal();

    // The rows of the version menu found under an application-data folder.
    struct VersionRows {
        QStringList rows;
        int selected = -1;
    };
    static VersionRows versionRows(const QString& dwver);

    void dwvermenu_Open();
    void CancelBtn_Action();
    void OKBtn_Action();
    void Event_Open();

    QLabel* StaticText1 = nullptr;
    PopupMenu* dwvermenu = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QLabel* StaticText2 = nullptr;
    QLineEdit* AuthorName = nullptr;
    QLabel* StaticText3 = nullptr;
    QPlainTextEdit* LicenseAgreement = nullptr;

private:
    void Layout();
    void CreateControls();

    QString m_shownAuthor;    // the texts as the fields showed them when the window opened
    QString m_shownLicense;

    static QPointer<Prefs> s_instance;
};
