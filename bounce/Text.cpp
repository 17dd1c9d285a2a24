/*
 * Byte-level text helpers the bounce rules rely on: substring search, either exact or folding
 * ASCII letter case, plus '*' wildcard matching, trimming, replacing, removing, a bigram presence
 * filter and UTF-8 repair. The private search routine is the core of find and findNoCase, and
 * matchPattern and replaceAllNoCase build on findNoCase. Every routine works on raw bytes, so
 * letter folding touches only ASCII letters.
 */
#include "bounce/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bounce::text {

namespace {

// How one needle byte is compared: a letter in any case when folding (its small form, with the case bit
// set on the text byte before comparing), any other byte as it is.
struct ByteTest
{
    unsigned char value;
    unsigned char caseBit;

    // caseBit is 0x20 only when the folded byte is a letter. OR-ing 0x20 then maps 'A' (0x41) to
    // 'a' (0x61), while a non-letter such as '@' (0x40) becomes '`' (0x60) and still cannot equal
    // a letter.
    ByteTest(char c, bool fold) noexcept
    {
        const char folded = fold ? lower(c) : c;
        value = static_cast<unsigned char>(folded);
        caseBit = fold && folded >= 'a' && folded <= 'z' ? 0x20 : 0;
    }
    bool operator()(char c) const noexcept { return (static_cast<unsigned char>(c) | caseBit) == value; }
};

// The first position at or after `from` where the needle occurs, in any case of its ASCII letters when
// `fold` is set. Sixteen candidate positions at a time are tested on the needle's first and last bytes;
// only the survivors are compared whole, left to right, so the first occurrence is found.
std::size_t search(std::string_view text, std::string_view needle, std::size_t from, bool fold) noexcept
{
    // An empty needle is found at `from`, even when `from` equals the text size.
    if (from > text.size())
        return npos;
    if (needle.empty())
        return from;
    // This also keeps `last` below from wrapping around.
    if (needle.size() > text.size() - from)
        return npos;
    const std::size_t n = needle.size();
    const ByteTest head(needle[0], fold);
    const ByteTest tail(needle[n - 1], fold);
    const auto middleMatches = [&](std::size_t at) noexcept {
        for (std::size_t k = 1; k + 1 < n; ++k) {
            if (!ByteTest(needle[k], fold)(text[at + k]))
                return false;
        }
        return true;
    };
    const std::size_t last = text.size() - n; // last candidate position
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i headValue = _mm_set1_epi8(static_cast<char>(head.value));
    const __m128i headBit = _mm_set1_epi8(static_cast<char>(head.caseBit));
    const __m128i tailValue = _mm_set1_epi8(static_cast<char>(tail.value));
    const __m128i tailBit = _mm_set1_epi8(static_cast<char>(tail.caseBit));
    // The loop runs while last - i >= 15, so i + 15 <= last. The second load then ends at i + n -
    // 1 + 15 <= last + n - 1 = size - 1, keeping both 16-byte loads inside the text.
    for (; i <= last && last - i >= 15; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i final = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n - 1));
        // Lane j is set when text[i + j] passes the head test and text[i + j + n - 1] passes the
        // tail test; for a one-byte needle both tests read the same byte.
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, headBit), headValue),
                                           _mm_cmpeq_epi8(_mm_or_si128(final, tailBit), tailValue));
        // ctz takes the lowest set bit, which is the leftmost candidate, and mask &= mask - 1
        // clears it. Candidates are therefore verified in text order.
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (middleMatches(at))
                return at;
        }
    }
#endif
    // This finishes the fewer than sixteen positions left after the vector loop, or every position
    // when SSE2 is absent.
    for (; i <= last; ++i) {
        if (head(text[i]) && tail(text[i + n - 1]) && middleMatches(i))
            return i;
    }
    return npos;
}

} // namespace

std::size_t find(std::string_view text, std::string_view needle, std::size_t from) noexcept
{
    return search(text, needle, from, false);
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) noexcept
{
    return search(text, needle, from, true);
}

bool beginsWithNoCase(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) noexcept
{
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A '*' stands for any run of bytes, and all comparisons ignore ASCII case. Middle segments take
// their leftmost occurrence after what is already matched, and the last segment must be a suffix.
bool matchPattern(std::string_view text, std::string_view pattern) noexcept
{
    std::size_t star = pattern.find('*');
    if (star == npos)
        return equalsNoCase(text, pattern);
    const std::string_view head = pattern.substr(0, star);
    if (!beginsWithNoCase(text, head))
        return false;
    std::size_t pos = head.size();
    for (;;) {
        const std::size_t next = pattern.find('*', star + 1);
        const std::string_view segment = pattern.substr(star + 1, next == npos ? npos : next - star - 1);
        // The size check stops the suffix from overlapping bytes already consumed. For pattern
        // "a*a" on text "a", pos is 1, and 0 >= 1 fails even though "a" ends the text.
        if (next == npos) {
            // The last segment must end the text, after what the earlier segments used up.
            return text.size() - pos >= segment.size() && endsWithNoCase(text, segment);
        }
        // An empty segment from "**" is found at pos, so it consumes nothing.
        const std::size_t hit = findNoCase(text, segment, pos);
        if (hit == npos)
            return false;
        pos = hit + segment.size();
        star = next;
    }
}

namespace {

// The sets trimmed are a few characters long: a plain loop beats a library search per character.
bool inSet(char c, std::string_view chars) noexcept
{
    for (const char k : chars) {
        if (k == c)
            return true;
    }
    return false;
}

} // namespace

std::string_view trim(std::string_view text, std::string_view chars) noexcept
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && inSet(text[begin], chars))
        ++begin;
    // The end > begin test stops a text made wholly of set characters from being counted twice;
    // the result is then an empty view.
    while (end > begin && inSet(text[end - 1], chars))
        --end;
    return text.substr(begin, end - begin);
}

void trimInPlace(std::string& text, std::string_view chars)
{
    const std::string_view kept = trim(text, chars);
    // Equal sizes mean nothing was trimmed, so the string is left untouched.
    if (kept.size() == text.size())
        return;
    const std::size_t begin = static_cast<std::size_t>(kept.data() - text.data());
    // The tail is erased first, because erasing the head first would shift the bytes that begin +
    // kept.size() points at.
    text.erase(begin + kept.size());
    text.erase(0, begin);
}

std::string toLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

namespace {

// Every occurrence `find` reports, replaced in one pass (the text is left alone when there is none).
template <typename Find> void replaceEach(std::string& text, std::string_view from, std::string_view to, Find find)
{
    // With an empty needle, find would report the same position forever and this loop would never
    // end.
    if (from.empty())
        return;
    // With no occurrence, the text is returned without building a copy.
    std::size_t hit = find(text, from, 0);
    if (hit == npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (; hit != npos; hit = find(text, from, pos)) {
        out.append(text, pos, hit - pos);
        out.append(to);
        // Searching resumes after the replaced occurrence, so matches never overlap. For example,
        // "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

} // namespace

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    replaceEach(text, from, to, [](std::string_view in, std::string_view needle, std::size_t at) {
        return in.find(needle, at);
    });
}

void replaceAllNoCase(std::string& text, std::string_view from, std::string_view to)
{
    replaceEach(text, from, to, [](std::string_view in, std::string_view needle, std::size_t at) {
        return findNoCase(in, needle, at);
    });
}

void removeFirst(std::string& text, std::string_view what)
{
    const std::size_t hit = text.find(what);
    // The empty check matters because text.find("") returns 0.
    if (!what.empty() && hit != std::string::npos)
        text.erase(hit, what.size());
}

void removeChars(std::string& text, std::string_view chars)
{
    // Kept bytes are compacted in place and stay in order; out never passes the read position.
    std::size_t out = 0;
    for (const char c : text) {
        if (chars.find(c) == npos)
            text[out++] = c;
    }
    text.resize(out);
}

namespace {

constexpr unsigned bigram(char a, char b) noexcept
{
    // The pair forms a 16-bit key, with its high six bits choosing a 64-bit word and its low six
    // bits a bit in it. "ab" is 0x6162 = 24930, which is word 389, bit 34.
    return (static_cast<unsigned>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
}

} // namespace

BigramFilter::BigramFilter(std::string_view text) noexcept
{
    // Pairs are taken from the exact bytes, case included, and a text shorter than two bytes marks
    // nothing.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned pair = bigram(text[i - 1], text[i]);
        m_bits[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    }
}

// False proves the needle does not occur as exact bytes. True means only that each adjacent pair
// occurs somewhere, and a needle of zero or one byte always yields true.
bool BigramFilter::mayContain(std::string_view needle) const noexcept
{
    for (std::size_t i = 1; i < needle.size(); ++i) {
        const unsigned pair = bigram(needle[i - 1], needle[i]);
        if (!(m_bits[pair >> 6] & (std::uint64_t{1} << (pair & 63))))
            return false;
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes)
{
    std::size_t ascii = 0;
#if defined(__SSE2__)
    // Plain ASCII, the common case, sixteen bytes at a time.
    while (bytes.size() - ascii >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + ascii))) == 0)
        ascii += 16;
#endif
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80)
        ++ascii;
    // Pure ASCII is already valid UTF-8 and is copied as it is.
    if (ascii == bytes.size())
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Lead bytes C0, C1 and F5 to FF keep length 0 and are invalid. The narrowed second-byte
        // ranges reject overlong forms after E0 and F0, surrogates after ED, and code points above
        // U+10FFFF after F4.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            low = b0 == 0xE0 ? 0xA0 : 0x80;
            high = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            low = b0 == 0xF0 ? 0x90 : 0x80;
            high = b0 == 0xF4 ? 0x8F : 0xBF;
        }
        // A sequence cut off by the end of the input is invalid. For example, a trailing E2 82
        // yields two replacement characters, one for each byte.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
                valid = false;
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Each rejected byte becomes U+FFFD and only one byte is skipped, so the bytes after
            // it are read again as possible lead bytes.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

} // namespace bounce::text
