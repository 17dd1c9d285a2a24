/*
 * Builds a message as a GMime tree: GMimeWriter reads an Email through a const reference, makes
 * the body tree and the message with its headers separately, and buildWithGMime joins them and
 * writes them out as bytes. Text bodies go in the email's charset when it can hold them, else in
 * UTF-8; pictures go into the innermost related part and attachments into an outer
 * multipart/mixed. A probe gets a fixed date and Message-ID so its bytes repeat from build to
 * build, which a layout needs.
 */
#include "platform/mail/BodyEncoding.h"
#include "platform/mail/Email.h"
#include "platform/mail/EmailLayout.h"
#include "platform/mail/GMimeSupport.h"
#include "platform/mail/MessageIdDate.h"

namespace mail {

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

// A message's MIME tree and headers as GMime builds them, a step at a time.
class Email::GMimeWriter
{
public:
    // The email must outlive the writer, which keeps only a reference; only an email that allows
    // 8-bit lets GMime pick 8-bit text encodings.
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
    // `html`: the text is the HTML body, whose declarations name the charset it goes in. `inUtf8`: it
    // goes in UTF-8 whatever it holds (a layout probe's).
    GPtr<GMimePart> textPart(const QByteArray& type, const QString& text, bool html, bool inUtf8) const;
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
GPtr<GMimePart> Email::GMimeWriter::textPart(const QByteArray& type, const QString& text, bool html, bool inUtf8) const
{
    // For HTML the declarations are rewritten for each charset tried, so the part's <meta> names
    // the set it is sent in; a plain body passes through unchanged.
    const auto declared = [&](const QString& charset) { return html ? m_email.htmlDeclaring(charset) : text; };
    // When encodeText gives no bytes the part falls through to UTF-8, and a probe with `inUtf8`
    // goes there at once; line ends are made LF only here and turned to CR LF after writing.
    if (!inUtf8)
        if (std::optional<QByteArray> bytes = encodeText(lfOnly(declared(m_email.m_charset)), m_charset))
            return makePart(type, *bytes, m_constraint, m_charset.toLower());
    return makePart(type, lfOnly(declared(QStringLiteral("UTF-8"))).toUtf8(), m_constraint, "utf-8");
}

GPtr<GMimeObject> Email::GMimeWriter::body() const
{
    // The body shape is chosen first, the pictures go into it, and only then is it wrapped with
    // the attachments, so pictures never land in the mixed part.
    GPtr<GMimeObject> body = m_email.m_hasHtml ? htmlBodies() : textBody();
    if (!m_email.m_related.isEmpty())
        addPictures(body.get());
    return m_email.m_attachments.isEmpty() ? std::move(body) : withAttachments(std::move(body));
}

// The HTML body (in a related part when it has pictures), with its plain-text alternative.
GPtr<GMimeObject> Email::GMimeWriter::htmlBodies() const
{
    // With pictures the HTML part sits alone in a multipart/related whose type parameter is
    // text/html; addPictures fills it later.
    GPtr<GMimeObject> html(GMIME_OBJECT(textPart("text/html", m_email.m_html, true, m_email.m_htmlInUtf8).release()));
    if (!m_email.m_related.isEmpty()) {
        GPtr<GMimeMultipart> related = makeMultipart("related");
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
        addChild(related.get(), html.get());
        html.reset(GMIME_OBJECT(related.release()));
    }
    if (m_email.m_plain.isEmpty())
        return html;
    // Plain comes first and HTML second, so the HTML is the last alternative, the one MIME readers
    // prefer; addPictures relies on the HTML side being part 1.
    GPtr<GMimeMultipart> alternative = makeMultipart("alternative");
    GPtr<GMimePart> plain = textPart("text/plain", m_email.m_plain, false, m_email.m_plainInUtf8);
    addChild(alternative.get(), GMIME_OBJECT(plain.get()));
    addChild(alternative.get(), html.get());
    return GPtr<GMimeObject>(GMIME_OBJECT(alternative.release()));
}

// A single text body (in a related part when it has pictures).
GPtr<GMimeObject> Email::GMimeWriter::textBody() const
{
    const QByteArray& textType = m_email.m_textType;
    GPtr<GMimeObject> body(GMIME_OBJECT(
        textPart(textType.isEmpty() ? "text/plain" : textType, m_email.m_plain, false, m_email.m_plainInUtf8)
            .release()));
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
    // Pictures are added only when m_related is non-empty, which is also when htmlBodies and
    // textBody made a related part; inside an alternative that part is index 1, and a related body
    // on its own is used as it is.
    if (GMIME_IS_MULTIPART(holder) &&
        !g_mime_content_type_is_type(g_mime_object_get_content_type(holder), "multipart", "related"))
        holder = g_mime_multipart_get_part(GMIME_MULTIPART(holder), 1);
    for (const FilePart& file : m_email.m_related) {
        // A picture whose base64 was cached when its file was read goes in as that ready text; any
        // other is encoded by GMime under a 7-bit constraint.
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
    // The bodies are the first child of multipart/mixed and the attachments follow in the order
    // they were added, each encoded by makePart from its raw data.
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
    // The subject and each extra header are given the email's charset for the encoded words GMime
    // writes; extra headers follow in the order they were added.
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
    // The From name is trimmed here; Reply-To carries no name, and To and Cc keep the order and
    // names addAddresses parsed.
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
    // The zone is made once and never freed; a probe's fixed date and Layout::probeMessageId make
    // its header bytes the same on every build.
    GDateTime* now = probe ? g_date_time_new(localZone, 2001, 2, 3, 4, 5, 6) : g_date_time_new_now(localZone);
    g_mime_message_set_date(message, now);
    g_date_time_unref(now);
    if (probe) {
        g_mime_message_set_message_id(message, Layout::probeMessageId);
    } else {
        // A real Message-ID takes its domain from the From address through idDomain; GMime's
        // string is freed right after it is set.
        char* messageId = g_mime_utils_generate_message_id(idDomain(m_email.m_fromAddress).constData());
        g_mime_message_set_message_id(message, messageId);
        g_free(messageId);
    }
}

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
    // Only a real message gets a final CR LF; a probe's end stays as written so a layout can be
    // cut from it.
    QByteArray out = withCrLf(*g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get())));
    if (!probe && !out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace mail
