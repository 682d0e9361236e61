#include "updates/Version.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The digits a part begins with, at least three of them: "3" gives "003", "10rc" gives "010",
// "1000" stays "1000", a part without a leading number gives "000". Taken as text, so a long
// run of digits cannot overflow.
QString paddedLeadingNumber(const QString& part)
{
    qsizetype digits = 0;
    while (digits < part.size() && part.at(digits) >= QLatin1Char('0') && part.at(digits) <= QLatin1Char('9'))
        ++digits;
    QString number = part.left(digits);
    while (number.size() > 1 && number.startsWith(QLatin1Char('0')))
        number.remove(0, 1);
    return number.rightJustified(3, QLatin1Char('0'));
}

// The decimal number at the start of the text, "." as the decimal point whatever the locale;
// 0 when the text does not begin with one.
double leadingDecimal(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double value = QLocale::c().toDouble(match.captured(1), &ok);
    return ok ? value : 0.0;
}

} // namespace

namespace RegGlobals {

float vers2num(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    QString text = parts.constFirst() + QLatin1Char('.');
    for (qsizetype i = 1; i < parts.size(); ++i)
        text += paddedLeadingNumber(parts.at(i));
    return static_cast<float>(leadingDecimal(text));
}

} // namespace RegGlobals
