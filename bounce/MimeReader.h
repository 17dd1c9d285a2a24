// A lenient MIME reader: it splits a message into its tree of parts, keeps header values as written and
// decodes bodies from base64 or quoted-printable to bytes without any character-set conversion. It reads
// damaged and truncated mail as far as it goes and never fails on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bounce::mime {

struct HeaderField
{
    std::string name;
    std::string value; // unfolded, blanks at both ends trimmed
};

// A block of header fields.
class HeaderBlock
{
public:
    // Parses the fields up to the first empty line (or the first line that is no field); *bodyStart, when
    // given, receives the offset just after that empty line (or of the first line that is no field).
    static HeaderBlock parse(std::string_view text, std::size_t* bodyStart = nullptr);

    // Value of the first field with that name (any case); empty when there is none.
    std::string_view value(std::string_view name) const noexcept;
    bool hasAny(std::string_view name) const noexcept;
    const std::vector<HeaderField>& fields() const noexcept { return m_fields; }
    bool empty() const noexcept { return m_fields.empty(); }

private:
    std::vector<HeaderField> m_fields;
};

// One part of a message, the message itself being the root part.
class Part
{
public:
    // Parses a whole message; never fails (a text without any header field gives a part with an empty header
    // block and the text as its body).
    static Part parse(std::string_view raw);

    const HeaderBlock& headers() const noexcept { return m_headers; }
    std::string_view header(std::string_view name) const noexcept { return m_headers.value(name); }
    // Media type in small letters, without parameters; "text/plain" when the part names none.
    const std::string& contentType() const noexcept { return m_contentType; }
    bool isMultipart() const noexcept { return m_contentType.starts_with("multipart"); }
    // The part's own body, decoded from its transfer encoding; empty for a multipart that holds parts.
    const std::string& body() const noexcept { return m_body; }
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

    HeaderBlock m_headers;
    std::string m_contentType;
    std::string m_body;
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
