#include "bounce/RuleIndex.h"

namespace bounce {

const RuleIndex& RuleIndex::get()
{
    static const RuleIndex rules(&prebuiltRuleTables, prebuiltRuleNeedleCount);
    return rules;
}

bool firstEntry(const Hits& hits, const RuleIndex::Range& range, std::string& matched)
{
    matched.clear();
    const std::size_t hit = hits.first(range.begin, range.end);
    if (hit == range.end)
        return false;
    matched.assign(range.list[hit - range.begin]);
    return true;
}

// Phrase-list test over a text already searched; the list is one of the tables.
bool matchIn(const Hits& hits, PhraseList list, std::string& matched)
{
    return firstEntry(hits, *RuleIndex::get().range(list), matched);
}

} // namespace bounce
