/*
 * Text helpers of the sender: a column value as text, an address taken out of or put into angle
 * brackets, text between two markers and an attribute value. Where an index would come out wrong
 * they write a forced trace line with invalidCall and return empty text.
 */
#include "sender/Misc.h"

#include "sender/SenderTrace.h"

#include <QDateTime>

namespace sender {

namespace {

const QString invalidCall = QStringLiteral("Invalid procedure call or argument");

} // namespace

QString fixstring(const QVariant& value)
{
    // Null and invalid values both give empty text.
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
        // Up to 15 significant digits in 'g' form: 0.1 gives "0.1", 1e20 gives "1e+20".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
        return value.toString();
    }
}

QString EmailAddressOnly(const QString& text)
{
    const qsizetype open = text.indexOf(u'<');
    if (open < 0)
        return text;
    // Everything after "<" but the last character, which is taken to be the ">".
    const qsizetype length = text.size() - open - 2;
    // Reached when "<" is the last character, as in "<": length -1.
    if (length < 0) {
        WriteTraceSmtp(QStringLiteral("Misc/EmailAddressOnly: ") + invalidCall, true);
        return {};
    }
    return text.mid(open + 1, length);
}

QString PartialEmailAddress(const QString& address)
{
    // " a@b " becomes "<a@b>".
    if (address.contains(u'"') || address.contains(u'<'))
        return address;
    return u'<' + address.trimmed() + u'>';
}

QString ExtractString(const QString& text, const QString& startMarker, const QString& endMarker)
{
    const qsizetype start = text.indexOf(startMarker, 0, Qt::CaseInsensitive);
    if (start < 0)
        return {};
    // The end marker is searched from one character after the start marker begins.
    const qsizetype end = text.indexOf(endMarker, start + 1, Qt::CaseInsensitive);
    if (end < 0)
        return {};
    const qsizetype from = start + startMarker.size();
    // Searching from start + 1 can find an end marker inside the start marker: markers "ab" and
    // "b" in "ab" give end 1 before from 2.
    if (end < from) {
        WriteTraceSmtp(QStringLiteral("ExtractString/ExtractString: ") + invalidCall, true);
        return {};
    }
    return text.mid(from, end - from).trimmed();
}

QString GetAttributeValue(const QString& name, const QString& text)
{
    // Only a double-quoted value written as name=" with no blanks is found, at its first
    // occurrence, which may be the tail of a longer attribute name.
    const QString marker = name + QStringLiteral("=\"");
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const qsizetype from = at + marker.size();
    const qsizetype close = text.indexOf(u'"', from);
    if (close < 0)
        return {};
    return text.mid(from, close - from).remove(u'"');
}

} // namespace sender
