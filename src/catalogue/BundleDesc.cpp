/*
 * Runs the bundle-description sheet, which asks for the folder within the Server Behavior menu and
 * for the extension's description, and also carries a hidden rename field. build() lays out the
 * window, makes the controls, then fills them from the shared globals. The folder text is
 * normalised whenever the user leaves its field, through the event filter. OK checks the
 * description and only then writes the description, folder and rename text back to the globals.
 * Cancel writes nothing.
 */
#include "catalogue/BundleDesc.h"

#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"
#include "platform/Framework.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <limits>

using namespace OrluGlobals;

// Single shared dialog handed out by instance(); QPointer turns null once the dialog is destroyed.
QPointer<BundleDesc> BundleDesc::s_instance;

namespace {
constexpr int kTextSize = 12;
// The display name passes through a field, so the fields must not cut it.
constexpr int kNoLimit = std::numeric_limits<int>::max();

template <class W>
W* place(W* widget, const char* name, int left, int top, int width, int height, bool textSize = true)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    if (textSize) {
        QFont font = widget->font();
        // The layout is in pixels, and so is the text size it was drawn for.
        font.setPixelSize(kTextSize);
        widget->setFont(font);
    }
    return widget;
}

// Steps shared by both normalisations: separators to "/", no "/" at either end.
QString slashesTrimmed(QString text)
{
    text.replace(QLatin1Char(':'), QLatin1Char('/'));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // For example ":AB\\Sub/" becomes "/AB/Sub/" and then "AB/Sub".
    return trim(text, QStringLiteral("/"));
}

QString withFinalSlash(const QString& text)
{
    // An empty folder stays empty rather than becoming a lone "/".
    return text.isEmpty() ? text : text + QLatin1Char('/');
}
} // namespace

BundleDesc* BundleDesc::instance()
{
    return implicitInstance(s_instance);
}

void BundleDesc::build()
{
    Layout();
    CreateControls();
    // These run after CreateControls because they write into the fields it creates; Event_Open
    // comes last.
    folder_Open();
    RenameAs_Open();
    Event_Open();
}

void BundleDesc::Layout()
{
    setWindowTitle(QString());
    setWindowFlags(Qt::Sheet | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(436, 303);
}

void BundleDesc::CreateControls()
{
    StaticText3 = place(new QLabel(QStringLiteral("SB Menu"), this), "StaticText3", 20, 15, 116, 20);
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    folder = place(new QLineEdit(this), "folder", 148, 14, 268, 22);
    folder->setMaxLength(kNoLimit);
    // Lets eventFilter see this field's focus-out events.
    folder->installEventFilter(this);

    StaticText4 = place(new QLabel(QStringLiteral("Rename As"), this), "StaticText4", 206, 48, 116, 20);
    StaticText4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText4->setVisible(false);

    RenameAs = place(new QLineEdit(this), "RenameAs", 336, 47, 80, 22);
    RenameAs->setMaxLength(kNoLimit);
    // Hidden and disabled, yet Event_Open fills it from gRenameAs and OK reads it back, so the
    // global passes through unchanged.
    RenameAs->setVisible(false);
    RenameAs->setEnabled(false);

    StaticText1 = place(new QLabel(QStringLiteral("Extension Description"), this), "StaticText1", 20, 48, 152, 20);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    EditField1 = place(new QPlainTextEdit(this), "EditField1", 20, 80, 396, 171);
    EditField1->setToolTip(QStringLiteral("This description will be displayed in the Extension Manager when you select your server behavior."));
    EditField1->setTabChangesFocus(true);
    EditField1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EditField1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    PushButton2 = place(new QPushButton(QStringLiteral("Cancel"), this), "PushButton2", 132, 263, 80, 20, false);
    // Only OK is the default, so Return triggers OK rather than Cancel.
    PushButton2->setAutoDefault(false);
    connect(PushButton2, &QPushButton::clicked, this, &BundleDesc::PushButton2_Action);

    PushButton1 = place(new QPushButton(QStringLiteral("OK"), this), "PushButton1", 224, 263, 80, 20);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &BundleDesc::PushButton1_Action);
}

bool BundleDesc::eventFilter(QObject* watched, QEvent* event)
{
    // The field loses the focus when the user leaves it, not when its window is deactivated (a
    // message box, the sheet closing).
    if (watched == folder && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            folder_LostFocus();
    }
    // The event is passed on, not consumed, so the field still handles its own focus change.
    return QDialog::eventFilter(watched, event);
}

void BundleDesc::ShowModalWithin(QWidget* parent)
{
    // Passing the current flags keeps the sheet flags, which setParent would otherwise reset.
    setParent(parent, windowFlags());
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    exec();
}

QString BundleDesc::normalisedAtLostFocus(QString text)
{
    // Unlike the OK path, this also strips surrounding blanks; for example "AB:Sub" becomes
    // "AB/Sub/".
    return withFinalSlash(slashesTrimmed(text).trimmed());
}

QString BundleDesc::normalisedAtOK(QString text)
{
    return withFinalSlash(slashesTrimmed(text));
}

void BundleDesc::folder_Open()
{
    // Starts from the author's initials, so "Ann Lee" gives "AL/".
    folder->setText(StringClassExtensions::FirstLetters(gAuthorName) + QLatin1Char('/'));
    folder->setToolTip(QStringLiteral("Folder within the Server Behavior menu"));
}

void BundleDesc::RenameAs_Open()
{
    RenameAs->setToolTip(QStringLiteral("Allows you to change the name that appears in the server behavior menu"));
}

void BundleDesc::Event_Open()
{
    RenameAs->setText(gRenameAs);
}

void BundleDesc::folder_LostFocus()
{
    folder->setText(normalisedAtLostFocus(folder->text()));
}

void BundleDesc::PushButton1_Action()
{
    const QString description = EditField1->toPlainText();
    // A blank or whitespace-only description keeps the dialog open and changes no global.
    if (description.trimmed().isEmpty()) {
        Framework::MsgBox(QStringLiteral("You must enter a description!"), this);
        return;
    }
    gDescription = description;
    // The folder is normalised again here, without trimming blanks, because its text can change
    // after the last focus-out.
    gFolder = normalisedAtOK(folder->text());
    gRenameAs = RenameAs->text();
    accept();
}

void BundleDesc::PushButton2_Action()
{
    reject();
}
