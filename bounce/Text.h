// Byte-text tests of the classifier: exact comparisons, and comparisons that fold the ASCII letters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bounce::text {

inline constexpr std::string_view whiteSpace = " \t\r\n";
inline constexpr std::size_t npos = std::string_view::npos;

constexpr char lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t find(std::string_view text, std::string_view needle, std::size_t from = 0) noexcept;
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0) noexcept;

inline bool contains(std::string_view text, std::string_view needle) noexcept
{
    return find(text, needle) != npos;
}
inline bool containsNoCase(std::string_view text, std::string_view needle) noexcept
{
    return findNoCase(text, needle) != npos;
}
inline bool beginsWith(std::string_view text, std::string_view prefix) noexcept
{
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) noexcept
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
// Inline: header lookups compare every field name with it.
inline bool equalsNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}
bool beginsWithNoCase(std::string_view text, std::string_view prefix) noexcept;
bool endsWithNoCase(std::string_view text, std::string_view suffix) noexcept;

// Whole-text match in any case where '*' stands for any run of characters.
bool matchPattern(std::string_view text, std::string_view pattern) noexcept;

std::string_view trim(std::string_view text, std::string_view chars = whiteSpace) noexcept;
void trimInPlace(std::string& text, std::string_view chars = whiteSpace);

std::string toLower(std::string_view text);
void replaceAll(std::string& text, std::string_view from, std::string_view to);
// Replaces every occurrence in any case.
void replaceAllNoCase(std::string& text, std::string_view from, std::string_view to);
void removeFirst(std::string& text, std::string_view what);
void removeChars(std::string& text, std::string_view chars);

// A quick pre-test for substring searches in one text: remembers which pairs of adjacent bytes occur in it,
// so that most needles can be ruled out without scanning the text.
class BigramFilter
{
public:
    explicit BigramFilter(std::string_view text) noexcept;
    // False when the needle cannot occur in the text; true when it may.
    bool mayContain(std::string_view needle) const noexcept;

private:
    std::uint64_t m_bits[1024] = {};
};

// The text made valid UTF-8: every byte that starts no well-formed sequence becomes U+FFFD.
std::string toValidUtf8(std::string_view bytes);

} // namespace bounce::text
