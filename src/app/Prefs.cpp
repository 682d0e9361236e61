/*
 * A modal preferences dialog for the author name, the licence text and the product version, built
 * once through instance and build. build must run dwvermenu_Open before Event_Open, because
 * Event_Open selects among the rows the first one adds. When built, the dialog copies the
 * OrluGlobals values into its fields and remembers the texts it showed. OK writes back only the
 * texts that changed, always writes the chosen version, then saves the preferences, calls
 * SBListWin's getSMList and closes. Cancel just closes and leaves the globals as they were.
 */
#include "app/Prefs.h"

#include "app/App.h"
#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"
#include "catalogue/SBListWin.h"
#include "platform/Controls.h"
#include "platform/Framework.h"
#include "platform/Text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace OrluGlobals;

QPointer<Prefs> Prefs::s_instance;

namespace {
// Whether a folder name contains the searched product name, in any letter case.
bool namesDreamweaver(const QString& name)
{
    return name.contains(QLatin1String("Dreamweaver"), Qt::CaseInsensitive);
}
} // namespace

Prefs* Prefs::instance()
{
    return implicitInstance(s_instance);
}

void Prefs::build()
{
    Layout();
    CreateControls();
    dwvermenu_Open();
    Event_Open();
}

int Prefs::ShowModal()
{
    // Without this check, exec would start a second, nested modal loop for the same dialog.
    if (isVisible())
        return QDialog::Rejected;   // already waiting in an outer call
    return exec();
}

void Prefs::Layout()
{
    setWindowTitle(QStringLiteral("Preferences"));
    setFixedSize(414, 267);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
}

void Prefs::CreateControls()
{
    StaticText1 = new QLabel(QStringLiteral("Application"), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(20, 14, 102, 20);
    StaticText1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    dwvermenu = new PopupMenu(this);
    dwvermenu->setObjectName(QStringLiteral("dwvermenu"));
    dwvermenu->setGeometry(134, 13, 260, 20);
    dwvermenu->setToolTip(QStringLiteral("Choose the version of Dreamweaver that you are bundling for."));
    // Disabled until dwvermenu_Open finds more than one row.
    dwvermenu->setEnabled(false);

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(121, 227, 80, 20);
    // Not auto-default, so Cancel never becomes the Enter button when it takes the focus; OK stays
    // the default.
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &Prefs::CancelBtn_Action);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(213, 227, 80, 20);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &Prefs::OKBtn_Action);

    StaticText2 = new QLabel(QStringLiteral("Author"), this);
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->setGeometry(20, 45, 102, 20);
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    AuthorName = new QLineEdit(this);
    AuthorName->setObjectName(QStringLiteral("AuthorName"));
    AuthorName->setGeometry(134, 44, 260, 22);
    AuthorName->setToolTip(QStringLiteral("Name of the person writing the extensions"));

    StaticText3 = new QLabel(QStringLiteral("License"), this);
    StaticText3->setObjectName(QStringLiteral("StaticText3"));
    StaticText3->setGeometry(20, 79, 102, 20);
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    LicenseAgreement = new QPlainTextEdit(this);
    LicenseAgreement->setObjectName(QStringLiteral("LicenseAgreement"));
    LicenseAgreement->setGeometry(134, 78, 260, 137);
    LicenseAgreement->setToolTip(QStringLiteral("If you have a 3rd party license that you would like to display, put it here."));
    // Tab moves the focus on instead of inserting a tab character.
    LicenseAgreement->setTabChangesFocus(true);
    LicenseAgreement->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LicenseAgreement->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// Rows come from two vendor folders under the application-data folder. In the first, every item
// named for the product becomes a row as it stands. In the second, an item with a Configuration
// child gives one row, and any other item gives a row for each visible item inside it, such as
// "Suite 5 - en_US" for an inner folder en_US. selected is the last row that matches dwver by
// sameText, and keeps its initial value when none matches.
Prefs::VersionRows Prefs::versionRows(const QString& dwver)
{
    VersionRows result;
    const FolderItem appData = SpecialFolder::ApplicationData();
    auto add = [&](const QString& row) {
        result.rows.append(row);
        if (sameText(row, dwver))
            result.selected = int(result.rows.size()) - 1;
    };
    for (const FolderItem& item : appData.Child(QStringLiteral("Macromedia")).Items())
        if (namesDreamweaver(item.Name()))
            add(item.Name());
    for (const FolderItem& item : appData.Child(QStringLiteral("Adobe")).Items()) {
        if (!namesDreamweaver(item.Name()))
            continue;
        if (ClassExtensions::hasChild(item, QStringLiteral("Configuration"))) {
            add(item.Name());
            continue;
        }
        for (const FolderItem& inner : item.Items())
            if (inner.Visible())
                add(item.Name() + QStringLiteral(" - ") + inner.Name());
    }
    return result;
}

void Prefs::dwvermenu_Open()
{
    const VersionRows found = versionRows(gDWVer);
    for (const QString& row : found.rows)
        dwvermenu->AddRow(row);
    if (found.selected >= 0)
        dwvermenu->setListIndex(found.selected);
    // With one row, that row is selected but the menu stays disabled; with no rows, the menu stays
    // empty and disabled.
    if (dwvermenu->ListCount() > 1)
        dwvermenu->setEnabled(true);
    else if (dwvermenu->ListCount() == 1)
        dwvermenu->setListIndex(0);
}

void Prefs::Event_Open()
{
    AuthorName->setText(gAuthorName);
    LicenseAgreement->setPlainText(gLicense);
    // Remembered so OKBtn_Action can tell whether the user edited each text.
    m_shownAuthor = AuthorName->text();
    m_shownLicense = LicenseAgreement->toPlainText();
    // When several rows match, the last of them ends up selected.
    for (int i = 0; i < dwvermenu->ListCount(); ++i)
        if (sameText(gDWVer, dwvermenu->List(i)))
            dwvermenu->setListIndex(i);
    // With several versions and none stored, offer the first rather than a blank choice.
    if (dwvermenu->ListIndex() < 0 && dwvermenu->ListCount() > 0)
        dwvermenu->setListIndex(0);
}

void Prefs::CancelBtn_Action()
{
    close();
}

void Prefs::OKBtn_Action()
{
    // The fields give back their texts changed (the licence with its line ends made LF): a text
    // the user left as shown keeps its setting, and so the bytes it was loaded from.
    if (AuthorName->text() != m_shownAuthor)
        gAuthorName = AuthorName->text();
    if (LicenseAgreement->toPlainText() != m_shownLicense)
        gLicense = LicenseAgreement->toPlainText();
    // The version is written back every time, even when it is unchanged.
    gDWVer = dwvermenu->Text();
    // When the save fails, the message appears over this dialog and the steps below still run.
    App::SavePreferences(this);
    SBListWin::instance()->getSMList();
    close();
}
