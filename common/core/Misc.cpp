#include "common/core/Misc.h"

#include <QFileInfo>

namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// "+" and "%" are allowed: sender mails such addresses, so they must be editable and recordable.
constexpr char16_t forbiddenInAddress[] = u"\\: >'#!$^*()|{}~`?,<[];=\"";

} // namespace

QString TrimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

QString NullToEmpty(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return {};
    return value.toString();
}

bool IsEmailAddressValid(const QString& text)
{
    if (text.size() < 6)
        return false;

    QString address = text;
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char('>'));
        if (close < 0 || close <= open)
            return false;
        address = text.mid(open + 1, close - open - 1);
    }

    const QStringView forbidden(forbiddenInAddress);
    for (const QChar c : address) {
        if (forbidden.contains(c))
            return false;
    }
    if (address.contains(QLatin1String(".@")) || address.contains(QLatin1String("@.")))
        return false;
    if (address.count(QLatin1Char('@')) != 1)
        return false;
    if (address.contains(QLatin1String("..")) || !address.contains(QLatin1Char('.')) ||
        address.endsWith(QLatin1Char('.')))
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at == 0 || at == address.size() - 1)
        return false;
    const QStringView domain = QStringView(address).mid(at + 1);
    for (const QChar c : domain) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
            return true;
    }
    return false;
}

QString TextBetween(const QString& text, const QString& start, const QString& end)
{
    const qsizetype from = text.indexOf(start, 0, Qt::CaseInsensitive);
    if (from < 0)
        return {};
    const qsizetype to = text.indexOf(end, from + 1, Qt::CaseInsensitive);
    const qsizetype inner = from + start.size();
    // An end marker that begins inside the start marker encloses nothing.
    if (to < 0 || to < inner)
        return {};
    return TrimBlanks(text.mid(inner, to - inner));
}

QString TrimLineBreaks(const QString& text)
{
    QString copy = text;
    for (qsizetype i = 0; i < copy.size() && isLineBreak(copy.at(i)); ++i)
        copy[i] = QLatin1Char(' ');
    for (qsizetype i = copy.size() - 1; i >= 0 && isLineBreak(copy.at(i)); --i)
        copy[i] = QLatin1Char(' ');
    return TrimBlanks(copy);
}

QString GetTagAttribute(const QString& html, const QString& tag, const QString& attribute)
{
    const qsizetype tagStart = html.indexOf(QLatin1Char('<') + tag + QLatin1Char(' '), 0, Qt::CaseInsensitive);
    if (tagStart < 0)
        return {};
    const qsizetype tagEnd = html.indexOf(QLatin1Char('>'), tagStart);
    const qsizetype found = html.indexOf(QLatin1Char(' ') + attribute, tagStart, Qt::CaseInsensitive);
    if (found < 0 || tagEnd < 0 || found > tagEnd)
        return {};
    const qsizetype equals = html.indexOf(QLatin1Char('='), found);
    if (equals < 0)
        return {};
    return TextBetween(html.mid(equals), QStringLiteral("\""), QStringLiteral("\""));
}

std::optional<QString> ColorToHtml(qint64 colour)
{
    if (colour < 0 || colour > 0xFFFFFF)
        return std::nullopt;
    const QString hex = QStringLiteral("%1").arg(colour, 6, 16, QLatin1Char('0')).toUpper();
    return QLatin1Char('#') + hex.mid(4, 2) + hex.mid(2, 2) + hex.mid(0, 2);
}

QString GetFolderPart(const QString& path)
{
    const qsizetype last = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (last < 0)
        return {};
    return path.left(last + 1);
}

bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}
