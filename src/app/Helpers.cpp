#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"

#include <algorithm>

namespace {
bool sameText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}
} // namespace

namespace OrluGlobals {
QString trim(QString text, const QString& set)
{
    for (const QChar ch : set) {
        const QString one(ch);
        while (!text.isEmpty() && sameText(text.left(1), one))
            text.remove(0, 1);
        while (!text.isEmpty() && sameText(text.right(1), one))
            text.chop(1);
    }
    return text;
}
} // namespace OrluGlobals

namespace StringClassExtensions {
int lastIndexOf(const QString& text, const QString& find)
{
    const int length = int(text.size());
    if (find.isEmpty())
        return length;
    for (int position = length; position >= 1; --position)
        if (sameText(text.mid(position - 1, find.size()), find))
            return position;
    return length;
}

QString Join(const QStringList& parts, const QString& separator, int first, int last)
{
    if (last < 0)
        last = int(parts.size()) - 1 + last;
    if (last < first)
        last = first;
    QString result;
    for (int i = first; i <= last && i < parts.size(); ++i) {
        if (i < 0)
            continue;
        if (!result.isEmpty())
            result += separator;
        result += parts.at(i);
    }
    return result;
}

bool inStrBool(const QString& text, const QString& find)
{
    return text.contains(find, Qt::CaseInsensitive);
}

QString shorterName(const QString& name, int most)
{
    int count = int(name.size());
    if (most > 0)
        count = qMin(count, most);
    QString result;
    bool wordStart = true;
    for (int i = 0; i < count; ++i) {
        const QChar ch = name.at(i);
        if (wordStart) {
            result += ch.toUpper();
            wordStart = false;
        } else if (inStrBool(QStringLiteral("aeiou"), QString(ch))) {
            // vowels inside a word are dropped
        } else if (ch == QLatin1Char(' ')) {
            wordStart = true;
        } else {
            result += ch;
        }
    }
    return result;
}

QString FirstLetters(const QString& text)
{
    QString result;
    bool wordStart = true;
    for (const QChar ch : text) {
        if (wordStart) {
            result += ch.toUpper();
            wordStart = false;
        } else if (ch == QLatin1Char(' ')) {
            wordStart = true;
        }
    }
    return result;
}

QString Reverse(const QString& text)
{
    // By code points, so a character outside the basic plane stays whole.
    QList<uint> characters = text.toUcs4();
    std::reverse(characters.begin(), characters.end());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size());
}
} // namespace StringClassExtensions

namespace FolderItemExtensions {
QString extension(const FolderItem& item)
{
    const QString name = item.Name();
    const int p = StringClassExtensions::lastIndexOf(name, QStringLiteral("."));
    return name.mid(p);
}

QString prefix(const FolderItem& item)
{
    const QString name = item.Name();
    const int p = StringClassExtensions::lastIndexOf(name, QStringLiteral("."));
    return name.left(qMax(0, p - 1));
}

QString toMMConfig(const FolderItem& item)
{
    // The path's own parts: a Linux name may itself hold ":".
    const QStringList parts = item.PathComponents();
    int first = 0;
    while (first < parts.size() && !sameText(parts.at(first), QStringLiteral("configuration")))
        ++first;
    if (first >= parts.size())
        first = int(parts.size()) - 1;   // not inside a Configuration folder: the file's own name
    const QString folders = first < parts.size() - 1
        ? StringClassExtensions::Join(parts, QStringLiteral("/"), first, -1)
        : QString();
    QString destination = QStringLiteral("$dreamweaver/");
    if (!folders.isEmpty())
        destination += folders + QLatin1Char('/');
    return destination + OrluGlobals::gFolder + parts.value(parts.size() - 1);
}
} // namespace FolderItemExtensions

namespace ClassExtensions {
bool hasChild(const FolderItem& folder, const QString& name)
{
    if (folder.isNil() || !folder.Directory())
        return false;
    const FolderItem child = folder.Child(name);
    return !child.isNil() && child.Exists();
}
} // namespace ClassExtensions
