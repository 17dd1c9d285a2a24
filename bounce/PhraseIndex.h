// Finds which of a fixed set of needles occur in a text, all of them in one pass over the text: an
// Aho-Corasick automaton over the ASCII-folded bytes, turned into a full transition table. Needles that must
// match with their letter case are checked byte for byte where the folded form was found. Built once, then
// only read, so one index serves every thread. The tables of a fixed set can be written out when the program
// is built and read from there (a fresh table costs a page fault every few kilobytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bounce::text {

class PhraseIndex
{
public:
    struct Needle
    {
        std::string text;
        bool anyCase = true; // false: the letter case must match too
    };

    // The needles found in one text, by their number in the index.
    class Hits
    {
    public:
        bool has(std::size_t id) const noexcept { return (m_bits[id >> 6] >> (id & 63)) & 1U; }
        // The lowest number in [begin, end) that was found; `end` when none was.
        std::size_t first(std::size_t begin, std::size_t end) const noexcept;

    private:
        friend class PhraseIndex;
        std::vector<std::uint64_t> m_bits;
    };

    // What the automaton is made of, as built or as written out when the program was built.
    struct Tables
    {
        std::span<const std::uint8_t> byteColumns; // 256: byte -> column (0: a byte no needle holds)
        std::size_t columns = 1;
        // Row offset of the next state for each state (row) and column. The states where needles end come
        // last, from firstEndingRow on; the needles ending at the k-th of them are ends[endsFrom[k]] up to
        // ends[endsFrom[k + 1]].
        std::span<const std::uint32_t> next;
        std::span<const std::uint32_t> depth; // bytes from the root to each state, by state number
        std::uint32_t firstEndingRow = 0;
        std::span<const std::uint32_t> endsFrom;
        std::span<const std::uint32_t> ends;
        std::span<const std::uint32_t> empty; // needles found in every text
    };

    explicit PhraseIndex(std::vector<Needle> needles);
    // The index of `needles` from tables built for exactly these needles.
    PhraseIndex(std::vector<Needle> needles, const Tables& prebuilt);
    // The tables point into the index itself.
    PhraseIndex(const PhraseIndex&) = delete;
    PhraseIndex& operator=(const PhraseIndex&) = delete;

    std::size_t size() const noexcept { return m_needles.size(); }
    const Tables& tables() const noexcept { return m_tables; }
    Hits scan(std::string_view text) const;

private:
    struct Trie;

    // The steps of the constructor.
    void assignColumns();
    void addNeedles(Trie& trie);
    void linkFallbacks(Trie& trie);
    void buildTable(const Trie& trie);
    // Runs the automaton from the state of `row` over text[from, to), marking what it finds.
    void run(Hits& hits, std::string_view text, std::size_t row, std::size_t from, std::size_t to) const;
    // Marks the needles that end at the state of `row`, the text having been read up to `stop`.
    [[gnu::noinline]] void
    record(Hits& hits, std::uint32_t row, std::string_view text, std::size_t stop) const noexcept;

    std::vector<Needle> m_needles;
    Tables m_tables;
    // The tables of an index built here; empty when they were written out.
    std::vector<std::uint32_t> m_empty;
    std::uint8_t m_class[256] = {};
    std::size_t m_columns = 1;
    std::vector<std::uint32_t> m_next;
    std::vector<std::uint32_t> m_depth;
    std::uint32_t m_firstEndingRow = 0;
    std::vector<std::uint32_t> m_endsFrom;
    std::vector<std::uint32_t> m_ends;
};

} // namespace bounce::text
