/*
 * Decides which header values GMime would write unchanged, so they can be put into a message as
 * they are. isPlainHeaderText and isPlainAddress accept only short, plain ASCII values.
 * encodedSubject runs GMime on a scratch message and takes its Subject line for subjects that need
 * encoded words or folding.
 */
#include "platform/mail/HeaderEncoding.h"

#include "platform/mail/GMimeSupport.h"

#include <string>

namespace mail {

namespace {

// Limits within which GMime writes a value as it is: no folding, no encoded words. Values outside
// them go the GMime way.
constexpr qsizetype plainSubjectRoom = 64;
// Both limits count UTF-16 code units, so a value longer than 64 is never treated as plain.
constexpr qsizetype plainAddressRoom = 64;

bool isAtomChar(char16_t u)
{
    // Letters, digits and the 19 listed symbols are the characters allowed in an atom.
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           std::char_traits<char>::find("!#$%&'*+/=?^_`{|}~-", 19, char(u)) != nullptr;
}

} // namespace

bool isFieldName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 33 || c.unicode() > 126 || c == ':')
            return false;
    return true;
}

bool isPlainHeaderText(const QString& text)
{
    if (text.isEmpty() || text.size() > plainSubjectRoom || text.front() == u' ' || text.back() == u' ')
        return false;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Rejects controls, non-ASCII, double blanks and "=?", which could open an encoded word;
        // "Sale =?now" fails this check.
        if (u < 0x20 || u > 0x7e || (u == u' ' && previous == u' ') || (u == u'?' && previous == u'='))
            return false;
        previous = u;
    }
    return true;
}

bool isPlainAddress(QStringView address)
{
    if (address.isEmpty() || address.size() > plainAddressRoom)
        return false;
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1)
        return false;
    // Starting previous at '.' rejects a leading dot. At '@' it is checked so the local part
    // cannot end in a dot, then reset so the domain cannot start with one. For example,
    // "a.b@c-d.e" passes, while "a..b@c" and "a.@c" fail.
    char16_t previous = u'.';
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t u = address[i].unicode();
        if (i == at) {
            if (previous == u'.')
                return false;
            previous = u'.';
            continue;
        }
        if (u == u'.') {
            if (previous == u'.')
                return false;
        } else if (u >= 128 || !isAtomChar(u) || (i > at && u != u'-' && !QChar(u).isLetterOrNumber())) {
            return false;
        }
        previous = u;
    }
    return previous != u'.';
}

// The same GMime call on a message of its own, whose header is folded alike.
std::optional<QByteArray> encodedSubject(const QString& subject, const QByteArray& charset)
{
    if (subject.isEmpty())
        return std::nullopt;
    GPtr<GMimeMessage> scratch(g_mime_message_new(FALSE));
    g_mime_message_set_subject(scratch.get(), subject.toUtf8().constData(), charset.constData());
    char* written = g_mime_object_get_headers(GMIME_OBJECT(scratch.get()), nullptr);
    QByteArray text(written);
    g_free(written);
    // A single Subject header in LF form is expected; anything else returns nullopt.
    if (!text.startsWith("Subject: ") || !text.endsWith('\n') || text.count('\r') > 0)
        return std::nullopt;
    // Drops the 9 bytes of "Subject: " and the final LF.
    text = text.mid(9, text.size() - 10);
    if (text.contains("\n\n"))
        return std::nullopt;
    // Folded lines get CR LF line ends like the rest of the message.
    text.replace("\n", "\r\n");
    return text;
}

} // namespace mail
