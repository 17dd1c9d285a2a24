/*
 * Finds the bounced address and status code of one message. analyze writes the text as Latin-1
 * plus CR LF to temp.eml through writeEml, which keeps the file open in m_eml across calls,
 * overwrites it in place and cuts it when the new message is shorter, and then hands the same
 * bytes to the examiner. A delivery-notice verdict ends the analysis at once. Otherwise the
 * component's address is used, and only when it names none does ownRules try header markers, then
 * the provider's notices, then the To: lines. Each failure is reported through m_trace.
 */
#include "mailsift/BounceAnalysis.h"

#include "common/core/DataFolder.h"
#include "common/core/Misc.h"
#include "mailsift/StatusCodeFinder.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace mailsift {

namespace {

// Each phrase is matched in any letter case, and the address is read from the line after the one
// holding it.
const QLatin1String providerRejectFrom(
    "Your mail to the following recipients could not be delivered because they are not accepting mail from");
const QLatin1String providerRejectAttachments(
    "Your mail to the following recipients could not be delivered because they are not accepting mail with "
    "attachments or embedded images:");
const QLatin1String providerAway("Hello. I am away until");
const QLatin1String providerUnavailable("Hello. I am unavailable to read your message at this time.");

QString cleaned(QString address)
{
    address.remove(QLatin1Char('<'));
    address.remove(QLatin1Char('>'));
    return TrimBlanks(address);
}

// Accented and other non-ASCII letters end a token.
bool isAsciiAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The token around the last "@" reached by a left-to-right walk.
QString lastAddressToken(const QString& text)
{
    QString address;
    qsizetype at = text.indexOf(QLatin1Char('@'));
    while (at >= 0) {
        qsizetype left = at - 1;
        while (left >= 0) {
            const QChar c = text.at(left);
            if (!(isAsciiAlnum(c) || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
                break;
            --left;
        }
        qsizetype right = at + 1;
        while (right < text.size()) {
            const QChar c = text.at(right);
            if (!(isAsciiAlnum(c) || c == QLatin1Char('.') || c == QLatin1Char('-')))
                break;
            ++right;
        }
        address = cleaned(text.mid(left + 1, right - left - 1));
        // The character that stopped the right walk never starts the next token.
        at = right + 1 < text.size() ? text.indexOf(QLatin1Char('@'), right + 1) : -1;
    }
    return address;
}

// The second To: line of the text, else the last address-like token.
QString secondToAddress(const QString& text)
{
    // The first line's end is searched from firstTo + 1 so the CR that begins the marker is
    // skipped. The second search starts at that end, so it can match the CR LF closing the first
    // To: line. In "\r\nTo: a\r\nTo: <b@c>\r\n" the result is "b@c", and the 5 skipped characters
    // are "\r\nTO:".
    const qsizetype firstTo = text.indexOf(QLatin1String("\r\nTO:"), 0, Qt::CaseInsensitive);
    const qsizetype firstEnd = firstTo < 0 ? -1 : text.indexOf(QLatin1Char('\r'), firstTo + 1);
    const qsizetype secondTo =
        firstEnd < 0 ? -1 : text.indexOf(QLatin1String("\r\nTO:"), firstEnd, Qt::CaseInsensitive);
    const qsizetype secondEnd = secondTo < 0 ? -1 : text.indexOf(QLatin1Char('\r'), secondTo + 1);
    // A second To: line with no CR after it falls back to the token walk.
    if (secondEnd >= 0)
        return cleaned(TrimBlanks(text.mid(secondTo + 5, secondEnd - secondTo - 5)));
    return lastAddressToken(text);
}

} // namespace

QString ExtractHeaderValue(const QString& text, const QString& marker, const QString& endMarker, bool* failed)
{
    const qsizetype start = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (start < 0)
        return {};
    // The search starts one past the marker's start, so a match inside the marker sets failed
    // instead of returning the marker's own text.
    const qsizetype end = text.indexOf(endMarker, start + 1, Qt::CaseInsensitive);
    if (end < 0)
        return {};
    const qsizetype valueStart = start + marker.size();
    if (end < valueStart) {
        // The end marker overlaps the marker: there is no value between them.
        if (failed)
            *failed = true;
        return {};
    }
    return TrimBlanks(text.mid(valueStart, end - valueStart));
}

QString ExtractProviderAddress(const QString& text, const QString& phrase, const QString& providerDomain)
{
    const qsizetype found = text.indexOf(phrase, 0, Qt::CaseInsensitive);
    if (found < 0)
        return {};
    const qsizetype lineEnd = text.indexOf(QLatin1String("\r\n"), found);
    if (lineEnd < 0)
        return {};
    const qsizetype nextEnd = text.indexOf(QLatin1String("\r\n"), lineEnd + 2);
    if (nextEnd < 0)
        return {};
    // The first character of the next line is dropped before trimming: "  user" becomes "user@"
    // plus the provider domain. An empty next line gives no address.
    const QString line = text.mid(lineEnd + 2, nextEnd - lineEnd - 2);
    if (line.isEmpty())
        return {};
    return TrimBlanks(line.mid(1)) + QLatin1Char('@') + providerDomain;
}

QString StripAngle(const QString& text)
{
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    if (open < 0)
        return text;
    return text.mid(open + 1, qMax<qsizetype>(0, text.size() - open - 2));
}

BounceAnalyzer::BounceAnalyzer(QString dataPath, BounceExaminer* examiner, QString providerDomain, Trace trace)
    : m_dataPath(std::move(dataPath))
    , m_examiner(examiner)
    , m_providerDomain(std::move(providerDomain))
    , m_trace(std::move(trace))
{}

BounceAnalyzer::~BounceAnalyzer() = default;

bool BounceAnalyzer::writeEml(const QByteArray& bytes) const
{
    // The file is opened on the first write only and then stays open for later messages.
    if (!m_eml) {
        // The message may hold other people's mail, so only the owner may read the file.
        auto eml = std::make_unique<QFile>(emlPath());
        // setPermissions also covers a temp.eml that already existed, whose permissions the open
        // leaves as they were.
        if (!eml->open(QIODevice::WriteOnly | QIODevice::Unbuffered, ownerOnlyFile) ||
            !eml->setPermissions(ownerOnlyFile)) {
            if (m_trace)
                m_trace(QStringLiteral("Error: ") + eml->errorString(), true);
            return false;
        }
        m_emlSize = eml->size();
        m_eml = std::move(eml);
    }
    // Overwritten in place with one positioned write, and cut only when the message is shorter than
    // the one before: a system call each is what a message costs here, not the bytes.
    const int fd = m_eml->handle();
    qsizetype written = 0;
    while (written < bytes.size()) {
        // Each pass writes at the offset reached so far, so a short write resumes where it
        // stopped. An interrupted call is retried.
        const ssize_t n = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), off_t(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return emlFailed();
        written += n;
    }
    // With 500 bytes in the file and a 300-byte message, the file is cut to 300. A longer message
    // needs no cut.
    if (bytes.size() < m_emlSize && ::ftruncate(fd, off_t(bytes.size())) != 0)
        return emlFailed();
    m_emlSize = bytes.size();
    return true;
}

bool BounceAnalyzer::emlFailed() const
{
    // errno is saved before tracing so that the trace cannot change it. The reset closes the file,
    // so the next writeEml opens it again.
    const int failure = errno;
    if (m_trace)
        m_trace(QStringLiteral("Error: ") + qt_error_string(failure), true);
    m_eml.reset();
    return false;
}

bool BounceAnalyzer::examine(const QString& text, BounceExaminer::Verdict* verdict) const
{
    // temp.eml keeps the message the component examines.
    const QByteArray eml = text.toLatin1() + "\r\n";
    if (!writeEml(eml))
        return false;
    QString error;
    // The component is checked after the write, so temp.eml is written even when no component is
    // available.
    if (!m_examiner) {
        if (m_trace)
            m_trace(QStringLiteral("Error: The bounce component is not available."), true);
        return false;
    }
    if (!m_examiner->examine(eml, verdict, &error)) {
        if (m_trace)
            m_trace(QStringLiteral("Error: ") + error, true);
        return false;
    }
    return true;
}

QString BounceAnalyzer::header(const QString& source, const char* marker, const char* end) const
{
    bool failed = false;
    const QString value = ExtractHeaderValue(source, QLatin1String(marker), QLatin1String(end), &failed);
    if (failed && m_trace)
        m_trace(QStringLiteral("Invalid procedure call or argument"), true);
    return value;
}

bool BounceAnalyzer::providerRules(const QString& text, QString* address, QString* statusCode) const
{
    // The domain must follow a dot and match in letter case. The rules run in a fixed order
    // (4.1.8, 4.1.9, 2.1.1, 2.1.2), and the first that yields an address wins. An away phrase
    // without a From: value falls through to the next rule.
    if (m_providerDomain.isEmpty() || !text.contains(QLatin1Char('.') + m_providerDomain, Qt::CaseSensitive))
        return false;
    const auto decide = [&](QString found, const char* code) {
        *address = cleaned(std::move(found));
        *statusCode = QString::fromLatin1(code);
        return true;
    };
    if (QString found = ExtractProviderAddress(text, providerRejectFrom, m_providerDomain); !found.isEmpty())
        return decide(std::move(found), "4.1.8");
    if (QString found = ExtractProviderAddress(text, providerRejectAttachments, m_providerDomain); !found.isEmpty())
        return decide(std::move(found), "4.1.9");
    if (text.contains(providerAway, Qt::CaseInsensitive)) {
        if (QString found = header(text, "From:", "\r\n"); !found.isEmpty())
            return decide(std::move(found), "2.1.1");
    }
    if (text.contains(providerUnavailable, Qt::CaseInsensitive)) {
        if (QString found = header(text, "From:", "\r\n"); !found.isEmpty())
            return decide(std::move(found), "2.1.2");
    }
    return false;
}

void BounceAnalyzer::ownRules(const QString& text, QString* address, QString* statusCode) const
{
    // With every space removed, "Final-Recipient: rfc822; a@b" matches the marker. The values
    // found there lose their spaces too.
    QString blankFree = text;
    blankFree.remove(QLatin1Char(' '));
    // This branch sets only the status code, so the address stays empty.
    if (!header(blankFree, "X-TokenInfo-UID:", "\r").isEmpty()) {
        *statusCode = FindStatusCode(text);
    } else if (*address = header(blankFree, "Final-Recipient:rfc822;", "\r"); !address->isEmpty()) {
        *statusCode = FindStatusCode(text);
        *address = cleaned(*address);
    } else if (*address = header(blankFree, "Failedaddress:", "\r"); !address->isEmpty()) {
        *address = cleaned(*address);
        *statusCode = QStringLiteral("5.1.1");
    } else if (!providerRules(text, address, statusCode)) {
        *address = secondToAddress(text);
        *statusCode = FindStatusCode(text);
    }
}

BounceFinding BounceAnalyzer::analyze(const QString& text) const
{
    BounceFinding finding;
    BounceExaminer::Verdict verdict;
    if (!examine(text, &verdict))
        return finding;
    if (verdict.type == deliveryNoticeType) {
        // Nothing bounced: the reader's own rules must not find an address in it either.
        finding.notBounce = true;
        finding.statusCode = QStringLiteral("4.1.1");
        return finding;
    }
    QString address = verdict.address;
    address.remove(QLatin1String("rfc822;"), Qt::CaseInsensitive);
    // When the component names no address, every branch of ownRules replaces this code.
    finding.statusCode = verdict.type == 1 ? QStringLiteral("5.1.1") : QStringLiteral("4.1.1");
    if (address.isEmpty())
        ownRules(text, &address, &finding.statusCode);
    // The final address is taken from inside angle brackets whichever rule found it.
    finding.address = StripAngle(address);
    return finding;
}

} // namespace mailsift
