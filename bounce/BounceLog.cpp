#include "bounce/BounceLog.h"

#include "bounce/Text.h"

namespace bounce {
namespace {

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

void BounceLog::add(Kind kind, std::string name, std::string text)
{
    // One examination writes a few dozen entries: room for them at once.
    if (m_entries.capacity() == 0)
        m_entries.reserve(64);
    m_entries.push_back({kind, std::move(name), std::move(text)});
}

void BounceLog::enter(std::string_view context)
{
    add(Kind::Enter, std::string(context), {});
}

void BounceLog::leave()
{
    add(Kind::Leave, {}, {});
}

void BounceLog::info(std::string_view line)
{
    add(Kind::Info, {}, std::string(line));
}

void BounceLog::error(std::string_view line)
{
    add(Kind::Error, {}, std::string(line));
}

void BounceLog::value(std::string_view name, std::string_view text)
{
    add(Kind::Value, std::string(name), std::string(text));
}

void BounceLog::integer(std::string_view name, std::int64_t number)
{
    add(Kind::Integer, std::string(name), std::to_string(number));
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
    const auto indent = [&] { out.append(depth * 2, ' '); };
    std::vector<const std::string*> open;
    for (const Entry& entry : m_entries) {
        switch (entry.kind) {
        case Kind::Enter:
            indent();
            out += entry.name + ":\r\n";
            open.push_back(&entry.name);
            ++depth;
            break;
        case Kind::Leave:
            if (open.empty())
                break;
            --depth;
            indent();
            out += "--" + *open.back() + "\r\n";
            open.pop_back();
            break;
        case Kind::Info:
            indent();
            out += entry.text + "\r\n";
            break;
        case Kind::Error:
            indent();
            out += "Error: " + entry.text + "\r\n";
            break;
        case Kind::Value:
        case Kind::Integer:
            indent();
            out += entry.name + ": " + entry.text + "\r\n";
            break;
        }
    }
    return text::toValidUtf8(out);
}

// How one markup form writes each kind of entry; names and texts arrive escaped.
struct MarkupForm
{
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
        case Kind::Integer:
            out += form.value(escapeMarkup(entry.name), escapeMarkup(entry.text));
            break;
        }
    }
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
