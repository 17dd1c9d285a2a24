#include "platform/mail/Email.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <iconv.h>
#include <memory>
#include <mutex>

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
    if (charset.compare("utf-8", Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0)
        return text.toUtf8();
    // The usual campaign charset, converted without iconv.
    if (isLatin1Name(charset)) {
        for (const QChar c : text)
            if (c.unicode() > 0xff)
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
        QDateTime changed;
        FilePart part;
    };
    static std::mutex mutex;
    static QList<Known> known;
    constexpr qsizetype largestKept = 256 * 1024;
    const QFileInfo info(path);
    if (info.isFile() && info.isReadable()) {
        const QDateTime changed = info.lastModified();
        std::lock_guard lock(mutex);
        for (const Known& entry : known)
            if (entry.path == path && entry.size == info.size() && entry.changed == changed)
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
    if (part.data.size() <= largestKept && part.data.size() == info.size() && info.lastModified().isValid()) {
        initGMime();
        // Only the usual case is kept encoded: a picture GMime would send in base64.
        GPtr<GMimePart> probe = makePart(part.mimeType, part.data, GMIME_ENCODING_CONSTRAINT_7BIT);
        if (g_mime_part_get_content_encoding(probe.get()) == GMIME_CONTENT_ENCODING_BASE64)
            part.base64 = base64Of(part.data);
        std::lock_guard lock(mutex);
        if (known.size() >= 8)
            known.removeFirst();
        known.append({path, info.size(), info.lastModified(), part});
    }
    return part;
}

QString Email::addRelatedFile(const QString& path, const QString& contentId)
{
    std::optional<FilePart> part = readFile(path);
    if (!part)
        return QString();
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

std::optional<QByteArray> Email::toMime(QString* error) const
{
    initGMime();
    const GMimeEncodingConstraint constraint =
        m_allow8bit ? GMIME_ENCODING_CONSTRAINT_8BIT : GMIME_ENCODING_CONSTRAINT_7BIT;
    const QByteArray charset = m_charset.toLatin1();

    // A body the campaign's charset cannot hold goes out in UTF-8 rather than losing characters.
    auto textPart = [&](const QByteArray& type, const QString& text) {
        const QString lf = lfOnly(text);
        if (std::optional<QByteArray> bytes = encodeText(lf, charset))
            return makePart(type, *bytes, constraint, charset.toLower());
        return makePart(type, lf.toUtf8(), constraint, "utf-8");
    };

    GPtr<GMimeObject> body;
    if (m_hasHtml) {
        GPtr<GMimeObject> html(GMIME_OBJECT(textPart("text/html", m_html).release()));
        if (!m_related.isEmpty()) {
            GPtr<GMimeMultipart> related = makeMultipart("related");
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
            addChild(related.get(), html.get());
            html.reset(GMIME_OBJECT(related.release()));
        }
        if (!m_plain.isEmpty()) {
            GPtr<GMimeMultipart> alternative = makeMultipart("alternative");
            GPtr<GMimePart> plain = textPart("text/plain", m_plain);
            addChild(alternative.get(), GMIME_OBJECT(plain.get()));
            addChild(alternative.get(), html.get());
            body.reset(GMIME_OBJECT(alternative.release()));
        } else {
            body = std::move(html);
        }
    } else {
        body.reset(GMIME_OBJECT(textPart(m_textType.isEmpty() ? "text/plain" : m_textType, m_plain).release()));
        if (!m_related.isEmpty()) {
            GPtr<GMimeMultipart> related = makeMultipart("related");
            g_mime_object_set_content_type_parameter(
                GMIME_OBJECT(related.get()), "type", m_textType.isEmpty() ? "text/plain" : m_textType.constData());
            addChild(related.get(), body.get());
            body.reset(GMIME_OBJECT(related.release()));
        }
    }
    // The pictures belong to the innermost related part, wherever it ended up.
    if (!m_related.isEmpty()) {
        GMimeObject* holder = body.get();
        if (GMIME_IS_MULTIPART(holder) &&
            !g_mime_content_type_is_type(g_mime_object_get_content_type(holder), "multipart", "related"))
            holder = g_mime_multipart_get_part(GMIME_MULTIPART(holder), 1);
        for (const FilePart& file : m_related) {
            GPtr<GMimePart> part = file.base64.isEmpty()
                                       ? makePart(file.mimeType, file.data, GMIME_ENCODING_CONSTRAINT_7BIT)
                                       : makeEncodedPart(file.mimeType, file.base64);
            g_mime_object_set_content_id(GMIME_OBJECT(part.get()), utf8(file.contentId).constData());
            g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
            g_mime_part_set_filename(part.get(), utf8(file.fileName).constData());
            addChild(GMIME_MULTIPART(holder), GMIME_OBJECT(part.get()));
        }
    }
    if (!m_attachments.isEmpty()) {
        GPtr<GMimeMultipart> mixed = makeMultipart("mixed");
        addChild(mixed.get(), body.get());
        for (const FilePart& file : m_attachments) {
            GPtr<GMimePart> part = makePart(file.mimeType, file.data, GMIME_ENCODING_CONSTRAINT_7BIT);
            g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
            g_mime_part_set_filename(part.get(), utf8(file.fileName).constData());
            addChild(mixed.get(), GMIME_OBJECT(part.get()));
        }
        body.reset(GMIME_OBJECT(mixed.release()));
    }

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    const QByteArray headerCharset = charset;
    InternetAddressList* from = g_mime_message_get_from(message.get());
    GPtr<InternetAddress> sender(
        internet_address_mailbox_new(utf8(m_fromName.trimmed()).constData(), utf8(m_fromAddress).constData()));
    internet_address_set_charset(sender.get(), headerCharset.constData());
    internet_address_list_add(from, sender.get());
    if (!m_replyTo.isEmpty())
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_REPLY_TO, "", utf8(m_replyTo).constData());
    for (const Mailbox& box : m_to)
        g_mime_message_add_mailbox(
            message.get(), GMIME_ADDRESS_TYPE_TO, utf8(box.name).constData(), utf8(box.address).constData());
    for (const Mailbox& box : m_cc)
        g_mime_message_add_mailbox(
            message.get(), GMIME_ADDRESS_TYPE_CC, utf8(box.name).constData(), utf8(box.address).constData());
    g_mime_message_set_subject(message.get(), utf8(m_subject).constData(), headerCharset.constData());

    // GLib would look the local zone up again for every message.
    static GTimeZone* const localZone = g_time_zone_new_local();
    GDateTime* now = g_date_time_new_now(localZone);
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    char* messageId = g_mime_utils_generate_message_id(idDomain(m_fromAddress).constData());
    g_mime_message_set_message_id(message.get(), messageId);
    g_free(messageId);

    for (const Header& header : m_headers)
        g_mime_object_append_header(GMIME_OBJECT(message.get()),
                                    header.name.constData(),
                                    utf8(header.value).constData(),
                                    headerCharset.constData());
    g_mime_message_set_mime_part(message.get(), body.get());

    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, stream.get()) < 0) {
        if (error)
            *error = QStringLiteral("The message could not be built.");
        return std::nullopt;
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    const char* in = reinterpret_cast<const char*>(bytes->data);
    const char* const end = in + bytes->len;

    // GMime writes LF; every text went in with LF only, so each LF becomes exactly one CR LF.
    // Copied a line at a time: this runs for every message of a campaign.
    qsizetype lines = 0;
    for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p)
        ++lines;
    QByteArray out;
    out.reserve(qsizetype(bytes->len) + lines + 2);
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
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace mail
