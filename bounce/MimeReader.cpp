/*
 * Reads a mail message into a tree of parts. Part::parse copies the text once, and parseAt
 * recurses over it: each level parses its header block, derives a lower-case media type, and
 * either splits a multipart body on its boundary lines or decodes a leaf body. Views point into
 * that copy or into heap buffers owned by the part or block (unfolded values, lower-cased type,
 * decoded body), so they stay valid when parts are moved. Free helpers pull parameters and the
 * first mailbox out of header values and decode encoded words, base64 and quoted-printable.
 */
#include "bounce/MimeReader.h"

#include "bounce/Text.h"

#include <algorithm>

namespace bounce::mime {
namespace {

// Deeper nesting is read as a leaf: no real mail nests this far, and it bounds the recursion.
constexpr int maxDepth = 40;

// Accepts only non-empty names of printable ASCII without space (33 to 126); a colon cannot occur
// because callers cut the name before the first one.
bool isFieldName(std::string_view name) noexcept
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b > 126)
            return false;
    }
    return true;
}

// Either letter case is accepted; -1 tells callers the byte is not a hex digit.
int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Index in the standard base64 alphabet, 0 to 63; '=', line breaks and every other byte give -1.
int base64Value(char c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Blanks around a field name (space, tab) or a value (also CR, LF).
std::string_view trimBlanks(std::string_view text, bool lineBreaks) noexcept
{
    const auto blank = [lineBreaks](char c) {
        return c == ' ' || c == '\t' || (lineBreaks && (c == '\r' || c == '\n'));
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Offset where the line holding `pos` ends (at its LF, or the end) and where the next one starts.
struct Line
{
    std::string_view text; // without CR LF
    std::size_t next;
};

// For "ab\r\ncd" at 0: eol is 3, the line "ab\r" loses its CR to "ab", and next is 4; a last line
// without LF gives next equal to the text's size.
Line lineAt(std::string_view text, std::size_t pos) noexcept
{
    const std::size_t eol = text.find('\n', pos);
    const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {line, eol == std::string_view::npos ? text.size() : eol + 1};
}

// A delimiter line: "--" boundary, then nothing, "--" or blanks.
bool isDelimiter(std::string_view line, std::string_view delimiter, bool& closing) noexcept
{
    // "--b" and "--b  " are plain delimiters and "--b--" a closing one, but "--bx" is none;
    // closing is only meaningful when true is returned.
    if (!text::beginsWith(line, delimiter))
        return false;
    const std::string_view rest = line.substr(delimiter.size());
    closing = text::beginsWith(rest, "--");
    return closing || text::trim(rest, " \t").empty();
}

// End of a part's content: the line break before the delimiter line belongs to the delimiter.
std::size_t contentEnd(std::string_view body, std::size_t start, std::size_t delimiterLine) noexcept
{
    // With body "A\r\n--b", start 0 and the delimiter at 3, end drops the LF at 2 and the CR at 1,
    // leaving "A"; the start check keeps an empty part empty.
    std::size_t end = delimiterLine;
    if (end > start && body[end - 1] == '\n')
        --end;
    if (end > start && body[end - 1] == '\r')
        --end;
    return end;
}

} // namespace

HeaderBlock HeaderBlock::parse(std::string_view text, std::size_t* bodyStart)
{
    HeaderBlock block;
    block.m_fields.reserve(16);
    std::size_t pos = 0;
    // With no empty line and every line a field, the whole text is header and the body is empty.
    std::size_t body = text.size();
    // A folded field keeps its raw stretch (with its line breaks) until the block is read; then the folded
    // values are unfolded together into one buffer.
    std::size_t foldedBytes = 0;
    while (pos < text.size()) {
        const Line line = lineAt(text, pos);
        // An empty first line yields no fields and a body starting just after it.
        if (line.text.empty()) {
            body = line.next;
            break;
        }
        if (line.text[0] == ' ' || line.text[0] == '\t') {
            // A folded line continues the field before it; one before any field is dropped.
            if (!block.m_fields.empty()) {
                std::string_view& value = block.m_fields.back().value;
                // The value view points into text, so its offset is recovered by pointer
                // difference and the view is stretched over the continuation line, LF included.
                // For "Subject: a\r\n b\r\n" the first line adds 4 (" a\r\n") and this one 16 - 8
                // - 4 = 4, so foldedBytes equals the stretch's 8 bytes.
                const std::size_t begin = static_cast<std::size_t>(value.data() - text.data());
                foldedBytes += line.next - begin - value.size();
                value = text.substr(begin, line.next - begin);
            }
            pos = line.next;
            continue;
        }
        const std::size_t colon = line.text.find(':');
        // Old mailers write blanks between the name and the colon.
        const std::string_view name =
            colon == std::string_view::npos ? std::string_view() : trimBlanks(line.text.substr(0, colon), false);
        // A line that is neither blank nor a field ends the block and starts the body itself, so
        // mail missing its blank line loses nothing.
        if (!isFieldName(name)) {
            body = pos;
            break;
        }
        const std::string_view value = line.text.substr(colon + 1);
        // Folding is decided by peeking at the next line's first byte, so a field with
        // continuations is always stored raw and untrimmed until unfold.
        const bool folded = line.next < text.size() && (text[line.next] == ' ' || text[line.next] == '\t');
        if (folded) {
            const std::size_t begin = static_cast<std::size_t>(value.data() - text.data());
            foldedBytes += line.next - begin;
            block.m_fields.push_back({name, text.substr(begin, line.next - begin)});
        } else {
            block.m_fields.push_back({name, trimBlanks(value, true)});
        }
        pos = line.next;
    }
    if (foldedBytes > 0)
        block.unfold(foldedBytes);
    if (bodyStart)
        *bodyStart = body;
    return block;
}

// Sum of the raw stretches is an exact upper bound, since unfolding only drops CR and LF.
// Continuation blanks are kept: " a\r\n b\r\n" becomes " a b", trimmed to "a b". One-line values
// never hold an LF, so the check below picks out just the folded ones.
void HeaderBlock::unfold(std::size_t bytes)
{
    m_unfolded = std::make_unique_for_overwrite<char[]>(bytes);
    char* out = m_unfolded.get();
    for (HeaderField& field : m_fields) {
        // Only a folded value holds a line break.
        if (field.value.find('\n') == std::string_view::npos)
            continue;
        char* const begin = out;
        for (std::size_t pos = 0; pos < field.value.size();) {
            const Line line = lineAt(field.value, pos);
            out = std::copy(line.text.begin(), line.text.end(), out);
            pos = line.next;
        }
        field.value = trimBlanks(std::string_view(begin, static_cast<std::size_t>(out - begin)), true);
    }
}

// Linear and case-insensitive; an absent field and an empty one both give an empty view, which
// hasAny tells apart.
std::string_view HeaderBlock::value(std::string_view name) const noexcept
{
    for (const HeaderField& field : m_fields) {
        if (text::equalsNoCase(field.name, name))
            return field.value;
    }
    return {};
}

bool HeaderBlock::hasAny(std::string_view name) const noexcept
{
    for (const HeaderField& field : m_fields) {
        if (text::equalsNoCase(field.name, name))
            return true;
    }
    return false;
}

Part Part::parse(std::string_view raw)
{
    // A message taken from a mailbox file may begin with its "From " separator line, which is no
    // header field and would otherwise hide every field after it.
    if (text::beginsWith(raw, "From ")) {
        // A text that is only the separator line, with no LF, becomes an empty message.
        const std::size_t eol = raw.find('\n');
        raw = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 1);
    }
    // The tree's views point into this heap copy, whose address does not change when it is moved
    // into root below.
    std::unique_ptr<char[]> copy = std::make_unique_for_overwrite<char[]>(raw.size());
    std::copy(raw.begin(), raw.end(), copy.get());
    Part root = parseAt(std::string_view(copy.get(), raw.size()), 0);
    root.m_message = std::move(copy);
    return root;
}

Part Part::parseAt(std::string_view raw, int depth)
{
    Part part;
    std::size_t bodyStart = 0;
    part.m_headers = HeaderBlock::parse(raw, &bodyStart);
    const std::string_view rawBody = raw.substr(bodyStart);

    const std::string_view contentType = part.m_headers.value("content-type");
    const std::string_view media = text::trim(contentType.substr(0, contentType.find(';')));
    // A missing header or one without '/' falls back to text/plain.
    if (media.find('/') == std::string_view::npos) {
        part.m_contentType = "text/plain";
    } else if (std::none_of(media.begin(), media.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        part.m_contentType = media;
    } else {
        part.m_lowerType = std::make_unique<std::string>(text::toLower(media));
        part.m_contentType = *part.m_lowerType;
    }

    const std::string_view disposition = part.m_headers.value("content-disposition");
    // Only the disposition type before ';' counts, compared in any case; inline or absent gives
    // false.
    part.m_attachment = text::equalsNoCase(text::trim(disposition.substr(0, disposition.find(';'))), "attachment");

    // At maxDepth, or when no part is found, a multipart falls through and is decoded as a leaf.
    if (part.isMultipart() && depth < maxDepth) {
        const std::string boundary = headerParameter(contentType, "boundary");
        if (!boundary.empty()) {
            std::string delimiter;
            delimiter.reserve(boundary.size() + 2);
            delimiter.append("--").append(boundary);
            std::size_t partStart = std::string_view::npos;
            std::size_t pos = 0;
            bool closed = false;
            // Text before the first delimiter is skipped because partStart is still npos. With
            // "--b" and body "pre\n--b\nX\n--b--\n": the match at 4 sets partStart to 8, the
            // closing match at 10 ends the part at 9, giving "X".
            while (pos < rawBody.size()) {
                // Only a line that begins with the delimiter can be one: the lines between are passed over.
                pos = rawBody.find(delimiter, pos);
                if (pos == std::string_view::npos)
                    break;
                // A match that is not at a line start is passed by one byte and searched again.
                if (pos > 0 && rawBody[pos - 1] != '\n') {
                    ++pos;
                    continue;
                }
                const Line line = lineAt(rawBody, pos);
                bool closing = false;
                if (isDelimiter(line.text, delimiter, closing)) {
                    if (partStart != std::string_view::npos) {
                        const std::size_t end = contentEnd(rawBody, partStart, pos);
                        part.m_parts.push_back(parseAt(rawBody.substr(partStart, end - partStart), depth + 1));
                    }
                    if (closing) {
                        closed = true;
                        break;
                    }
                    partStart = line.next;
                }
                pos = line.next;
            }
            // A message cut short keeps its last part as far as it goes.
            if (!closed && partStart != std::string_view::npos && partStart < rawBody.size())
                part.m_parts.push_back(parseAt(rawBody.substr(partStart), depth + 1));
        }
        if (!part.m_parts.empty())
            return part;
    }

    // Bodies in base64 or quoted-printable are decoded into an owned string; any other or missing
    // encoding leaves the raw view.
    const std::string_view encoding = text::trim(part.m_headers.value("content-transfer-encoding"));
    if (text::equalsNoCase(encoding, "base64")) {
        part.m_decodedBody = std::make_unique<std::string>(decodeBase64(rawBody));
        part.m_body = *part.m_decodedBody;
    } else if (text::equalsNoCase(encoding, "quoted-printable")) {
        part.m_decodedBody = std::make_unique<std::string>(decodeQuotedPrintable(rawBody));
        part.m_body = *part.m_decodedBody;
    } else {
        part.m_body = rawBody;
    }
    return part;
}

// Preorder search; the stored type is lower case, so the given type may be written in any case.
const Part* Part::findContentType(std::string_view type) const noexcept
{
    if (text::equalsNoCase(m_contentType, type))
        return this;
    for (const Part& sub : m_parts) {
        if (const Part* hit = sub.findContentType(type))
            return hit;
    }
    return nullptr;
}

// Only leaves match: a multipart holding parts is never returned itself, and text/plain
// attachments are passed over.
const Part* Part::firstPlainText() const noexcept
{
    if (m_parts.empty())
        return (m_contentType == "text/plain" && !m_attachment) ? this : nullptr;
    for (const Part& sub : m_parts) {
        if (const Part* hit = sub.firstPlainText())
            return hit;
    }
    return nullptr;
}

std::string_view Part::plainTextBody() const noexcept
{
    const Part* hit = firstPlainText();
    return hit ? std::string_view(hit->m_body) : std::string_view();
}

std::string_view Part::firstTextLeaf() const noexcept
{
    const Part* current = this;
    for (;;) {
        const std::vector<Part>& parts = current->m_parts;
        if (parts.empty())
            break;
        if (current->isMultipart()) {
            // A first child that is an attachment is passed over for a second that is not; e.g.
            // parts [attachment, text/plain] descend into the second.
            current = (parts[0].m_attachment && parts.size() > 1 && !parts[1].m_attachment) ? &parts[1] : &parts[0];
            continue;
        }
        for (const Part& sub : parts) {
            if (sub.m_parts.empty() && !sub.m_attachment)
                return sub.m_body;
        }
        current = &parts[0];
    }
    // A media, image, video or audio leaf gives an empty view; text, message and unknown types
    // give their body.
    const std::string_view type = current->m_contentType;
    if (type.starts_with("application") || type.starts_with("image") || type.starts_with("video") ||
        type.starts_with("audio"))
        return {};
    return current->m_body;
}

// Parameters start after the first ';'. For `multipart/mixed; boundary="a\"b"; charset=x` and name
// boundary, the quoted value with its escape gives `a"b`. The first parameter whose name matches
// in any case wins.
std::string headerParameter(std::string_view value, std::string_view name)
{
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        const std::size_t nameEnd = value.find_first_of("=;", pos);
        const std::string_view paramName = text::trim(value.substr(pos, nameEnd - pos));
        // A parameter with neither '=' nor ';' after it ends the search.
        if (nameEnd == std::string_view::npos)
            break;
        // A parameter with no '=' before the next ';' is skipped.
        if (value[nameEnd] == ';') {
            pos = nameEnd;
            continue;
        }
        pos = nameEnd + 1;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        std::string paramValue;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            while (pos < value.size() && value[pos] != '"') {
                if (value[pos] == '\\' && pos + 1 < value.size())
                    ++pos;
                paramValue.push_back(value[pos]);
                ++pos;
            }
            // Anything between the closing quote and the next ';' is ignored; an unterminated
            // quote ends the loop.
            pos = value.find(';', pos);
        } else {
            const std::size_t end = value.find(';', pos);
            paramValue = std::string(text::trim(value.substr(pos, end == std::string_view::npos ? end : end - pos)));
            pos = end;
        }
        if (text::equalsNoCase(paramName, name))
            return paramValue;
    }
    return {};
}

// Scans up to the first comma outside quotes, comments and angle brackets, skipping escaped bytes
// inside quotes and comments. For `"A, B" <box>, other` the quoted comma is passed over, the box
// ends at the comma after '>', the address is "box" and the name "A, B".
Mailbox parseMailbox(std::string_view value)
{
    bool quoted = false;
    int comment = 0;
    bool inAngle = false;
    std::size_t lt = std::string_view::npos;
    std::size_t gt = std::string_view::npos;
    std::size_t paren = std::string_view::npos;
    std::size_t end = value.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted || comment > 0) {
            if (c == '\\') {
                ++i;
            } else if (quoted && c == '"') {
                quoted = false;
            } else if (comment > 0 && c == '(') {
                ++comment;
            } else if (comment > 0 && c == ')') {
                --comment;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
            if (paren == std::string_view::npos)
                paren = i;
        } else if (c == '<' && lt == std::string_view::npos) {
            lt = i;
            inAngle = true;
        } else if (c == '>' && inAngle) {
            gt = i;
            inAngle = false;
        } else if (c == ',' && !inAngle) {
            end = i;
            break;
        }
    }
    Mailbox mailbox;
    const std::string_view box = value.substr(0, end);
    if (lt != std::string_view::npos) {
        // A missing '>' takes the address to the end of the box.
        const std::size_t close = gt == std::string_view::npos ? box.size() : gt;
        mailbox.address = std::string(text::trim(box.substr(lt + 1, close - lt - 1)));
        mailbox.name = std::string(text::trim(box.substr(0, lt)));
    } else if (paren != std::string_view::npos) {
        mailbox.address = std::string(text::trim(box.substr(0, paren)));
        std::string_view inner = box.substr(paren + 1);
        const std::size_t close = inner.rfind(')');
        if (close != std::string_view::npos)
            inner = inner.substr(0, close);
        mailbox.name = std::string(text::trim(inner));
    } else {
        mailbox.address = std::string(text::trim(box));
    }
    std::string& name = mailbox.name;
    // A backslash escapes the next byte unless it stands just before the closing quote: `"a\"b"`
    // becomes `a"b`.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            unquoted.push_back(name[i]);
        }
        name = std::move(unquoted);
    }
    return mailbox;
}

// Decodes "=?charset?X?payload?=" words to bytes, ignoring the charset; the check q2 == q1 + 2
// demands a one-letter encoding, and a malformed word is copied through its "=?" and scanning
// resumes after it.
std::string decodeEncodedWords(std::string_view text)
{
    std::string out;
    std::size_t pos = 0;
    std::size_t pendingGap = std::string_view::npos; // start of white space after an encoded word
    while (pos < text.size()) {
        const std::size_t start = text.find("=?", pos);
        if (start == std::string_view::npos)
            break;
        const std::size_t q1 = text.find('?', start + 2);
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
        const std::size_t close = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
        if (close == std::string_view::npos || q2 != q1 + 2) {
            out.append(text.substr(pos, start + 2 - pos));
            pos = start + 2;
            pendingGap = std::string_view::npos;
            continue;
        }
        const std::string_view between = text.substr(pos, start - pos);
        // White space between two encoded words is dropped.
        if (!(pendingGap == pos && text::trim(between, " \t\r\n").empty()))
            out.append(between);
        const char encoding = text::lower(text[q1 + 1]);
        const std::string_view payload = text.substr(q2 + 1, close - q2 - 1);
        if (encoding == 'b') {
            out.append(decodeBase64(payload));
        } else if (encoding == 'q') {
            // Underscores become spaces before hex escapes are read, so "=5F" still yields an
            // underscore.
            std::string underscoreFree(payload);
            for (char& c : underscoreFree) {
                if (c == '_')
                    c = ' ';
            }
            out.append(decodeQuotedPrintable(underscoreFree));
        } else {
            // An unknown encoding letter keeps the whole word as written.
            out.append(text.substr(start, close + 2 - start));
        }
        pos = close + 2;
        pendingGap = pos;
    }
    if (pos < text.size())
        out.append(text.substr(pos));
    return out;
}

// Bits gather six at a time; at eight or more the top byte is emitted and the mask keeps only the
// leftover bits. For "TQ==": T=19 and Q=16 give 1232 with 12 bits, byte 1232 >> 4 = 77 is written,
// 4 zero bits remain, and '=' drops them.
std::string decodeBase64(std::string_view text)
{
    // Never longer than three quarters of the text: written in place, cut to size at the end.
    std::string out(text.size() * 3 / 4 + 1, '\0');
    std::size_t used = 0;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            // Padding ends a run; leftover bits are dropped so that joined runs decode each on its own.
            bits = 0;
            count = 0;
            continue;
        }
        const int value = base64Value(c);
        // Line breaks, blanks and other bytes outside the alphabet are skipped.
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[used++] = static_cast<char>((bits >> count) & 0xFF);
        }
        bits &= (1u << count) - 1;
    }
    out.resize(used);
    return out;
}

std::string decodeQuotedPrintable(std::string_view text)
{
    // Never longer than the text: written in place, cut to size at the end.
    std::string out(text.size(), '\0');
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '=') {
            out[used++] = c;
            ++i;
            continue;
        }
        // A soft line break, "=\r\n" or "=\n", is removed with its line break.
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 3;
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;
        } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out[used++] = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 3;
        } else {
            // A broken escape stays as written.
            out[used++] = c;
            ++i;
        }
    }
    out.resize(used);
    return out;
}

} // namespace bounce::mime
