// A lenient MIME reader: it splits a message into its tree of parts, keeps header values as written and
// decodes bodies from base64 or quoted-printable to bytes without any character-set conversion. It reads
// damaged and truncated mail as far as it goes and never fails on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bounce::mime {

struct HeaderField
{
    std::string_view name;
    std::string_view value; // unfolded, blanks at both ends trimmed
};

// A block of header fields. Names and one-line values point into the text parsed, which must outlive the
// block; folded values are unfolded into the block's own bytes.
class HeaderBlock
{
public:
    HeaderBlock() = default;
    HeaderBlock(HeaderBlock&&) noexcept = default;
    HeaderBlock& operator=(HeaderBlock&&) noexcept = default;
    HeaderBlock(const HeaderBlock&) = delete;
    HeaderBlock& operator=(const HeaderBlock&) = delete;

    // Parses the fields up to the first empty line (or the first line that is no field); *bodyStart, when
    // given, receives the offset just after that empty line (or of the first line that is no field).
    static HeaderBlock parse(std::string_view text, std::size_t* bodyStart = nullptr);

    // Value of the first field with that name (any case); empty when there is none.
    std::string_view value(std::string_view name) const noexcept;
    bool hasAny(std::string_view name) const noexcept;
    const std::vector<HeaderField>& fields() const noexcept { return m_fields; }
    bool empty() const noexcept { return m_fields.empty(); }

private:
    // Joins each folded value's lines into m_unfolded (`bytes` holds them all, line breaks included).
    void unfold(std::size_t bytes);

    std::vector<HeaderField> m_fields;
    std::unique_ptr<char[]> m_unfolded; // the folded values, joined
};

// One part of a message, the message itself being the root part.
class Part
{
public:
    Part() = default;
    Part(Part&&) noexcept = default;
    Part& operator=(Part&&) noexcept = default;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    // Parses a whole message, kept as one copy that every part of the tree points into; never fails (a text
    // without any header field gives a part with an empty header block and the text as its body).
    static Part parse(std::string_view raw);

    const HeaderBlock& headers() const noexcept { return m_headers; }
    std::string_view header(std::string_view name) const noexcept { return m_headers.value(name); }
    // Media type in small letters, without parameters; "text/plain" when the part names none.
    std::string_view contentType() const noexcept { return m_contentType; }
    bool isMultipart() const noexcept { return m_contentType.starts_with("multipart"); }
    // The part's own body, decoded from its transfer encoding; empty for a multipart that holds parts.
    std::string_view body() const noexcept { return m_body; }
    const std::vector<Part>& parts() const noexcept { return m_parts; }
    bool isAttachment() const noexcept { return m_attachment; }

    // First part, depth-first and this part first, whose content type equals the given one (any case).
    const Part* findContentType(std::string_view type) const noexcept;
    // The body of the first text/plain part that is no attachment (depth-first, this part first).
    std::string_view plainTextBody() const noexcept;
    // The body of the first text leaf (descending through the first parts).
    std::string_view firstTextLeaf() const noexcept;

private:
    static Part parseAt(std::string_view raw, int depth);
    const Part* firstPlainText() const noexcept;

    std::unique_ptr<char[]> m_message; // the root's copy of the message text
    HeaderBlock m_headers;
    std::string_view m_contentType;
    std::string_view m_body;
    // What the views cannot point into the message for: a media type written with capitals, a decoded body.
    std::unique_ptr<std::string> m_lowerType;
    std::unique_ptr<std::string> m_decodedBody;
    std::vector<Part> m_parts;
    bool m_attachment = false;
};

// A parameter of a structured header value (Content-Type, Content-Disposition); empty when absent.
std::string headerParameter(std::string_view value, std::string_view name);

// The address and display name of the first mailbox of an address header.
struct Mailbox
{
    std::string address;
    std::string name; // as written, without its enclosing double quotes
};
Mailbox parseMailbox(std::string_view value);

// Decodes RFC 2047 encoded words ("=?charset?Q?...?=", "=?charset?B?...?=") to their bytes.
std::string decodeEncodedWords(std::string_view text);

std::string decodeBase64(std::string_view text);
std::string decodeQuotedPrintable(std::string_view text);

} // namespace bounce::mime
