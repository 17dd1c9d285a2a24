/*
 * Holds one outgoing message's header values, addresses and bodies, cleaning each value as it is
 * set, and turns them into MIME text. toMime first tries to fill a ready byte layout and falls
 * back to the GMime build when the files are large or the layout does not fit. setHtmlBody and
 * setTextBody each undo what the other set, so the last one called decides which body shape is
 * built.
 */
#include "platform/mail/Email.h"

#include "platform/html/MetaCharset.h"
#include "platform/mail/EmailLayout.h"
#include "platform/mail/GMimeSupport.h"
#include "platform/mail/HeaderEncoding.h"

namespace mail {

QString headerSafe(const QString& value)
{
    QString out = value;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

void Email::setFromName(const QString& name)
{
    m_fromName = headerSafe(name);
}

void Email::setFromAddress(const QString& address)
{
    m_fromAddress = headerSafe(address).trimmed();
}

void Email::setReplyTo(const QString& address)
{
    m_replyTo = headerSafe(address).trimmed();
}

void Email::setBounceAddress(const QString& address)
{
    m_bounceAddress = headerSafe(address).trimmed();
}

void Email::setSubject(const QString& subject)
{
    m_subject = headerSafe(subject);
}

void Email::setCharset(const QString& charset)
{
    const QString clean = headerSafe(charset).trimmed();
    // A charset of only spaces, CR or LF trims to empty and becomes UTF-8, the same as an empty
    // one.
    m_charset = clean.isEmpty() ? QStringLiteral("UTF-8") : clean;
}

bool Email::addMultipleTo(const QString& addresses)
{
    return addAddresses(m_to, addresses);
}

bool Email::addMultipleCc(const QString& addresses)
{
    return addAddresses(m_cc, addresses);
}

// Both separators become commas and each piece is read alone; for example "\"Ann\" <a@x>; b@y"
// gives {Ann, a@x} and {"", b@y}.
bool Email::addAddresses(QList<Mailbox>& list, const QString& addresses)
{
    bool added = false;
    QString text = headerSafe(addresses);
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    for (const QString& entry : text.split(QLatin1Char(','))) {
        QString name;
        QString address = entry.trimmed();
        const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
        const qsizetype close = address.lastIndexOf(QLatin1Char('>'));
        // The last '<' and '>' are used; with no such pair the whole trimmed piece is the address
        // and the name stays empty.
        if (open >= 0 && close > open) {
            name = address.left(open).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
            address = address.mid(open + 1, close - open - 1).trimmed();
        }
        // A piece with no address, such as the empty one after a trailing comma, is skipped and
        // does not count as added.
        if (address.isEmpty())
            continue;
        list.append({name, address});
        added = true;
    }
    return added;
}

bool Email::addHeaderField(const QString& name, const QString& value)
{
    const QString field = headerSafe(name).trimmed();
    if (!isFieldName(field)) {
        m_lastError = QStringLiteral("\"%1\" is not a valid header name.").arg(field);
        return false;
    }
    const QString lower = field.toLower();
    // This field is never stored: it only sets whether text bodies may go as 8-bit, and any value
    // but "8bit" (in any case) turns that off, still returning true.
    if (lower == QLatin1String("content-transfer-encoding")) {
        m_allow8bit = headerSafe(value).trimmed().compare(QLatin1String("8bit"), Qt::CaseInsensitive) == 0;
        return true;
    }
    if (lower.startsWith(QLatin1String("content-")) || lower == QLatin1String("mime-version")) {
        m_lastError = QStringLiteral("The header %1 is set by the message layout.").arg(field);
        return false;
    }
    m_headers.append({field.toLatin1(), headerSafe(value)});
    return true;
}

void Email::setHtmlBody(const QString& html, bool charsetMarked)
{
    m_html = html;
    m_htmlMarked = charsetMarked;
    // Clearing the places and the text type makes this HTML body the one that is built, with its
    // declarations found the way `charsetMarked` says.
    m_charsetPlaces.reset();
    m_hasHtml = true;
    m_textType.clear();
}

void Email::setHtmlBody(const QString& html, const QList<qsizetype>& charsetPlaces)
{
    // The first overload resets the places, so they must be set after it.
    setHtmlBody(html);
    m_charsetPlaces = charsetPlaces;
}

void Email::addPlainTextAlternativeBody(const QString& text)
{
    m_plain = text;
}

void Email::setTextBody(const QString& text, const QString& contentType)
{
    m_plain = text;
    m_html.clear();
    m_htmlMarked = false;
    m_charsetPlaces.reset();
    m_hasHtml = false;
    const QString type = headerSafe(contentType).trimmed();
    // A type with no '/', such as "html", falls back to text/plain.
    m_textType = type.contains(QLatin1Char('/')) ? type.toLatin1() : QByteArrayLiteral("text/plain");
}

QString Email::htmlDeclaring(const QString& charset) const
{
    // Known places win over the marked flag; with neither, html::withMetaCharset is used.
    if (m_charsetPlaces)
        return html::withCharsetAt(m_html, *m_charsetPlaces, charset);
    return m_htmlMarked ? html::withMarkedCharset(m_html, charset) : html::withMetaCharset(m_html, charset);
}

QString Email::envelopeFrom() const
{
    return m_bounceAddress.isEmpty() ? m_fromAddress : m_bounceAddress;
}

QStringList Email::recipients() const
{
    QStringList out;
    for (const Mailbox& box : m_to)
        out << box.address;
    for (const Mailbox& box : m_cc)
        out << box.address;
    return out;
}

std::optional<QByteArray> Email::toMime(QString* error) const
{
    initGMime();
    // A layout keeps its files: messages with big ones are built the GMime way instead.
    constexpr qsizetype largestLaidOut = 1024 * 1024;
    // Related pictures and attachments are summed together; at 1 MiB or less the layout is tried,
    // and when fromLayout gives nothing, or the files are bigger, the GMime build runs and gets
    // `error`.
    qsizetype files = 0;
    for (const QList<FilePart>* parts : {&m_related, &m_attachments})
        for (const FilePart& part : *parts)
            files += part.data.size();
    if (files <= largestLaidOut)
        if (std::optional<QByteArray> text = fromLayout())
            return text;
    return buildWithGMime(error, false);
}

std::optional<QByteArray> Email::toMimeWithGMime(QString* error) const
{
    return buildWithGMime(error, false);
}

} // namespace mail
