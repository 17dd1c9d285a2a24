// Cutting an address out of a bounce text: a scanner over the text, the clean-up of what it cut, and the
// first recipient of a message.
#pragma once

#include "bounce/MimeReader.h"
#include "bounce/Text.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace bounce {

std::string firstToAddress(const mime::Part& message);

// Takes away the characters that wrap an address in a bounce text ("<ann@example.org>;", "'ann@...'"), at
// its ends only: inside, such a character is part of what the text names (an apostrophe in a dot-atom, the
// brackets of an address literal), or makes it no address, never another person's.
// `endAlso` goes at the end as well (the full stop of a sentence that ends with the address).
void unwrapAddress(std::string& address, std::string_view wrappers, std::string_view endAlso = {});

// A scanner over the bounce data with one position; its searches ignore letter case.
class Scanner
{
public:
    explicit Scanner(std::string_view data)
        : m_data(data)
    {}

    bool seek(std::string_view what)
    {
        const std::size_t hit = text::findNoCase(m_data, what, m_pos);
        if (hit == text::npos)
            return false;
        m_pos = hit + what.size();
        return true;
    }
    void skip(std::string_view chars)
    {
        while (m_pos < m_data.size() && chars.find(m_data[m_pos]) != text::npos)
            ++m_pos;
    }
    void advanceTo(char c)
    {
        const std::size_t hit = m_data.find(c, m_pos);
        m_pos = hit == text::npos ? m_data.size() : hit;
    }
    void step()
    {
        if (m_pos < m_data.size())
            ++m_pos;
    }
    char peek() const { return m_pos < m_data.size() ? m_data[m_pos] : '\0'; }
    void takeUntil(std::string_view stops, std::string& out)
    {
        const std::size_t end = std::min(m_data.find_first_of(stops, m_pos), m_data.size());
        out.append(m_data.substr(m_pos, end - m_pos));
        m_pos = end;
    }
    std::size_t position() const { return m_pos; }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

} // namespace bounce
