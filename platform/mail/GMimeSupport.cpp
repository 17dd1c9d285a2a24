#include "platform/mail/GMimeSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mail {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A leaf part holding the bytes, sent in the best encoding the constraint allows.
GPtr<GMimePart> makePart(const QByteArray& mimeType,
                         const QByteArray& data,
                         GMimeEncodingConstraint constraint,
                         const QByteArray& charset)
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

} // namespace mail
