// The needles every rule looks for, gathered into one phrase index: the phrase lists, the auto-reply body
// phrases, the markers of the address rules and the single wordings.
#pragma once

#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/PhraseIndex.h"
#include "bounce/Text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bounce {

using Hits = text::PhraseIndex::Hits;

// Phrase lists are read up to this bound, whatever their length.
inline constexpr std::size_t maxPhrases = 2001;

// Single texts the rules look for in the bounce data.
struct Wording
{
    std::string_view text;
    bool anyCase;
};
inline constexpr Wording protectedByBluebottle{"protected by Bluebottle", false};
inline constexpr Wording oneTimeRequest{"one-time request to confirm", false};
inline constexpr Wording mailInBlack{"MailInBlack", false};
inline constexpr Wording backWithin{"We will get back to you within", false};
inline constexpr Wording autoResponseNote{"this is an auto response", true};
inline constexpr Wording inboxScreening{inboxScreeningHost, true};
inline constexpr Wording temporaryLocalProblem{"Temporary local problem", true};
inline constexpr Wording pleaseTryLater{"please try later", true};
inline constexpr Wording temporary451{"451 Temporary", true};
inline constexpr Wording status441{"Status: 4.4.1", true};
inline constexpr Wording senderAddressVerification{"Sender Address Verification", false};
inline constexpr const Wording* wordings[] = {&protectedByBluebottle,
                                              &oneTimeRequest,
                                              &mailInBlack,
                                              &backWithin,
                                              &autoResponseNote,
                                              &inboxScreening,
                                              &temporaryLocalProblem,
                                              &pleaseTryLater,
                                              &temporary451,
                                              &status441,
                                              &senderAddressVerification};

// The phrase tables of the rule index, written out when the component is built (RuleTablesMain.cpp), for
// prebuiltRuleNeedleCount needles.
extern const text::PhraseIndex::Tables prebuiltRuleTables;
extern const std::size_t prebuiltRuleNeedleCount;

// Every needle the rules look for in a text, in one index searched in one pass: each phrase list in any
// letter case, the auto-reply body phrases with their letter case, the brackets and markers of the address
// rules with their letter case, and the single wordings. Made once per process from the tables written out
// when the component was built, then only read.
class RuleIndex
{
public:
    // The entries of one list, numbered from `begin` in table order up to its closing empty entry.
    struct Range
    {
        std::size_t begin = 0;
        std::size_t end = 0;
        PhraseList list;
    };
    // An address rule: an optional bracket that must occur in the data (and is searched first when the
    // rule says so), then the marker the address follows.
    struct AddressRule
    {
        std::string_view context;
        std::string_view marker;
        std::size_t bracketId = text::npos;
        std::size_t markerId = 0;
    };

    static const RuleIndex& get();

    // The index from `prebuilt`, the tables written out for these needles; built here without them.
    explicit RuleIndex(const text::PhraseIndex::Tables* prebuilt, std::size_t prebuiltNeedles = 0)
        : m_index(makeIndex(prebuilt, prebuiltNeedles))
    {}
    RuleIndex(const RuleIndex&) = delete;
    RuleIndex& operator=(const RuleIndex&) = delete;

    const text::PhraseIndex::Tables& tables() const { return m_index.tables(); }
    std::size_t needleCount() const { return m_index.size(); }

    Hits scan(std::string_view text) const { return m_index.scan(text); }
    // The range of a list of the tables (or of the front of one); nullptr for a list of the caller's own.
    std::optional<Range> range(PhraseList list) const
    {
        for (const Range& known : m_lists) {
            if (known.list.data() == list.data() && list.size() <= known.list.size())
                return Range{known.begin, std::min(known.end, known.begin + list.size()), list};
        }
        return std::nullopt;
    }
    const Range& autoReplyBody() const { return m_autoReplyBody; }
    bool holds(const Hits& hits, const Wording& wording) const
    {
        std::size_t k = 0;
        while (wordings[k] != &wording)
            ++k;
        return hits.has(m_firstWording + k);
    }
    const std::vector<AddressRule>& addressRules() const { return m_addressRules; }

private:
    // The lists and rules are numbered while the needles are gathered for the index, the last member.
    text::PhraseIndex makeIndex(const text::PhraseIndex::Tables* prebuilt, std::size_t prebuiltNeedles)
    {
        std::vector<text::PhraseIndex::Needle> all = needles();
        if (prebuilt && prebuiltNeedles == all.size())
            return text::PhraseIndex(std::move(all), *prebuilt);
        return text::PhraseIndex(std::move(all));
    }

    text::PhraseIndex::Needle exact(std::string_view needle) { return {std::string(needle), false}; }

    Range add(PhraseList list, bool anyCase)
    {
        Range range{m_needles.size(), m_needles.size(), list};
        for (std::size_t i = 0; i < list.size() && i < maxPhrases && !list[i].empty(); ++i)
            m_needles.push_back({std::string(list[i]), anyCase});
        range.end = m_needles.size();
        return range;
    }

    std::vector<text::PhraseIndex::Needle> needles()
    {
        for (const PhraseList list : {PhraseList(generalBouncePhrases),
                                      PhraseList(autoReplyBodyPhrases),
                                      PhraseList(autoReplySubjectPhrases),
                                      PhraseList(challengePhrases),
                                      PhraseList(spamRejectPhrases),
                                      PhraseList(senderBlockedPhrases),
                                      PhraseList(quotaPhrases),
                                      PhraseList(unsubscribeSubjectPhrases),
                                      PhraseList(unsubscribeBodyPhrases),
                                      PhraseList(virusPhrases),
                                      PhraseList(temporaryFailurePhrases),
                                      PhraseList(noSuchUserPhrases),
                                      PhraseList(delayPhrases)})
            m_lists.push_back(add(list, true));
        m_autoReplyBody = add(autoReplyBodyPhrases, false);
        for (const std::string_view entry : bodyAddressRules) {
            if (entry.empty())
                break;
            AddressRule rule;
            rule.marker = entry;
            if (entry[0] == '[') {
                const bool searched = entry.size() > 1 && entry[1] == '[';
                const std::size_t start = searched ? 2 : 1;
                const std::size_t close = entry.find(']', start);
                if (close == std::string_view::npos) {
                    rule.marker = entry.substr(start);
                } else {
                    const std::string_view bracket = entry.substr(start, close - start);
                    rule.bracketId = m_needles.size();
                    m_needles.push_back(exact(bracket));
                    rule.marker = entry.substr(close + 1);
                    if (searched)
                        rule.context = bracket;
                }
            }
            rule.markerId = m_needles.size();
            m_needles.push_back(exact(rule.marker));
            m_addressRules.push_back(rule);
        }
        m_firstWording = m_needles.size();
        for (const Wording* wording : wordings)
            m_needles.push_back({std::string(wording->text), wording->anyCase});
        return std::move(m_needles);
    }

    std::vector<text::PhraseIndex::Needle> m_needles; // only while building
    std::vector<Range> m_lists;
    Range m_autoReplyBody;
    std::vector<AddressRule> m_addressRules;
    std::size_t m_firstWording = 0;
    text::PhraseIndex m_index;
};

// The first entry of the range, in table order, that the text holds.
bool firstEntry(const Hits& hits, const RuleIndex::Range& range, std::string& matched);
// Phrase-list test over a text already searched; the list is one of the tables.
bool matchIn(const Hits& hits, PhraseList list, std::string& matched);

// Logs the tag of the rule that decides and returns its bounce type.
inline int decide(BounceLog& log, std::string_view tag, int type)
{
    log.info(tag);
    return type;
}

} // namespace bounce
