#include "platform/mail/Email.h"

#include "platform/html/MetaCharset.h"
#include "platform/mail/PictureType.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <iconv.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct ObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, ObjectUnref>;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

bool isUtf8Name(const QByteArray& charset)
{
    return charset.compare("utf-8", Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0;
}

bool isLatin1Name(const QByteArray& charset)
{
    for (const char* name : {"iso-8859-1", "iso8859-1", "latin1", "l1"})
        if (charset.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Text converted to the charset, or nullopt when the charset is unknown or cannot hold a character.
std::optional<QByteArray> encodeText(const QString& text, const QByteArray& charset)
{
    if (isUtf8Name(charset))
        return text.toUtf8();
    // The usual campaign charset, converted without iconv.
    if (isLatin1Name(charset)) {
        char16_t bits = 0;
        const char16_t* const units = QStringView(text).utf16();
        for (qsizetype i = 0; i < text.size(); ++i)
            bits |= units[i];
        if (bits > 0xff)
            return std::nullopt;
        return text.toLatin1();
    }
    const QByteArray source = text.toUtf8();
    iconv_t cd = iconv_open(charset.constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Most charsets need no more bytes than UTF-8 does; the buffer grows for those that do.
    QByteArray out(source.size() + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(source.constData());
    size_t inLeft = static_cast<size_t>(source.size());
    qsizetype used = 0;
    bool ok = true;
    for (bool flushing = false;;) {
        char* outPtr = out.data() + used;
        size_t outLeft = static_cast<size_t>(out.size() - used);
        const size_t result =
            flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        used = out.size() - static_cast<qsizetype>(outLeft);
        if (result == static_cast<size_t>(-1)) {
            if (errno != E2BIG) {
                ok = false;
                break;
            }
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (flushing)
            break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(used);
    return out;
}

QString lfOnly(const QString& text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out;
    out.reserve(text.size());
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    for (; p < end; ++p) {
        if (*p != QLatin1Char('\r'))
            out += *p;
        else if (p + 1 == end || p[1] != QLatin1Char('\n'))
            out += QLatin1Char('\n');
    }
    return out;
}

// The type of a file's content. A campaign reads the same pictures for every message, so the
// last answers are kept for files whose name and bytes are unchanged.
QByteArray mimeTypeOf(const QString& path, const QByteArray& data)
{
    struct Known
    {
        QString path;
        QByteArray data;
        QByteArray type;
    };
    static std::mutex mutex;
    static QList<Known> known;
    constexpr qsizetype largestKept = 256 * 1024; // big attachments are looked at each time instead
    if (data.size() > largestKept) {
        const QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name().toLatin1();
        return type.contains('/') ? type : QByteArrayLiteral("application/octet-stream");
    }
    {
        std::lock_guard lock(mutex);
        for (const Known& entry : known)
            if (entry.path == path && entry.data == data)
                return entry.type;
    }
    QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name().toLatin1();
    if (type.isEmpty() || !type.contains('/'))
        type = "application/octet-stream";
    std::lock_guard lock(mutex);
    if (known.size() >= 8)
        known.removeFirst();
    known.append({path, data, type});
    return type;
}

bool isFieldName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 33 || c.unicode() > 126 || c == ':')
            return false;
    return true;
}

QString randomHex(int bytes)
{
    QString out;
    for (int i = 0; i < bytes; ++i)
        out += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(256), 2, 16, QLatin1Char('0'));
    return out;
}

QByteArray base36(quint64 value)
{
    QByteArray digits;
    do {
        digits.prepend("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36]);
        value /= 36;
    } while (value > 0);
    return digits;
}

// "TIME.RANDOM@domain" in capitals and digits, the shape GMime gives. GMime reads the system's
// random device for every one; a generator seeded once from it is as unique and costs no file.
QByteArray newMessageId(const QByteArray& domain)
{
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    quint64 random = 0;
    {
        std::lock_guard lock(mutex);
        random = generator();
    }
    return base36(quint64(QDateTime::currentSecsSinceEpoch())) + '.' + base36(random) + '@' + domain;
}

// The domain part of an address when it is a plain domain name, for Message-ID and Content-ID.
QByteArray idDomain(const QString& address)
{
    const QString domain = address.section(QLatin1Char('@'), -1).trimmed();
    bool ok = address.contains(QLatin1Char('@')) && !domain.isEmpty();
    for (const QChar c : domain)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '.')
            ok = false;
    return ok ? domain.toLatin1() : QByteArrayLiteral("postvane.localhost");
}

// A leaf part holding the bytes, sent in the best encoding the constraint allows.
GPtr<GMimePart> makePart(const QByteArray& mimeType,
                         const QByteArray& data,
                         GMimeEncodingConstraint constraint,
                         const QByteArray& charset = QByteArray())
{
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, mimeType.constData()));
    GPtr<GMimePart> part(g_mime_part_new_with_type(g_mime_content_type_get_media_type(type.get()),
                                                   g_mime_content_type_get_media_subtype(type.get())));
    if (!charset.isEmpty())
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", charset.constData());
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data.constData()), data.size()));
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(part.get(), constraint);
    // GMime answers "default" for text it would leave alone; name it, so the header says what is sent.
    if (encoding == GMIME_CONTENT_ENCODING_DEFAULT) {
        const bool eightBit = std::any_of(data.begin(), data.end(), [](char c) { return c & 0x80; });
        encoding = eightBit ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_7BIT;
    }
    g_mime_part_set_content_encoding(part.get(), encoding);
    return part;
}

// The base64 form of a file's bytes as GMime writes it, made once per file: a campaign sends the
// same pictures in every message.
QByteArray base64Of(const QByteArray& data)
{
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
    GPtr<GMimeFilter> encoder(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_BASE64, TRUE));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), encoder.get());
    g_mime_stream_write(filtered.get(), data.constData(), size_t(data.size()));
    g_mime_stream_flush(filtered.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

// A file part as makePart() builds it, from bytes already base64-encoded.
GPtr<GMimePart> makeEncodedPart(const QByteArray& mimeType, const QByteArray& base64)
{
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, mimeType.constData()));
    GPtr<GMimePart> part(g_mime_part_new_with_type(g_mime_content_type_get_media_type(type.get()),
                                                   g_mime_content_type_get_media_subtype(type.get())));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(base64.constData(), size_t(base64.size())));
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_BASE64));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

GPtr<GMimeMultipart> makeMultipart(const char* subtype)
{
    return GPtr<GMimeMultipart>(g_mime_multipart_new_with_subtype(subtype));
}

void addChild(GMimeMultipart* parent, GMimeObject* child)
{
    g_mime_multipart_add(parent, child); // takes its own reference
}

// The values a layout probe carries where a message has its own, found again in GMime's text.
constexpr const char* probeMessageId = "pvlayout.mid@pvlayout.invalid";
const QByteArray probeSubject = QByteArrayLiteral("PVLAYOUTSUBJECT");
const QByteArray probeTo = QByteArrayLiteral("pvlayout.to@pvlayout.invalid");
const QByteArray probeCc = QByteArrayLiteral("pvlayout.cc@pvlayout.invalid");
const QByteArray probeHtml = QByteArrayLiteral("PVLAYOUTHTMLBODY");
const QByteArray probePlain = QByteArrayLiteral("PVLAYOUTPLAINBODY");
QByteArray probeContentId(qsizetype index)
{
    return "pvlayout.cid" + QByteArray::number(index) + "@pvlayout.invalid";
}

// Limits within which GMime writes a value as it is: no folding, no encoded words, no other
// transfer encoding. Values outside them go the GMime way.
constexpr qsizetype plainSubjectRoom = 64;
constexpr qsizetype plainAddressRoom = 64;
constexpr qsizetype plainLineRoom = 900;

// Printable ASCII, single blanks between words, nothing that could read as an encoded word.
bool isPlainHeaderText(const QString& text)
{
    if (text.isEmpty() || text.size() > plainSubjectRoom || text.front() == u' ' || text.back() == u' ')
        return false;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || (u == u' ' && previous == u' ') || (u == u'?' && previous == u'='))
            return false;
        previous = u;
    }
    return true;
}

bool isAtomChar(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           std::char_traits<char>::find("!#$%&'*+/=?^_`{|}~-", 19, char(u)) != nullptr;
}

// local@domain, each a dot-atom of plain characters, as GMime writes it without quotes.
bool isPlainAddress(QStringView address)
{
    if (address.isEmpty() || address.size() > plainAddressRoom)
        return false;
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1)
        return false;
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

// A body as GMime sends it in 7bit or 8bit: the charset's bytes, every line end CR LF. Nothing when
// GMime would choose another encoding or the charset cannot hold the text.
std::optional<QByteArray> plainBodyBytes(const QString& text, const QByteArray& charset, bool allow8bit, bool* eightBit)
{
    // UTF-8 and Latin-1 keep a body's CR LF as they are, so a clean body needs no copy below.
    const bool keepsLineEnds = isUtf8Name(charset) || isLatin1Name(charset);
    std::optional<QByteArray> encoded = encodeText(keepsLineEnds ? text : lfOnly(text), charset);
    if (!encoded)
        return std::nullopt;
    QByteArray bytes = std::move(*encoded);
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    if (std::memchr(p, 0, size_t(bytes.size())))
        return std::nullopt;
    unsigned char bits = 0;
    for (const char c : std::as_const(bytes))
        bits |= static_cast<unsigned char>(c);
    *eightBit = (bits & 0x80) != 0;
    if (*eightBit && !allow8bit)
        return std::nullopt;

    // Most bodies have CR LF line ends already: checked a line at a time and handed on as they are.
    bool clean = true;
    for (const char* line = p; line < end && clean;) {
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        const char* const stop = lf ? lf : end;
        const char* const textEnd = lf ? lf - 1 : end;
        if (lf && (lf == line || lf[-1] != '\r'))
            clean = false;
        else if (textEnd - line > plainLineRoom || std::memchr(line, '\r', size_t(textEnd - line)) ||
                 (textEnd - line >= 5 && std::memcmp(line, "From ", 5) == 0))
            clean = false;
        line = stop + 1;
    }
    if (clean)
        return bytes;

    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16 + 8);
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\n' && *q != '\r')
            ++q;
        if (q - p > plainLineRoom || (q - p >= 5 && std::memcmp(p, "From ", 5) == 0))
            return std::nullopt;
        out.append(p, q - p);
        if (q == end)
            break;
        out.append("\r\n", 2);
        if (*q == '\r' && q + 1 < end && q[1] == '\n')
            ++q;
        p = q + 1;
    }
    return out;
}

// The Subject value as GMime writes it, for one that needs encoded words or folding: the same
// GMime call on a message of its own, whose header is folded alike.
std::optional<QByteArray> encodedSubject(const QString& subject, const QByteArray& charset)
{
    if (subject.isEmpty())
        return std::nullopt;
    GPtr<GMimeMessage> scratch(g_mime_message_new(FALSE));
    g_mime_message_set_subject(scratch.get(), subject.toUtf8().constData(), charset.constData());
    char* written = g_mime_object_get_headers(GMIME_OBJECT(scratch.get()), nullptr);
    QByteArray text(written);
    g_free(written);
    if (!text.startsWith("Subject: ") || !text.endsWith('\n') || text.count('\r') > 0)
        return std::nullopt;
    text = text.mid(9, text.size() - 10);
    if (text.contains("\n\n"))
        return std::nullopt;
    text.replace("\n", "\r\n");
    return text;
}

// The Date value GMime writes for the current second.
QByteArray currentDateText()
{
    static std::mutex mutex;
    static gint64 second = -1;
    static QByteArray text;
    const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    std::lock_guard lock(mutex);
    if (now != second) {
        GDateTime* when = g_date_time_new_from_unix_local(now);
        char* formatted = g_mime_utils_header_format_date(when);
        text = formatted;
        g_free(formatted);
        g_date_time_unref(when);
        second = now;
    }
    return text;
}

} // namespace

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
        if (open >= 0 && close > open) {
            name = address.left(open).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
            address = address.mid(open + 1, close - open - 1).trimmed();
        }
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

std::optional<Email::FilePart> Email::readFile(const QString& path)
{
    if (path.trimmed().isEmpty()) {
        m_lastError = QStringLiteral("No file was named.");
        return std::nullopt;
    }
    // The last files read, kept while their size and time of change stay the same.
    struct Known
    {
        QString path;
        qint64 size;
        qint64 changed; // nanoseconds since the epoch
        FilePart part;
    };
    static std::mutex mutex;
    static QList<Known> known;
    constexpr qsizetype largestKept = 256 * 1024;
    // Read with stat itself: QFileInfo's time of change is local time, and each conversion looks
    // at the zone file again, for every message.
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status = {};
    const bool usable = ::stat(nativePath.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
                        ::access(nativePath.constData(), R_OK) == 0;
    const qint64 changed = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (usable) {
        std::lock_guard lock(mutex);
        for (const Known& entry : known)
            if (entry.path == path && entry.size == qint64(status.st_size) && entry.changed == changed)
                return entry.part;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("Cannot read %1: %2")
                          .arg(QDir::toNativeSeparators(path),
                               file.exists() ? file.errorString() : QStringLiteral("the file does not exist"));
        return std::nullopt;
    }
    FilePart part;
    part.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_lastError = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    part.fileName = QFileInfo(path).fileName();
    part.mimeType = mimeTypeOf(path, part.data);
    if (usable && part.data.size() <= largestKept && part.data.size() == qint64(status.st_size)) {
        initGMime();
        // Only the usual case is kept encoded: a picture GMime would send in base64.
        GPtr<GMimePart> probe = makePart(part.mimeType, part.data, GMIME_ENCODING_CONSTRAINT_7BIT);
        if (g_mime_part_get_content_encoding(probe.get()) == GMIME_CONTENT_ENCODING_BASE64)
            part.base64 = base64Of(part.data);
        std::lock_guard lock(mutex);
        if (known.size() >= 8)
            known.removeFirst();
        known.append({path, qint64(status.st_size), changed, part});
    }
    return part;
}

QString Email::addRelatedFile(const QString& path, const QString& contentId)
{
    std::optional<FilePart> part = readFile(path);
    if (!part)
        return QString();
    // Only a picture goes into the message, whatever the HTML calls one.
    const QByteArray type = pictureTypeOf(part->data.left(pictureHeadSize));
    if (type.isEmpty()) {
        m_lastError = QStringLiteral("%1 is not a picture (PNG, JPEG, GIF, BMP, WebP or ICO); left out of the message")
                          .arg(QDir::toNativeSeparators(path));
        return QString();
    }
    part->mimeType = type;
    QString id = headerSafe(contentId).trimmed();
    id.remove(QLatin1Char('<'));
    id.remove(QLatin1Char('>'));
    if (id.isEmpty())
        id = randomHex(12) + QLatin1Char('@') + QString::fromLatin1(idDomain(m_fromAddress));
    part->contentId = id;
    m_related.append(std::move(*part));
    return id;
}

void Email::dropAttachments()
{
    m_attachments.clear();
}

bool Email::addFileAttachment(const QString& path)
{
    std::optional<FilePart> part = readFile(path);
    if (!part)
        return false;
    m_attachments.append(std::move(*part));
    return true;
}

void Email::setHtmlBody(const QString& html)
{
    m_html = html;
    m_hasHtml = true;
    m_textType.clear();
}

void Email::addPlainTextAlternativeBody(const QString& text)
{
    m_plain = text;
}

void Email::setTextBody(const QString& text, const QString& contentType)
{
    m_plain = text;
    m_html.clear();
    m_hasHtml = false;
    const QString type = headerSafe(contentType).trimmed();
    m_textType = type.contains(QLatin1Char('/')) ? type.toLatin1() : QByteArrayLiteral("text/plain");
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

// The bytes of a message of a given shape that stay the same from one message to the next,
// with the places between them where each message's own values go.
struct Email::Layout
{
    enum class Slot
    {
        Date,
        Subject,
        To,
        Cc,
        MessageId,
        ContentId, // of related file `index`
        HtmlEncoding,
        HtmlBody,
        PlainEncoding,
        PlainBody,
    };
    struct Place
    {
        Slot slot;
        qsizetype index = 0;
    };

    // What the layout was made for.
    QString fromName;
    QString fromAddress;
    QString replyTo;
    QString charset;
    QList<Header> headers;
    bool allow8bit = false;
    QByteArray textType;
    bool hasHtml = false;
    bool plainPart = false;
    bool hasCc = false;
    QList<FilePart> related; // content IDs left out
    QList<FilePart> attachments;

    bool usable = false; // GMime's text held every probe value once
    QList<QByteArray> texts; // texts[i] stands before places[i]; the last one after all
    QList<Place> places;
    qsizetype fixedSize = 0;

    static bool sameFile(const FilePart& a, const FilePart& b)
    {
        return a.fileName == b.fileName && a.mimeType == b.mimeType && a.data == b.data;
    }
    static bool sameFiles(const QList<FilePart>& a, const QList<FilePart>& b)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (!sameFile(a[i], b[i]))
                return false;
        return true;
    }
    static bool sameHeaders(const QList<Header>& a, const QList<Header>& b)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].value != b[i].value)
                return false;
        return true;
    }
    // Where a probe value stands in the probe message.
    struct Found
    {
        qsizetype at;
        qsizetype size;
        Place place;
    };

    // A layout of the email's shape, not cut yet.
    static std::shared_ptr<Layout> shapeOf(const Email& email);
    // The email with probe values where each message has its own.
    Email probeFor(const Email& email) const;
    // The places of the probe values in the probe's text; false when one is not there exactly once.
    bool findPlaces(const QByteArray& text, qsizetype relatedCount, QList<Found>& found) const;
    // The text cut at the places into the bytes between them; false when places overlap.
    bool cut(const QByteArray& text, QList<Found> found);

    bool fits(const Email& email) const
    {
        return email.m_hasHtml == hasHtml && (!email.m_hasHtml || !email.m_plain.isEmpty()) == plainPart &&
               !email.m_cc.isEmpty() == hasCc && email.m_allow8bit == allow8bit && email.m_textType == textType &&
               email.m_fromName == fromName && email.m_fromAddress == fromAddress && email.m_replyTo == replyTo &&
               email.m_charset == charset && sameHeaders(email.m_headers, headers) &&
               sameFiles(email.m_related, related) && sameFiles(email.m_attachments, attachments);
    }
};

std::shared_ptr<Email::Layout> Email::Layout::shapeOf(const Email& email)
{
    auto made = std::make_shared<Layout>();
    made->fromName = email.m_fromName;
    made->fromAddress = email.m_fromAddress;
    made->replyTo = email.m_replyTo;
    made->charset = email.m_charset;
    made->headers = email.m_headers;
    made->allow8bit = email.m_allow8bit;
    made->textType = email.m_textType;
    made->hasHtml = email.m_hasHtml;
    made->plainPart = !email.m_hasHtml || !email.m_plain.isEmpty();
    made->hasCc = !email.m_cc.isEmpty();
    made->related = email.m_related;
    for (FilePart& file : made->related)
        file.contentId.clear();
    made->attachments = email.m_attachments;
    return made;
}

Email Email::Layout::probeFor(const Email& email) const
{
    Email probe = email;
    probe.m_subject = QString::fromLatin1(probeSubject);
    probe.m_to = {{QString(), QString::fromLatin1(probeTo)}};
    probe.m_cc.clear();
    if (hasCc)
        probe.m_cc = {{QString(), QString::fromLatin1(probeCc)}};
    for (qsizetype i = 0; i < probe.m_related.size(); ++i)
        probe.m_related[i].contentId = QString::fromLatin1(probeContentId(i));
    if (email.m_hasHtml)
        probe.m_html = QString::fromLatin1(probeHtml);
    probe.m_plain = plainPart ? QString::fromLatin1(probePlain) : QString();
    return probe;
}

bool Email::Layout::findPlaces(const QByteArray& text, qsizetype relatedCount, QList<Found>& found) const
{
    bool usable = true;
    const auto once = [&](const QByteArray& value, Place place) {
        const qsizetype at = usable ? text.indexOf(value) : -1;
        if (at < 0 || text.indexOf(value, at + 1) >= 0) {
            usable = false;
            return qsizetype(-1);
        }
        found.append({at, value.size(), place});
        return at;
    };
    const auto body = [&](const QByteArray& value, Slot encoding, Slot slot) {
        static const QByteArray sevenBit = QByteArrayLiteral("Content-Transfer-Encoding: 7bit\r\n\r\n");
        const qsizetype at = once(value, {slot});
        if (at < sevenBit.size() || text.mid(at - sevenBit.size(), sevenBit.size()) != sevenBit) {
            usable = false;
            return;
        }
        found.append({at - 8, 4, {encoding}});
    };
    const qsizetype headerEnd = text.indexOf("\r\n\r\n");
    const qsizetype date = text.startsWith("Date: ") ? 0 : text.indexOf("\r\nDate: ") + 2;
    const qsizetype dateEnd = date >= 0 ? text.indexOf("\r\n", date) : -1;
    if (date < 0 || dateEnd < 0 || dateEnd > headerEnd)
        usable = false;
    else
        found.append({date + 6, dateEnd - date - 6, {Slot::Date}});
    once(probeSubject, {Slot::Subject});
    once("To: " + probeTo + "\r\n", {Slot::To});
    if (hasCc)
        once("Cc: " + probeCc + "\r\n", {Slot::Cc});
    once(QByteArray("<") + probeMessageId + ">", {Slot::MessageId});
    for (qsizetype i = 0; i < relatedCount; ++i)
        once("<" + probeContentId(i) + ">", {Slot::ContentId, i});
    if (hasHtml)
        body(probeHtml, Slot::HtmlEncoding, Slot::HtmlBody);
    if (plainPart)
        body(probePlain, Slot::PlainEncoding, Slot::PlainBody);
    return usable;
}

bool Email::Layout::cut(const QByteArray& text, QList<Found> found)
{
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    qsizetype from = 0;
    for (const Found& piece : found) {
        if (piece.at < from)
            return false;
        texts.append(text.mid(from, piece.at - from));
        fixedSize += piece.at - from;
        places.append(piece.place);
        from = piece.at + piece.size;
    }
    // A body that ends the message gets a line end from GMime only when it has none, as the last
    // line end of every message is made sure of anyway.
    const Slot last = places.isEmpty() ? Slot::Date : places.last().slot;
    const bool bodyLast = last == Slot::HtmlBody || last == Slot::PlainBody;
    texts.append(bodyLast && text.mid(from) == "\r\n" ? QByteArray() : text.mid(from));
    fixedSize += texts.last().size();
    return true;
}

std::shared_ptr<const Email::Layout> Email::layout() const
{
    static std::mutex mutex;
    static QList<std::shared_ptr<const Layout>> known; // the last shapes, newest last
    {
        std::lock_guard lock(mutex);
        for (const std::shared_ptr<const Layout>& entry : known)
            if (entry->fits(*this))
                return entry;
    }

    const std::shared_ptr<Layout> made = Layout::shapeOf(*this);
    const Email probe = made->probeFor(*this);
    const std::optional<QByteArray> text = probe.buildWithGMime(nullptr, true);
    QList<Layout::Found> found;
    made->usable = text && made->findPlaces(*text, probe.m_related.size(), found) && made->cut(*text, std::move(found));

    std::lock_guard lock(mutex);
    if (known.size() >= 4)
        known.removeFirst();
    known.append(made);
    return made;
}

std::optional<QByteArray> Email::fromLayout(const Layout& layout) const
{
    if (m_to.size() != 1 || !m_to[0].name.isEmpty() || !isPlainAddress(m_to[0].address) || m_cc.size() > 1 ||
        (!m_cc.isEmpty() && (!m_cc[0].name.isEmpty() || !isPlainAddress(m_cc[0].address))))
        return std::nullopt;
    // The To and Cc places hold the whole line (a probe address could occur elsewhere).
    const QByteArray to = "To: " + m_to[0].address.toLatin1() + "\r\n";
    const QByteArray cc = m_cc.isEmpty() ? QByteArray() : "Cc: " + m_cc[0].address.toLatin1() + "\r\n";
    for (const FilePart& file : m_related)
        if (!isPlainAddress(file.contentId))
            return std::nullopt;
    const QByteArray charset = m_charset.toLatin1();
    std::optional<QByteArray> subject;
    if (isPlainHeaderText(m_subject))
        subject = m_subject.toLatin1();
    else if (!(subject = encodedSubject(m_subject, charset)))
        return std::nullopt;
    bool html8 = false;
    bool plain8 = false;
    std::optional<QByteArray> html;
    std::optional<QByteArray> plain;
    if (m_hasHtml && !(html = plainBodyBytes(html::withMetaCharset(m_html, m_charset), charset, m_allow8bit, &html8)))
        return std::nullopt;
    if (layout.plainPart && !(plain = plainBodyBytes(m_plain, charset, m_allow8bit, &plain8)))
        return std::nullopt;
    const QByteArray messageId = newMessageId(idDomain(m_fromAddress));
    if (!isPlainAddress(QString::fromLatin1(messageId)))
        return std::nullopt;
    const QByteArray date = currentDateText();

    QByteArray out;
    out.reserve(layout.fixedSize + (html ? html->size() : 0) + (plain ? plain->size() : 0) + 512);
    for (qsizetype i = 0; i < layout.places.size(); ++i) {
        out += layout.texts[i];
        const Layout::Place& place = layout.places[i];
        switch (place.slot) {
        case Layout::Slot::Date:
            out += date;
            break;
        case Layout::Slot::Subject:
            out += *subject;
            break;
        case Layout::Slot::To:
            out += to;
            break;
        case Layout::Slot::Cc:
            out += cc;
            break;
        case Layout::Slot::MessageId:
            out += '<' + messageId + '>';
            break;
        case Layout::Slot::ContentId:
            out += '<' + m_related[place.index].contentId.toLatin1() + '>';
            break;
        case Layout::Slot::HtmlEncoding:
            out += html8 ? "8bit" : "7bit";
            break;
        case Layout::Slot::HtmlBody:
            out += *html;
            break;
        case Layout::Slot::PlainEncoding:
            out += plain8 ? "8bit" : "7bit";
            break;
        case Layout::Slot::PlainBody:
            out += *plain;
            break;
        }
    }
    out += layout.texts.last();
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

std::optional<QByteArray> Email::toMime(QString* error) const
{
    initGMime();
    // A layout keeps its files: messages with big ones are built the GMime way instead.
    constexpr qsizetype largestLaidOut = 1024 * 1024;
    qsizetype files = 0;
    for (const QList<FilePart>* parts : {&m_related, &m_attachments})
        for (const FilePart& part : *parts)
            files += part.data.size();
    if (files <= largestLaidOut)
        if (const std::shared_ptr<const Layout> shape = layout(); shape->usable)
            if (std::optional<QByteArray> text = fromLayout(*shape))
                return text;
    return buildWithGMime(error, false);
}

std::optional<QByteArray> Email::toMimeWithGMime(QString* error) const
{
    return buildWithGMime(error, false);
}

// A message's MIME tree and headers as GMime builds them, a step at a time.
class Email::GMimeWriter
{
public:
    explicit GMimeWriter(const Email& email)
        : m_email(email)
        , m_constraint(email.m_allow8bit ? GMIME_ENCODING_CONSTRAINT_8BIT : GMIME_ENCODING_CONSTRAINT_7BIT)
        , m_charset(email.m_charset.toLatin1())
    {}

    // The bodies, with the pictures in the innermost related part and the attachments around all.
    GPtr<GMimeObject> body() const;
    // The message with its headers; a probe gets a fixed date and Message-ID.
    GPtr<GMimeMessage> message(bool probe) const;

private:
    GPtr<GMimePart> textPart(const QByteArray& type, const QString& text) const;
    GPtr<GMimeObject> htmlBodies() const;
    GPtr<GMimeObject> textBody() const;
    void addPictures(GMimeObject* body) const;
    GPtr<GMimeObject> withAttachments(GPtr<GMimeObject> body) const;
    void addAddresses(GMimeMessage* message) const;
    void setDateAndId(GMimeMessage* message, bool probe) const;

    const Email& m_email;
    const GMimeEncodingConstraint m_constraint;
    const QByteArray m_charset;
};

// A body the campaign's charset cannot hold goes out in UTF-8 rather than losing characters. An
// HTML body's own <meta> declaration names the set its part is sent in.
GPtr<GMimePart> Email::GMimeWriter::textPart(const QByteArray& type, const QString& text) const
{
    const auto declared = [&](const QString& charset) {
        return type == "text/html" ? html::withMetaCharset(text, charset) : text;
    };
    if (std::optional<QByteArray> bytes = encodeText(lfOnly(declared(QString::fromLatin1(m_charset))), m_charset))
        return makePart(type, *bytes, m_constraint, m_charset.toLower());
    return makePart(type, lfOnly(declared(QStringLiteral("UTF-8"))).toUtf8(), m_constraint, "utf-8");
}

GPtr<GMimeObject> Email::GMimeWriter::body() const
{
    GPtr<GMimeObject> body = m_email.m_hasHtml ? htmlBodies() : textBody();
    if (!m_email.m_related.isEmpty())
        addPictures(body.get());
    return m_email.m_attachments.isEmpty() ? std::move(body) : withAttachments(std::move(body));
}

// The HTML body (in a related part when it has pictures), with its plain-text alternative.
GPtr<GMimeObject> Email::GMimeWriter::htmlBodies() const
{
    GPtr<GMimeObject> html(GMIME_OBJECT(textPart("text/html", m_email.m_html).release()));
    if (!m_email.m_related.isEmpty()) {
        GPtr<GMimeMultipart> related = makeMultipart("related");
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
        addChild(related.get(), html.get());
        html.reset(GMIME_OBJECT(related.release()));
    }
    if (m_email.m_plain.isEmpty())
        return html;
    GPtr<GMimeMultipart> alternative = makeMultipart("alternative");
    GPtr<GMimePart> plain = textPart("text/plain", m_email.m_plain);
    addChild(alternative.get(), GMIME_OBJECT(plain.get()));
    addChild(alternative.get(), html.get());
    return GPtr<GMimeObject>(GMIME_OBJECT(alternative.release()));
}

// A single text body (in a related part when it has pictures).
GPtr<GMimeObject> Email::GMimeWriter::textBody() const
{
    const QByteArray& textType = m_email.m_textType;
    GPtr<GMimeObject> body(
        GMIME_OBJECT(textPart(textType.isEmpty() ? "text/plain" : textType, m_email.m_plain).release()));
    if (m_email.m_related.isEmpty())
        return body;
    GPtr<GMimeMultipart> related = makeMultipart("related");
    g_mime_object_set_content_type_parameter(
        GMIME_OBJECT(related.get()), "type", textType.isEmpty() ? "text/plain" : textType.constData());
    addChild(related.get(), body.get());
    return GPtr<GMimeObject>(GMIME_OBJECT(related.release()));
}

// The pictures belong to the innermost related part, wherever it ended up.
void Email::GMimeWriter::addPictures(GMimeObject* body) const
{
    GMimeObject* holder = body;
    if (GMIME_IS_MULTIPART(holder) &&
        !g_mime_content_type_is_type(g_mime_object_get_content_type(holder), "multipart", "related"))
        holder = g_mime_multipart_get_part(GMIME_MULTIPART(holder), 1);
    for (const FilePart& file : m_email.m_related) {
        GPtr<GMimePart> part = file.base64.isEmpty()
                                   ? makePart(file.mimeType, file.data, GMIME_ENCODING_CONSTRAINT_7BIT)
                                   : makeEncodedPart(file.mimeType, file.base64);
        g_mime_object_set_content_id(GMIME_OBJECT(part.get()), utf8(file.contentId).constData());
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
        g_mime_part_set_filename(part.get(), utf8(file.fileName).constData());
        addChild(GMIME_MULTIPART(holder), GMIME_OBJECT(part.get()));
    }
}

GPtr<GMimeObject> Email::GMimeWriter::withAttachments(GPtr<GMimeObject> body) const
{
    GPtr<GMimeMultipart> mixed = makeMultipart("mixed");
    addChild(mixed.get(), body.get());
    for (const FilePart& file : m_email.m_attachments) {
        GPtr<GMimePart> part = makePart(file.mimeType, file.data, GMIME_ENCODING_CONSTRAINT_7BIT);
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
        g_mime_part_set_filename(part.get(), utf8(file.fileName).constData());
        addChild(mixed.get(), GMIME_OBJECT(part.get()));
    }
    return GPtr<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

GPtr<GMimeMessage> Email::GMimeWriter::message(bool probe) const
{
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    addAddresses(message.get());
    g_mime_message_set_subject(message.get(), utf8(m_email.m_subject).constData(), m_charset.constData());
    setDateAndId(message.get(), probe);
    for (const Header& header : m_email.m_headers)
        g_mime_object_append_header(GMIME_OBJECT(message.get()),
                                    header.name.constData(),
                                    utf8(header.value).constData(),
                                    m_charset.constData());
    return message;
}

void Email::GMimeWriter::addAddresses(GMimeMessage* message) const
{
    InternetAddressList* from = g_mime_message_get_from(message);
    GPtr<InternetAddress> sender(internet_address_mailbox_new(utf8(m_email.m_fromName.trimmed()).constData(),
                                                              utf8(m_email.m_fromAddress).constData()));
    internet_address_set_charset(sender.get(), m_charset.constData());
    internet_address_list_add(from, sender.get());
    if (!m_email.m_replyTo.isEmpty())
        g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_REPLY_TO, "", utf8(m_email.m_replyTo).constData());
    for (const Mailbox& box : m_email.m_to)
        g_mime_message_add_mailbox(
            message, GMIME_ADDRESS_TYPE_TO, utf8(box.name).constData(), utf8(box.address).constData());
    for (const Mailbox& box : m_email.m_cc)
        g_mime_message_add_mailbox(
            message, GMIME_ADDRESS_TYPE_CC, utf8(box.name).constData(), utf8(box.address).constData());
}

void Email::GMimeWriter::setDateAndId(GMimeMessage* message, bool probe) const
{
    // GLib would look the local zone up again for every message.
    static GTimeZone* const localZone = g_time_zone_new_local();
    GDateTime* now = probe ? g_date_time_new(localZone, 2001, 2, 3, 4, 5, 6) : g_date_time_new_now(localZone);
    g_mime_message_set_date(message, now);
    g_date_time_unref(now);
    if (probe) {
        g_mime_message_set_message_id(message, probeMessageId);
    } else {
        char* messageId = g_mime_utils_generate_message_id(idDomain(m_email.m_fromAddress).constData());
        g_mime_message_set_message_id(message, messageId);
        g_free(messageId);
    }
}

namespace {

// GMime writes LF; every text went in with LF only, so each LF becomes exactly one CR LF. Copied a
// line at a time: this runs for every message of a campaign.
QByteArray withCrLf(const GByteArray& bytes)
{
    const char* in = reinterpret_cast<const char*>(bytes.data);
    const char* const end = in + bytes.len;
    qsizetype lines = 0;
    for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p)
        ++lines;
    QByteArray out;
    out.reserve(qsizetype(bytes.len) + lines + 2);
    while (in < end) {
        const char* stop = static_cast<const char*>(std::memchr(in, '\n', size_t(end - in)));
        const char* const lineEnd = stop ? stop : end;
        for (const char* p = in; p < lineEnd;) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(lineEnd - p)));
            out.append(p, (cr ? cr : lineEnd) - p);
            p = cr ? cr + 1 : lineEnd;
        }
        if (!stop)
            break;
        out.append("\r\n", 2);
        in = stop + 1;
    }
    return out;
}

} // namespace

std::optional<QByteArray> Email::buildWithGMime(QString* error, bool probe) const
{
    initGMime();
    const GMimeWriter writer(*this);
    const GPtr<GMimeObject> body = writer.body();
    const GPtr<GMimeMessage> message = writer.message(probe);
    g_mime_message_set_mime_part(message.get(), body.get());

    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, stream.get()) < 0) {
        if (error)
            *error = QStringLiteral("The message could not be built.");
        return std::nullopt;
    }
    QByteArray out = withCrLf(*g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get())));
    if (!probe && !out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace mail
