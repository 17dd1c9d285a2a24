#include "common/core/Misc.h"

#include <QFileInfo>

#include <algorithm>

namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

constexpr qsizetype maxLocalPartLength = 64;
constexpr qsizetype maxAddressLength = 254;

bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Letters and digits beyond US-ASCII, as internationalized addresses hold them (UTF-8, RFC 6531).
bool isWideLetterOrDigit(char16_t c)
{
    return c > 0x7F && QChar(c).isLetterOrNumber();
}

// The characters of a dot-atom besides the dots (RFC 5322 atext, with the letters of RFC 6531): no blank,
// no control character.
bool isAtomCharacter(char16_t c)
{
    return isAsciiLetterOrDigit(c) || isWideLetterOrDigit(c) || QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(c));
}

// Length in UTF-8 bytes, as SMTP and the resume file count it.
qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    for (const QChar c : text)
        length += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    return length;
}

bool isDotAtom(QStringView text)
{
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.')
        return false;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'.' ? previous == u'.' : !isAtomCharacter(u))
            return false;
        previous = u;
    }
    return true;
}

// Host names of letters, digits and inner hyphens, at least two labels of at most 63 characters; a
// last label of digits only would be an IP address written without its brackets.
bool isDomainName(QStringView domain)
{
    const QList<QStringView> labels = domain.split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            if (!isAsciiLetterOrDigit(c.unicode()) && !isWideLetterOrDigit(c.unicode()) && c != u'-')
                return false;
        }
    }
    return !std::all_of(labels.back().begin(), labels.back().end(), [](QChar c) { return isDigit(c.unicode()); });
}

bool isIpv4(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](QChar c) { return isDigit(c.unicode()); }) || part.toInt() > 255)
            return false;
    }
    return true;
}

// Colon-separated groups of 1-4 hexadecimal digits; -1 when the text is not such a list.
qsizetype hexGroupCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QList<QStringView> groups = text.split(u':');
    for (const QStringView group : groups) {
        if (group.isEmpty() || group.size() > 4 ||
            !std::all_of(group.begin(), group.end(), [](QChar c) { return isHexDigit(c.unicode()); }))
            return -1;
    }
    return groups.size();
}

// An IPv6 address as RFC 5321 writes it in an address literal: eight groups, or six and an IPv4
// address; "::" stands for at least two groups of zeros.
bool isIpv6(QStringView text)
{
    qsizetype groupsWanted = 8;
    const qsizetype lastColon = text.lastIndexOf(u':');
    if (lastColon >= 0 && text.mid(lastColon + 1).contains(u'.')) {
        if (!isIpv4(text.mid(lastColon + 1)))
            return false;
        groupsWanted = 6;
        // Keep the colon of a "::" just before the IPv4 part.
        text = text.left(lastColon > 0 && text.at(lastColon - 1) == u':' ? lastColon + 1 : lastColon);
    }
    const qsizetype gap = text.indexOf(QStringView(u"::"));
    if (gap < 0)
        return hexGroupCount(text) == groupsWanted;
    const qsizetype before = hexGroupCount(text.left(gap));
    const qsizetype after = hexGroupCount(text.mid(gap + 2));
    return before >= 0 && after >= 0 && before + after <= groupsWanted - 2;
}

bool isAddressLiteral(QStringView domain)
{
    if (domain.size() < 2 || domain.front() != u'[' || domain.back() != u']')
        return false;
    const QStringView inner = domain.mid(1, domain.size() - 2);
    if (inner.startsWith(QStringView(u"IPv6:"), Qt::CaseInsensitive))
        return isIpv6(inner.mid(5));
    return isIpv4(inner);
}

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

std::optional<QString> ValidEmailAddress(const QString& text)
{
    QStringView address(text);
    // A display name before the address in angle brackets is not examined.
    if (const qsizetype open = address.indexOf(u'<'); open >= 0) {
        if (!address.endsWith(u'>'))
            return std::nullopt;
        address = address.mid(open + 1, address.size() - open - 2);
    }
    if (utf8Length(address) > maxAddressLength)
        return std::nullopt;
    const qsizetype at = address.indexOf(u'@');
    if (at < 0 || utf8Length(address.left(at)) > maxLocalPartLength)
        return std::nullopt;
    const QStringView domain = address.mid(at + 1);
    if (!isDotAtom(address.left(at)) || !(isDomainName(domain) || isAddressLiteral(domain)))
        return std::nullopt;
    return address.toString();
}

bool IsEmailAddressValid(const QString& text)
{
    return ValidEmailAddress(text).has_value();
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
