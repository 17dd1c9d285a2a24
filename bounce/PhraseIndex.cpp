#include "bounce/PhraseIndex.h"

#include "bounce/Text.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace bounce::text {
std::size_t PhraseIndex::Hits::first(std::size_t begin, std::size_t end) const noexcept
{
    std::size_t id = begin;
    while (id < end) {
        const std::uint64_t word = m_bits[id >> 6] >> (id & 63);
        if (word != 0) {
            const std::size_t hit = id + static_cast<std::size_t>(std::countr_zero(word));
            return hit < end ? hit : end;
        }
        id = (id | 63) + 1;
    }
    return end;
}

// The trie of the folded needles with its children in sibling lists: small while it is built, so
// the full transition table is allocated once, at its final size, and each cell written once.
// Fresh memory is dear (every new page is a fault), and a table grown row by row is copied and
// zeroed over and over.
struct PhraseIndex::Trie
{
    static constexpr std::uint32_t none = UINT32_MAX;

    std::vector<std::uint32_t> firstChild{none};
    std::vector<std::uint32_t> nextSibling{none};
    std::vector<std::uint8_t> label{0}; // the column of the edge into the state
    std::vector<std::vector<std::uint32_t>> ends{{}}; // needles ending at the state
    std::vector<std::uint32_t> fallback{0};
    std::vector<std::uint32_t> depth{0}; // bytes from the root
    std::vector<std::uint32_t> order; // breadth first, the root left out

    std::size_t states() const noexcept { return firstChild.size(); }

    std::uint32_t child(std::uint32_t state, std::uint8_t column) const noexcept
    {
        for (std::uint32_t c = firstChild[state]; c != none; c = nextSibling[c]) {
            if (label[c] == column)
                return c;
        }
        return none;
    }

    std::uint32_t addChild(std::uint32_t state, std::uint8_t column)
    {
        const auto added = static_cast<std::uint32_t>(states());
        firstChild.push_back(none);
        nextSibling.push_back(firstChild[state]);
        label.push_back(column);
        ends.emplace_back();
        fallback.push_back(0);
        depth.push_back(depth[state] + 1);
        firstChild[state] = added;
        return added;
    }

    // The state reached from `state` by `column` in the completed automaton.
    std::uint32_t step(std::uint32_t state, std::uint8_t column) const noexcept
    {
        for (;;) {
            if (const std::uint32_t next = child(state, column); next != none)
                return next;
            if (state == 0)
                return 0;
            state = fallback[state];
        }
    }
};

PhraseIndex::PhraseIndex(std::vector<Needle> needles)
    : m_needles(std::move(needles))
{
    assignColumns();
    Trie trie;
    addNeedles(trie);
    linkFallbacks(trie);
    buildTable(trie);
    m_tables.byteColumns = m_class;
    m_tables.columns = m_columns;
    m_tables.next = m_next;
    m_tables.depth = m_depth;
    m_tables.firstEndingRow = m_firstEndingRow;
    m_tables.endsFrom = m_endsFrom;
    m_tables.ends = m_ends;
    m_tables.empty = m_empty;
}

PhraseIndex::PhraseIndex(std::vector<Needle> needles, const Tables& prebuilt)
    : m_needles(std::move(needles))
    , m_tables(prebuilt)
{}

void PhraseIndex::assignColumns()
{
    // Columns: one for each byte that occurs in a folded needle, column 0 for all other bytes.
    std::uint8_t column[256] = {};
    for (const Needle& needle : m_needles) {
        for (const char c : needle.text) {
            const auto folded = static_cast<unsigned char>(lower(c));
            if (column[folded] == 0) {
                if (m_columns == 256)
                    throw std::length_error("phrase index: too many distinct bytes");
                column[folded] = static_cast<std::uint8_t>(m_columns++);
            }
        }
    }
    for (unsigned b = 0; b < 256; ++b)
        m_class[b] = column[static_cast<unsigned char>(lower(static_cast<char>(b)))];
}

void PhraseIndex::addNeedles(Trie& trie)
{
    for (std::size_t id = 0; id < m_needles.size(); ++id) {
        const std::string& text = m_needles[id].text;
        if (text.empty()) {
            m_empty.push_back(static_cast<std::uint32_t>(id));
            continue;
        }
        std::uint32_t state = 0;
        for (const char c : text) {
            const std::uint8_t column = m_class[static_cast<unsigned char>(c)];
            std::uint32_t next = trie.child(state, column);
            if (next == Trie::none) {
                if ((trie.states() + 1) * m_columns > UINT32_MAX)
                    throw std::length_error("phrase index: too many states");
                next = trie.addChild(state, column);
            }
            state = next;
        }
        trie.ends[state].push_back(static_cast<std::uint32_t>(id));
    }
}

void PhraseIndex::linkFallbacks(Trie& trie)
{
    // Breadth first: each state falls back to the longest proper suffix that is also in the trie, and takes
    // over the needle ends of that state. Children are visited by column, as the table's columns run.
    const std::size_t states = trie.states();
    trie.order.reserve(states);
    std::vector<std::uint32_t> children;
    const auto visitChildren = [&](std::uint32_t state) {
        children.clear();
        for (std::uint32_t c = trie.firstChild[state]; c != Trie::none; c = trie.nextSibling[c])
            children.push_back(c);
        std::sort(children.begin(), children.end(), [&trie](std::uint32_t a, std::uint32_t b) {
            return trie.label[a] < trie.label[b];
        });
        for (const std::uint32_t next : children) {
            trie.fallback[next] = state == 0 ? 0 : trie.step(trie.fallback[state], trie.label[next]);
            trie.order.push_back(next);
        }
    };
    visitChildren(0);
    for (std::size_t k = 0; k < trie.order.size(); ++k) {
        const std::uint32_t state = trie.order[k];
        const std::vector<std::uint32_t>& inherited = trie.ends[trie.fallback[state]];
        trie.ends[state].insert(trie.ends[state].end(), inherited.begin(), inherited.end());
        visitChildren(state);
    }
}

void PhraseIndex::buildTable(const Trie& trie)
{
    // Renumbered so that the states where needles end come last: one comparison per byte tells them apart.
    const std::size_t states = trie.states();
    const std::size_t columns = m_columns;
    std::vector<std::uint32_t> renumbered(states);
    std::uint32_t count = 0;
    for (const bool ending : {false, true}) {
        for (std::size_t state = 0; state < states; ++state) {
            if (trie.ends[state].empty() != ending)
                renumbered[state] = count++;
        }
    }
    m_endsFrom.reserve(states + 1);
    for (std::size_t state = 0; state < states; ++state) {
        if (trie.ends[state].empty())
            continue;
        m_endsFrom.push_back(static_cast<std::uint32_t>(m_ends.size()));
        m_ends.insert(m_ends.end(), trie.ends[state].begin(), trie.ends[state].end());
    }
    m_endsFrom.push_back(static_cast<std::uint32_t>(m_ends.size()));
    m_firstEndingRow = static_cast<std::uint32_t>((states - (m_endsFrom.size() - 1)) * columns);

    // Each row is the state's own children over its fallback's row, which breadth first order has filled
    // already (the fallback is nearer the root).
    m_depth.resize(states);
    for (std::size_t state = 0; state < states; ++state)
        m_depth[renumbered[state]] = trie.depth[state];

    m_next.assign(states * columns, 0);
    const auto fillRow = [&](std::uint32_t state) {
        std::uint32_t* row = m_next.data() + std::size_t(renumbered[state]) * columns;
        if (state != 0) {
            const std::uint32_t* back = m_next.data() + std::size_t(renumbered[trie.fallback[state]]) * columns;
            std::copy(back, back + columns, row);
        }
        for (std::uint32_t c = trie.firstChild[state]; c != Trie::none; c = trie.nextSibling[c])
            row[trie.label[c]] = static_cast<std::uint32_t>(std::size_t(renumbered[c]) * columns);
    };
    fillRow(0);
    for (const std::uint32_t state : trie.order)
        fillRow(state);
}

PhraseIndex::Hits PhraseIndex::scan(std::string_view text) const
{
    Hits hits;
    hits.m_bits.assign((m_needles.size() + 63) / 64, 0);
    for (const std::uint32_t id : m_tables.empty)
        hits.m_bits[id >> 6] |= std::uint64_t{1} << (id & 63);

    // Each byte's step waits for the one before; a long text is read as several stretches side by side, so that
    // as many such chains run at once. Each stretch starts at the root: from there the automaton finds every
    // occurrence that begins inside the stretch. One that begins inside and ends after it is found by reading
    // on past the end of the stretch, for only as long as the automaton's state reaches back inside it.
    constexpr std::size_t lanes = 6;
    const std::size_t size = text.size();
    if (size < lanes * 64) {
        run(hits, text, 0, 0, size);
        return hits;
    }
    const std::size_t stretch = size / lanes;
    std::size_t row[lanes] = {};
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint32_t* const next = m_tables.next.data();
    const std::uint8_t* const column = m_tables.byteColumns.data();
    const std::size_t firstEnding = m_tables.firstEndingRow;
    const std::uint32_t* const depth = m_tables.depth.data();
    const std::size_t columns = m_tables.columns;
    for (std::size_t i = 0; i < stretch; ++i) {
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t at = k * stretch + i;
            row[k] = next[row[k] + column[bytes[at]]];
            if (row[k] >= firstEnding) [[unlikely]]
                record(hits, static_cast<std::uint32_t>(row[k]), text, at + 1);
        }
    }
    run(hits, text, row[lanes - 1], lanes * stretch, size);
    for (std::size_t k = 0; k + 1 < lanes; ++k) {
        const std::size_t stop = (k + 1) * stretch;
        std::size_t state = row[k];
        for (std::size_t at = stop; at < size && depth[state / columns] > at - stop; ++at) {
            state = next[state + column[bytes[at]]];
            if (state >= firstEnding)
                record(hits, static_cast<std::uint32_t>(state), text, at + 1);
        }
    }
    return hits;
}

void PhraseIndex::run(Hits& hits, std::string_view text, std::size_t row, std::size_t from, std::size_t to) const
{
    // The loop keeps to a few registers; the rare states where needles end are handled out of line.
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + to;
    const std::uint32_t* const next = m_tables.next.data();
    const std::uint8_t* const column = m_tables.byteColumns.data();
    const std::size_t firstEnding = m_tables.firstEndingRow;
    for (const unsigned char* at = begin + from; at != end;) {
        row = next[row + column[*at++]];
        if (row >= firstEnding) [[unlikely]]
            record(hits, static_cast<std::uint32_t>(row), text, static_cast<std::size_t>(at - begin));
    }
}

void PhraseIndex::record(Hits& hits, std::uint32_t row, std::string_view text, std::size_t stop) const noexcept
{
    const std::size_t ending = (row - m_tables.firstEndingRow) / m_tables.columns;
    for (std::uint32_t k = m_tables.endsFrom[ending]; k < m_tables.endsFrom[ending + 1]; ++k) {
        const std::uint32_t id = m_tables.ends[k];
        std::uint64_t& word = hits.m_bits[id >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        if (word & bit)
            continue;
        const Needle& needle = m_needles[id];
        if (!needle.anyCase && text.compare(stop - needle.text.size(), needle.text.size(), needle.text) != 0)
            continue;
        word |= bit;
    }
}

} // namespace bounce::text
