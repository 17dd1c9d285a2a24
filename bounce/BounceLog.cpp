/*
 * Records the log of one examination and renders it. Every name and text is copied into chunks
 * owned by the log, so entries hold plain views that stay valid while chunks are added and until
 * clear. text() writes an indented plain form; xml() and html() share one walk, markup(), driven
 * by a MarkupForm table of how each entry kind is written. Both walks skip a Leave without a
 * matching Enter, and markup() also closes contexts left open, so its output stays nested even
 * when a LogContext could not record its close.
 */
#include "bounce/BounceLog.h"

#include "bounce/Text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace bounce {
namespace {

// Escapes the characters markup treats specially, so a logged text cannot open or close elements
// or end a double-quoted attribute value.
std::string escapeMarkup(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        // Example: a byte 0x07 becomes "&#xFFFD;", while TAB, CR and LF pass unchanged.
        default:
            // Control characters other than TAB, CR and LF are not allowed in XML.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
                out += "&#xFFFD;";
            else
                out.push_back(c);
        }
    }
    return out;
}

} // namespace

void BounceLog::clear() noexcept
{
    m_entries.clear();
    // Each new chunk is at least twice the one before, so the last is the largest; swapping it to
    // the front keeps it and frees the rest.
    if (m_chunks.size() > 1) {
        // The largest chunk, the last, stays for the next call.
        std::swap(m_chunks.front(), m_chunks.back());
        m_chunks.resize(1);
    }
    // m_chunkSize already describes the kept chunk, so only the fill mark restarts.
    m_chunkUsed = 0;
}

std::string_view BounceLog::keep(std::string_view bytes)
{
    // An empty value needs no storage and gets an empty view, so the missing names and texts of
    // Info, Enter and Leave entries cost nothing.
    if (bytes.empty())
        return {};
    // A value that does not fit in the rest of the current chunk starts a new one; the unused tail
    // of the old chunk is left as it is, and its bytes never move, so earlier views stay valid.
    if (m_chunks.empty() || m_chunkSize - m_chunkUsed < bytes.size()) {
        // One examination writes a few kilobytes; a long value gets a chunk of its own size.
        constexpr std::size_t firstChunk = 8192;
        // Example: after chunks of 8192 and 16384, a 40000-byte value gets a chunk of 40000, and
        // the next chunk after that is 80000.
        const std::size_t size = std::max({firstChunk, m_chunkSize * 2, bytes.size()});
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_chunkSize = size;
        m_chunkUsed = 0;
    }
    char* const at = m_chunks.back().get() + m_chunkUsed;
    std::copy(bytes.begin(), bytes.end(), at);
    m_chunkUsed += bytes.size();
    return {at, bytes.size()};
}

void BounceLog::add(Kind kind, std::string_view name, std::string_view text)
{
    // One examination writes a few dozen entries: room for them at once.
    if (m_entries.capacity() == 0)
        m_entries.reserve(64);
    // Name and text are both copied, so the caller's strings may go away as soon as add returns.
    m_entries.push_back({kind, keep(name), keep(text)});
}

void BounceLog::enter(std::string_view context)
{
    add(Kind::Enter, context, {});
}

void BounceLog::leave()
{
    add(Kind::Leave, {}, {});
}

void BounceLog::info(std::string_view line)
{
    add(Kind::Info, {}, line);
}

void BounceLog::error(std::string_view line)
{
    add(Kind::Error, {}, line);
}

void BounceLog::value(std::string_view name, std::string_view text)
{
    add(Kind::Value, name, text);
}

void BounceLog::integer(std::string_view name, std::int64_t number)
{
    // 24 characters hold any 64-bit integer in decimal, sign included, so to_chars cannot run out
    // of room here.
    char digits[24];
    const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), number);
    add(Kind::Integer, name, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

bool BounceLog::hasInfo(std::string_view line) const noexcept
{
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::Info && entry.text == line)
            return true;
    }
    return false;
}

std::string BounceLog::text() const
{
    std::string out;
    std::size_t depth = 0;
    // Two spaces per open context.
    const auto indent = [&] { out.append(depth * 2, ' '); };
    std::vector<std::string_view> open;
    for (const Entry& entry : m_entries) {
        switch (entry.kind) {
        case Kind::Enter:
            indent();
            out.append(entry.name).append(":\r\n");
            open.push_back(entry.name);
            ++depth;
            break;
        case Kind::Leave:
            // A Leave with no open context writes nothing, so depth never wraps below zero.
            if (open.empty())
                break;
            --depth;
            indent();
            // Closing lines are written at the outer depth and name the context they close:
            // enter("A"), info("x"), leave() gives "A:", "  x", "--A".
            out.append("--").append(open.back()).append("\r\n");
            open.pop_back();
            break;
        case Kind::Info:
            indent();
            out.append(entry.text).append("\r\n");
            break;
        case Kind::Error:
            indent();
            out.append("Error: ").append(entry.text).append("\r\n");
            break;
        case Kind::Value:
        case Kind::Integer:
            indent();
            out.append(entry.name).append(": ").append(entry.text).append("\r\n");
            break;
        }
    }
    // Entries may hold bytes that are not valid UTF-8, so the whole rendering passes through
    // toValidUtf8 before it is returned.
    return text::toValidUtf8(out);
}

// How one markup form writes each kind of entry; names and texts arrive escaped.
struct MarkupForm
{
    // Plain function pointers: the capture-free lambdas of the two forms convert to them.
    const char* head;
    const char* tail;
    std::string (*enter)(const std::string& name);
    const char* leave;
    std::string (*info)(const std::string& text);
    std::string (*error)(const std::string& text);
    std::string (*value)(const std::string& name, const std::string& text);
};

namespace {

const MarkupForm xmlForm{
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<log>",
    "</log>\r\n",
    [](const std::string& name) { return "<context name=\"" + name + "\">"; },
    "</context>",
    [](const std::string& text) { return "<info>" + text + "</info>"; },
    [](const std::string& text) { return "<error>" + text + "</error>"; },
    [](const std::string& name, const std::string& text) {
        return "<value name=\"" + name + "\">" + text + "</value>";
    },
};

const MarkupForm htmlForm{
    "<div class=\"log\"><ul>",
    "</ul></div>\r\n",
    [](const std::string& name) { return "<li><b>" + name + "</b><ul>"; },
    "</ul></li>",
    [](const std::string& text) { return "<li>" + text + "</li>"; },
    [](const std::string& text) { return "<li><span style=\"color:red\">" + text + "</span></li>"; },
    [](const std::string& name, const std::string& text) { return "<li>" + name + ": <code>" + text + "</code></li>"; },
};

} // namespace

std::string BounceLog::markup(const MarkupForm& form) const
{
    std::string out = form.head;
    std::size_t depth = 0;
    for (const Entry& entry : m_entries) {
        switch (entry.kind) {
        case Kind::Enter:
            // Escaping happens here, before the form sees the text, as the form functions expect.
            out += form.enter(escapeMarkup(entry.name));
            ++depth;
            break;
        case Kind::Leave:
            if (depth == 0)
                break;
            --depth;
            out += form.leave;
            break;
        case Kind::Info:
            out += form.info(escapeMarkup(entry.text));
            break;
        case Kind::Error:
            out += form.error(escapeMarkup(entry.text));
            break;
        case Kind::Value:
        // Integer entries are written as named values; their text is already the decimal digits.
        case Kind::Integer:
            out += form.value(escapeMarkup(entry.name), escapeMarkup(entry.text));
            break;
        }
    }
    // Contexts still open are closed here, so the output stays well nested even if a close was
    // never recorded.
    for (; depth > 0; --depth)
        out += form.leave;
    out += form.tail;
    return text::toValidUtf8(out);
}

std::string BounceLog::xml() const
{
    return markup(xmlForm);
}

std::string BounceLog::html() const
{
    return markup(htmlForm);
}

} // namespace bounce
