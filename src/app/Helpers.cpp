#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"
#include "platform/Text.h"

#include <algorithm>

namespace {
// One character as a text; an upper-case letter stays one character ("ß" is not "SS").
QString character(char32_t ch)
{
    return QString::fromUcs4(&ch, 1);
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
    // Views of the text, compared in place: no copy at each position. A place too near the end
    // for the whole of find never matches, so the search starts where find just fits.
    const QStringView view(text);
    for (qsizetype position = view.size() - find.size() + 1; position >= 1; --position)
        if (view.sliced(position - 1, find.size()).compare(find, Qt::CaseInsensitive) == 0)
            return int(position);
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
    // By code points: a character outside the basic plane is one character, never cut in half.
    const QList<uint> characters = name.toUcs4();
    qsizetype count = characters.size();
    if (most > 0)
        count = qMin<qsizetype>(count, most);
    QString result;
    bool wordStart = true;
    for (qsizetype i = 0; i < count; ++i) {
        const char32_t ch = characters.at(i);
        const QString one = character(ch);
        if (wordStart) {
            result += character(QChar::toUpper(ch));
            wordStart = false;
        } else if (inStrBool(QStringLiteral("aeiou"), one)) {
            // vowels inside a word are dropped
        } else if (ch == U' ') {
            wordStart = true;
        } else {
            result += one;
        }
    }
    return result;
}

QString FirstLetters(const QString& text)
{
    QString result;
    bool wordStart = true;
    for (const uint ch : text.toUcs4()) {
        if (wordStart) {
            result += character(QChar::toUpper(char32_t(ch)));
            wordStart = false;
        } else if (ch == U' ') {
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
