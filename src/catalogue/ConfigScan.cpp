/*
 * Finds the configuration folder for a version text and the behaviours of a server-model folder
 * that can be packaged. configPathFor picks the child names, chooseConfigFolder walks them from
 * the application-data folder, and serverModels lists the model subfolders. qualifyingBehaviours
 * filters each model folder's ".htm" files by size, marker texts and the initializeUI header
 * pattern, then drops those whose ".edml" group file hides them.
 */
#include "catalogue/ConfigScan.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace ConfigScan {

const char* const kInitializeUIPattern =
    "//[-]*\\s*//\\sFUNCTION:\\s*//\\s*initializeUI\\s*//\\s*// DESCRIPTION:\\s*//\\s*"
    "Prepare the dialog and controls for user input\\s*//\\s*//\\sARGUMENTS:\\s*//\\s*none\\s*"
    "//\\s*//\\sRETURNS:\\s*//\\s*nothing\\s*//[-]*";

namespace {

constexpr qint64 kLargestDialogFile = 64 * 1024 * 1024;

bool contains(const QString& text, const char* what)
{
    return text.contains(QLatin1String(what), Qt::CaseInsensitive);
}

// Fields of a version row between occurrences of " - ", counted from 1; missing ones are empty.
QString field(const QString& text, int n)
{
    // Example: for "X - Y", field 1 is "X", field 2 is "Y" and field 3 is empty.
    return text.split(QStringLiteral(" - ")).value(n - 1);
}

const QRegularExpression& initializeUIHeader()
{
    // A function-local static, so the pattern is compiled once, on first use, and shared by every
    // later match.
    static const QRegularExpression pattern(QString::fromLatin1(kInitializeUIPattern));
    return pattern;
}

} // namespace

QStringList configPathFor(const QString& dwver)
{
    if (QString::compare(dwver, QLatin1String("Dreamweaver 9"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Adobe"), dwver, QStringLiteral("Configuration")};
    // The text is split on " - ", so its first two fields become two folder levels; "A - B" leads
    // to vendor/A/B/Configuration.
    if (contains(dwver, "Dreamweaver CS4") || contains(dwver, "Dreamweaver CS5"))
        return {QStringLiteral("Adobe"), field(dwver, 1), field(dwver, 2), QStringLiteral("Configuration")};
    return {QStringLiteral("Macromedia"), dwver, QStringLiteral("Configuration")};
}

std::optional<FolderItem> chooseConfigFolder(const QString& dwver, const FolderItem& appData)
{
    FolderItem current = appData;
    for (const QString& name : configPathFor(dwver)) {
        // Checked before each lookup, not after, so a nil result of the last lookup is returned
        // rather than nothing.
        if (current.isNil())
            return std::nullopt;
        current = current.Child(name);
    }
    return current;
}

QStringList serverModels(const FolderItem& serverBehaviors)
{
    QStringList models;
    for (const FolderItem& item : serverBehaviors.Items())
        if (item.Directory())
            models.append(item.Name());
    return models;
}

bool dialogQualifies(const QByteArray& text, const QString& dwver)
{
    // The plain substring tests run before the costly pattern match and can reject a file early.
    if (contains(dwver, "Dreamweaver MX") && !text.contains("<!-- auto-generated=true -->"))
        return false;
    if (text.contains("<!-- Wrapped with Parvelle by Quillon -->"))
        return false;
    if (!text.contains("<!DOCTYPE HTML SYSTEM \"-//Macromedia//DWExtension layout-engine 5.0//dialog\">"))
        return false;
    // Latin-1 maps every byte to one character, so any encoding reads without loss or failure.
    return initializeUIHeader().match(QString::fromLatin1(text)).hasMatch();
}

bool hasHideAttribute(const FolderItem& file)
{
    if (!file.Exists())
        return false;
    const std::optional<QByteArray> text = file.ReadAll();
    if (!text)
        return false;
    QDomDocument document;
    if (!document.setContent(*text))
        return false;   // a file that does not parse hides nothing
    const QDomElement top = document.documentElement();
    // A missing hideFromBuilder attribute reads as empty and so does not hide.
    return QString::compare(top.tagName(), QLatin1String("group"), Qt::CaseInsensitive) == 0
        && QString::compare(top.attribute(QStringLiteral("hideFromBuilder")), QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QStringList qualifyingBehaviours(const FolderItem& modelFolder, const QString& dwver)
{
    QStringList behaviours;
    for (const FolderItem& item : modelFolder.Items()) {
        const QString name = item.Name();
        // A name shorter than four characters is compared whole and never matches.
        if (QString::compare(name.right(4), QLatin1String(".htm"), Qt::CaseInsensitive) != 0)
            continue;
        // No builder-made dialog comes near this size; a stray huge file must not eat memory.
        if (item.Length() > kLargestDialogFile)
            continue;
        const std::optional<QByteArray> text = item.ReadAll();
        if (!text || !dialogQualifies(*text, dwver))
            continue;
        const QString behaviour = name.left(name.size() - 4);
        // A behaviour without a group file is kept, since a missing file hides nothing.
        if (!hasHideAttribute(modelFolder.Child(behaviour + QStringLiteral(".edml"))))
            behaviours.append(behaviour);
    }
    return behaviours;
}

} // namespace ConfigScan
