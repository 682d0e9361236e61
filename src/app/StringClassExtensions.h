#pragma once

#include <QString>
#include <QStringList>

// Helpers over texts. Positions count characters from 1; equality ignores letter case.
namespace StringClassExtensions {
// 1-based position of the last occurrence of find; the text's length when there is none.
int lastIndexOf(const QString& text, const QString& find);
// Joins parts[first..last] with separator; a negative last counts from the upper bound.
QString Join(const QStringList& parts, const QString& separator, int first, int last);
// True when find occurs in text (letter case ignored).
bool inStrBool(const QString& text, const QString& find);
// Word starts in capitals, other vowels and blanks dropped, only the first most characters read.
QString shorterName(const QString& name, int most);
// The capitalised first character of each word.
QString FirstLetters(const QString& text);
// The characters of text, last first.
QString Reverse(const QString& text);
} // namespace StringClassExtensions
