#include "bounce/BounceCheck.h"

#include "bounce/BounceTables.h"
#include "bounce/PhraseIndex.h"
#include "bounce/Text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace bounce {
namespace {

using text::beginsWith;
using text::contains;
using text::containsNoCase;
using text::equalsNoCase;
using Hits = text::PhraseIndex::Hits;

// Subject patterns and phrase lists are read up to these bounds, whatever their length.
constexpr std::size_t maxSubjectPatterns = 1201;
constexpr std::size_t maxPhrases = 2001;

// Which entries of a pattern table hold a '*' (matched as patterns; the others as beginnings).
template <std::size_t N> constexpr std::array<bool, N> starFlags(const std::string_view (&table)[N])
{
    std::array<bool, N> flags{};
    for (std::size_t i = 0; i < N; ++i)
        flags[i] = table[i].find('*') != std::string_view::npos;
    return flags;
}
constexpr auto subjectPatternHasStar = starFlags(subjectPatterns);
constexpr auto fromPatternHasStar = starFlags(fromPatterns);

// The first letter of each subject pattern in small letters, or -1 for a pattern that begins with '*': a
// subject that begins otherwise cannot match, so most patterns are passed over on one byte.
template <std::size_t N> constexpr std::array<int, N> leadBytes(const std::string_view (&table)[N])
{
    std::array<int, N> leads{};
    for (std::size_t i = 0; i < N; ++i)
        leads[i] = table[i].empty() || table[i][0] == '*' ? -1 : static_cast<unsigned char>(text::lower(table[i][0]));
    return leads;
}
constexpr auto subjectPatternLead = leadBytes(subjectPatterns);

// For each first byte of a subject (in small letters; 256 for an empty subject), the patterns that can match
// it, in table order: those that begin with that letter and those that begin with '*'.
class SubjectPatternsByLead
{
public:
    static const std::vector<std::uint16_t>& candidates(int lead)
    {
        static const SubjectPatternsByLead table;
        return table.m_byLead[lead < 0 ? 256 : static_cast<std::size_t>(lead)];
    }

private:
    SubjectPatternsByLead()
    {
        for (std::size_t i = 0; i < std::size(subjectPatterns) && i < maxSubjectPatterns; ++i) {
            if (subjectPatterns[i].empty())
                break;
            for (int lead = 0; lead <= 256; ++lead) {
                const int wanted = lead == 256 ? -2 : lead;
                if (subjectPatternLead[i] < 0 || subjectPatternLead[i] == wanted)
                    m_byLead[static_cast<std::size_t>(lead)].push_back(static_cast<std::uint16_t>(i));
            }
        }
    }

    std::array<std::vector<std::uint16_t>, 257> m_byLead;
};
static_assert(maxSubjectPatterns <= 65536);

std::string fromRuleSet(std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    std::string out(a);
    out.append(b);
    out.append(c);
    return out;
}

std::string cleanSubject(std::string_view value)
{
    std::string subject(value);
    text::removeFirst(subject, "SPAM-LOW:");
    text::removeFirst(subject, "SPAM >");
    text::trimInPlace(subject);
    return subject;
}

std::string firstToAddress(const mime::Part& message)
{
    return mime::parseMailbox(message.header("To")).address;
}

// The first "message/rfc822" part below the message, parsed as a message of its own.
const mime::Part* findAttachedMessage(const mime::Part& part)
{
    for (const mime::Part& sub : part.parts()) {
        if (equalsNoCase(sub.contentType(), "message/rfc822"))
            return &sub;
        if (const mime::Part* hit = findAttachedMessage(sub))
            return hit;
    }
    return nullptr;
}

const mime::Part* findReportPart(const mime::Part& message)
{
    const mime::Part* part = message.findContentType("message/delivery-status");
    return part ? part : message.findContentType("message/disposition-notification");
}

// The first word of a report field's value ("delivered (to mailbox)" -> "delivered").
std::string_view fieldWord(std::string_view value)
{
    value = text::trim(value);
    return value.substr(0, value.find_first_of(" \t(;"));
}

ReportBlock::Outcome recipientOutcome(const mime::HeaderBlock& block)
{
    const std::string_view action = fieldWord(block.value("Action"));
    const std::string_view status = fieldWord(block.value("Status"));
    if (equalsNoCase(action, "failed") || beginsWith(status, "5"))
        return ReportBlock::Outcome::Failed;
    if (equalsNoCase(action, "delayed") || beginsWith(status, "4"))
        return ReportBlock::Outcome::Other;
    const bool arrived =
        equalsNoCase(action, "delivered") || equalsNoCase(action, "relayed") || equalsNoCase(action, "expanded");
    return arrived || beginsWith(status, "2.") ? ReportBlock::Outcome::Succeeded : ReportBlock::Outcome::Other;
}

// "rfc822; ann@example.org" -> "ann@example.org".
std::string recipientAddress(const mime::HeaderBlock& block)
{
    std::string_view value = block.value("Original-Recipient");
    if (value.empty())
        value = block.value("Final-Recipient");
    if (const std::size_t semicolon = value.find(';'); semicolon != std::string_view::npos)
        value.remove_prefix(semicolon + 1);
    value = text::trim(text::trim(value), "<>");
    return std::string(value);
}

std::vector<ReportBlock> readReportBlocks(std::string_view report)
{
    std::vector<ReportBlock> blocks;
    std::size_t pos = 0;
    while (pos < report.size()) {
        if (report[pos] == '\r' || report[pos] == '\n') {
            ++pos;
            continue;
        }
        std::size_t used = 0;
        const mime::HeaderBlock block = mime::HeaderBlock::parse(report.substr(pos), &used);
        if (used == 0) {
            // A line that is no field: step over it.
            const std::size_t eol = report.find('\n', pos);
            pos = eol == std::string_view::npos ? report.size() : eol + 1;
            continue;
        }
        ReportBlock entry;
        entry.begin = pos;
        entry.end = pos + used;
        entry.recipient = block.hasAny("Final-Recipient") || block.hasAny("Action") || block.hasAny("Status");
        if (entry.recipient) {
            entry.outcome = recipientOutcome(block);
            entry.address = recipientAddress(block);
        }
        blocks.push_back(entry);
        pos += used;
    }
    return blocks;
}

// The recipient a report on several recipients is about: the first that failed, else the first that
// did not arrive; nullptr when every one arrived.
const ReportBlock* recipientToReport(const std::vector<ReportBlock>& blocks)
{
    const ReportBlock* notArrived = nullptr;
    for (const ReportBlock& block : blocks) {
        if (!block.recipient)
            continue;
        if (block.outcome == ReportBlock::Outcome::Failed)
            return &block;
        if (block.outcome == ReportBlock::Outcome::Other && !notArrived)
            notArrived = &block;
    }
    return notArrived;
}

// That recipient when it is not the first one, so the report must be read in another order.
const ReportBlock* laterRecipientToReport(const std::vector<ReportBlock>& blocks)
{
    const ReportBlock* chosen = recipientToReport(blocks);
    const auto first = std::find_if(blocks.begin(), blocks.end(), [](const ReportBlock& b) { return b.recipient; });
    return first != blocks.end() && chosen != &*first ? chosen : nullptr;
}

// The fields of the delivery report, the per-message and per-recipient blocks read as one block; read once
// for all the fields asked for. Each field asked for of a missing or empty report logs what is lacking.
class ReportFields
{
public:
    template <typename BlocksOf>
    ReportFields(const mime::Part& message, BlocksOf&& blocksOf)
        : m_part(findReportPart(message))
    {
        const std::string_view leaf = m_part ? m_part->firstTextLeaf() : std::string_view();
        if (leaf.empty())
            return;
        std::string& block = m_block;
        block.assign(leaf);
        // The fields of the recipient the report is about come first: a report on several recipients
        // may begin with one that was delivered.
        const std::vector<ReportBlock>& blocks = blocksOf(leaf);
        if (const ReportBlock* chosen = laterRecipientToReport(blocks)) {
            block.clear();
            const auto append = [&](const ReportBlock& entry) {
                block.append(leaf.substr(entry.begin, entry.end - entry.begin));
                if (!block.ends_with('\n'))
                    block.append("\r\n");
            };
            for (const ReportBlock& entry : blocks) {
                if (!entry.recipient)
                    append(entry);
            }
            append(*chosen);
            for (const ReportBlock& entry : blocks) {
                if (entry.recipient && &entry != chosen)
                    append(entry);
            }
        }
        text::replaceAll(block, "\r\n\r\n", "\r\n");
        // Reports written with bare LF line ends join the same way.
        text::replaceAll(block, "\n\n", "\n");
        // A part that begins with a blank line would otherwise end its block before the first field.
        block.erase(0, std::min(block.size(), block.find_first_not_of("\r\n")));
        m_fields = mime::HeaderBlock::parse(block);
        m_read = true;
    }

    std::string value(std::string_view name, BounceLog& log) const
    {
        if (!m_part) {
            log.error("No message/delivery-status MIME part found (1)");
            return {};
        }
        if (!m_read) {
            log.error("Delivery-status information is empty");
            return {};
        }
        return std::string(m_fields.value(name));
    }

private:
    const mime::Part* m_part;
    std::string m_block; // the fields point into it
    mime::HeaderBlock m_fields;
    bool m_read = false;
};

// True when the delivery report names recipients and every one of them arrived: such a report tells
// of mail that arrived.
bool noRecipientFailed(const std::vector<ReportBlock>& blocks)
{
    bool anyRecipient = false;
    for (const ReportBlock& block : blocks) {
        if (!block.recipient)
            continue;
        if (block.outcome != ReportBlock::Outcome::Succeeded)
            return false;
        anyRecipient = true;
    }
    return anyRecipient;
}

// A report on several recipients names the one that failed, never one that was delayed or arrived while
// another failed: the rules that read addresses from the text take the first they meet, which may be a
// delayed or delivered one listed before it.
void nameTheRecipientThatFailed(const std::vector<ReportBlock>& blocks, std::string& address)
{
    if (address.empty())
        return;
    const ReportBlock* chosen = recipientToReport(blocks);
    if (!chosen || chosen->address.empty())
        return;
    for (const ReportBlock& block : blocks) {
        if (block.recipient && block.outcome != ReportBlock::Outcome::Failed && &block != chosen &&
            equalsNoCase(block.address, address)) {
            address = chosen->address;
            return;
        }
    }
}

std::string reportText(const mime::Part& message, BounceLog& log)
{
    const mime::Part* part = findReportPart(message);
    if (!part) {
        log.error("No message/delivery-status MIME part found (3)");
        return {};
    }
    const std::string_view leaf = part->firstTextLeaf();
    if (leaf.empty())
        log.error("Delivery-status information is empty");
    return std::string(leaf);
}

bool isNotFinalAction(std::string_view action)
{
    return equalsNoCase(action, "delayed") || equalsNoCase(action, "relayed") || equalsNoCase(action, "delivered");
}

// Takes away the characters that wrap an address in a bounce text ("<ann@example.org>;", "'ann@...'"), at
// its ends only: inside, such a character is part of what the text names (an apostrophe in a dot-atom, the
// brackets of an address literal), or makes it no address, never another person's.
// `endAlso` goes at the end as well (the full stop of a sentence that ends with the address).
void unwrapAddress(std::string& address, std::string_view wrappers, std::string_view endAlso = {})
{
    const std::size_t begin = address.find_first_not_of(wrappers);
    if (begin == std::string::npos) {
        address.clear();
        return;
    }
    const std::string endWrappers = std::string(wrappers) + std::string(endAlso);
    std::size_t end = address.find_last_not_of(endWrappers) + 1;
    const std::size_t at = address.find('@', begin);
    if (at != std::string::npos && at + 1 < end && address[at + 1] == '[' && end < address.size() &&
        address[end] == ']')
        ++end;
    address = address.substr(begin, end - begin);
}

int decide(BounceLog& log, std::string_view tag, int type)
{
    log.info(tag);
    return type;
}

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

// Single texts the rules look for in the bounce data.
struct Wording
{
    std::string_view text;
    bool anyCase;
};
constexpr Wording protectedByBluebottle{"protected by Bluebottle", false};
constexpr Wording oneTimeRequest{"one-time request to confirm", false};
constexpr Wording mailInBlack{"MailInBlack", false};
constexpr Wording backWithin{"We will get back to you within", false};
constexpr Wording autoResponseNote{"this is an auto response", true};
constexpr Wording inboxScreening{inboxScreeningHost, true};
constexpr Wording temporaryLocalProblem{"Temporary local problem", true};
constexpr Wording pleaseTryLater{"please try later", true};
constexpr Wording temporary451{"451 Temporary", true};
constexpr Wording status441{"Status: 4.4.1", true};
constexpr Wording senderAddressVerification{"Sender Address Verification", false};
constexpr const Wording* wordings[] = {&protectedByBluebottle,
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

// Every needle the rules look for in a text, in one index searched in one pass: each phrase list in any
// letter case, the auto-reply body phrases with their letter case, the brackets and markers of the address
// rules with their letter case, and the single wordings. Built once per process, then only read.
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

    static const RuleIndex& get()
    {
        static const RuleIndex rules;
        return rules;
    }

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
    RuleIndex()
        : m_index(needles())
    {}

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

constexpr std::array<std::string_view, 15> typeDescriptions = {
    "Not a bounce.",
    "Hard bounce",
    "Soft bounce",
    "General bounce, email address not available",
    "General bounce, email address is available",
    "Sender blocked",
    "Auto-reply or out-of-office",
    "Transient status message",
    "Subscribe request",
    "Unsubscribe request",
    "Virus notification",
    "Suspected bounce.",
    "Challenge/response",
    "Address change notification",
    "DSN relay success notification",
};

} // namespace

std::string_view GetBounceTypeDescrip(int type) noexcept
{
    if (type < 0 || type >= static_cast<int>(typeDescriptions.size()))
        return "Undefined";
    return typeDescriptions[static_cast<std::size_t>(type)];
}

const BounceCheck::Sender& BounceCheck::readSender(const mime::Part& message)
{
    const std::string_view fromValue = message.header("From");
    if (!m_sender || m_senderFrom != fromValue) {
        m_sender.reset();
        m_senderFrom.assign(fromValue);
        const mime::Mailbox from = mime::parseMailbox(fromValue);
        Sender sender{from.address, from.name, from.name};
        if (containsNoCase(from.name, "?Q?") || containsNoCase(from.name, "?B?"))
            sender.name = mime::decodeEncodedWords(from.name);
        m_sender = std::move(sender);
    }
    return *m_sender;
}

const text::PhraseIndex::Hits& BounceCheck::bounceDataHits(std::string_view data)
{
    if (!m_dataHits || m_scannedData != data) {
        m_dataHits.reset();
        m_scannedData.assign(data);
        m_dataHits = RuleIndex::get().scan(data);
    }
    return *m_dataHits;
}

bool BounceCheck::MatchPhraseList(std::string_view text, PhraseList list, std::string& matched)
{
    const RuleIndex& rules = RuleIndex::get();
    if (const std::optional<RuleIndex::Range> range = rules.range(list))
        return firstEntry(rules.scan(text), *range, matched);
    // A list of the caller's own gets an index of its own.
    std::vector<text::PhraseIndex::Needle> needles;
    for (std::size_t i = 0; i < list.size() && i < maxPhrases && !list[i].empty(); ++i)
        needles.push_back({std::string(list[i]), true});
    const RuleIndex::Range all{0, needles.size(), list};
    return firstEntry(text::PhraseIndex(std::move(needles)).scan(text), all, matched);
}

bool BounceCheck::CheckingForAutoReply(const mime::Part& message, std::string_view data, BounceLog& log)
{
    return checkAutoReply(message, data, nullptr, log);
}

bool BounceCheck::checkAutoReply(const mime::Part& message, std::string_view data, const Hits* dataHits, BounceLog& log)
{
    LogContext context(log, "CheckingForAutoReply");
    const RuleIndex& rules = RuleIndex::get();
    std::optional<Hits> ownHits;
    if (!dataHits)
        dataHits = &ownHits.emplace(rules.scan(data));
    const RuleIndex::Range& bodyPhrases = rules.autoReplyBody();
    if (dataHits->first(bodyPhrases.begin, bodyPhrases.end) != bodyPhrases.end) {
        log.info("Found auto-reply indicator in body.");
        return true;
    }
    const Sender& sender = readSender(message);
    if (sender.address == autoResponseAddressA || sender.address == autoResponseAddressB ||
        containsNoCase(sender.address, "listserv@")) {
        log.info("Found auto-reply indicator (1)");
        return true;
    }
    if (containsNoCase(sender.name, "auto response")) {
        log.info("Found auto-reply indicator (2)");
        return true;
    }
    const std::string_view subject = text::trim(message.header("Subject"));
    if (containsNoCase(subject, "Auto reply")) {
        log.info("Found auto-reply indicator (3)");
        return true;
    }
    if (containsNoCase(sender.address, "postmaster") && containsNoCase(subject, "Email changed")) {
        log.info("Found auto-reply indicator (4)");
        return true;
    }
    std::string matched;
    if (MatchPhraseList(subject, autoReplySubjectPhrases, matched)) {
        log.info("Found auto-reply indicator in subject.");
        return true;
    }
    log.info("No auto-reply indicators found.");
    return false;
}

const std::vector<ReportBlock>& BounceCheck::reportBlocks(std::string_view report)
{
    if (!m_reportBlocks || m_reportBlocks->first.data() != report.data() ||
        m_reportBlocks->first.size() != report.size())
        m_reportBlocks.emplace(report, readReportBlocks(report));
    return m_reportBlocks->second;
}

const std::vector<ReportBlock>& BounceCheck::deliveryReportBlocks(const mime::Part& message)
{
    static const std::vector<ReportBlock> none;
    const mime::Part* part = message.findContentType("message/delivery-status");
    return part ? reportBlocks(part->firstTextLeaf()) : none;
}

bool BounceCheck::GetReportInfo(const mime::Part& message,
                                BounceLog& log,
                                std::string& address,
                                std::string& data,
                                std::string& action,
                                std::string& disposition)
{
    LogContext context(log, "GetReportInfo");
    const ReportFields report(
        message, [this](std::string_view leaf) -> const std::vector<ReportBlock>& { return reportBlocks(leaf); });
    disposition = report.value("Disposition", log);
    action = report.value("Action", log);
    std::string recipient = report.value("Original-recipient", log);
    if (!recipient.empty()) {
        log.value("OriginalRecipient", recipient);
    } else {
        recipient = report.value("Final-Recipient", log);
        log.value("FinalRecipient", recipient);
    }
    text::removeFirst(recipient, "RFC822;");
    text::removeFirst(recipient, "rfc822;");
    text::removeFirst(recipient, "LOCAL;");
    text::removeFirst(recipient, "local;");
    text::trimInPlace(recipient);
    address = std::move(recipient);
    if (contains(address, "vFileStorage"))
        address.clear();
    data = reportText(message, log);
    return true;
}

void BounceCheck::GetBounceText(const mime::Part& message, std::string& data)
{
    const mime::Part& part = message.parts().empty() ? message : message.parts().front();
    if (!part.body().empty())
        data = part.body();
}

// What the header rules share while one message goes down the cascade.
struct BounceCheck::HeaderScan
{
    const mime::Part& message;
    std::string& address;
    std::string& data;
    BounceLog& log;
    bool firstIsReport = false;
    std::string action{};
    std::string disposition{};
    std::string subject{};
    const Sender* sender = nullptr;
    bool backWithinWording = false; // read with the challenge wording, from the same needles
    bool reportFlag = false;
    std::string savedData{}; // the bounce text before the report's replaced it
};

// A report inside a wrapper of the AVG mail scanner.
std::optional<int> BounceCheck::wrappedReportRule(HeaderScan& scan)
{
    const mime::Part& message = scan.message;
    BounceLog& log = scan.log;
    if (!equalsNoCase(message.contentType(), "multipart/mixed"))
        return std::nullopt;
    const std::string_view contentType = message.header("content-type");
    log.value("contentType", contentType);
    if (!contains(contentType, "AVGMAIL") || !scan.firstIsReport)
        return std::nullopt;
    scan.data.clear();
    log.info("Getting multipart/report info (1)");
    log.info("Filling bounceData with multipart/report data.");
    GetReportInfo(message, log, scan.address, scan.data, scan.action, scan.disposition);
    log.value("reportAction", scan.action);
    log.value("reportDisposition", scan.disposition);
    if (noRecipientFailed(deliveryReportBlocks(message)))
        return decide(log, "Bounce type 14.4a", 14);
    if (isNotFinalAction(scan.action))
        return decide(log, "Bounce type 7.5", 7);
    if (text::endsWith(scan.disposition, "displayed"))
        return decide(log, "Bounce type 14.3a", 14);
    return decide(log, "Bounce type 1.12", 1);
}

std::optional<int> BounceCheck::autoReplyFieldRule(HeaderScan& scan)
{
    for (const mime::HeaderField& field : scan.message.headers().fields()) {
        if (equalsNoCase(field.name, "X-Autoreply") && equalsNoCase(field.value, "yes")) {
            scan.address = scan.sender->address;
            return decide(scan.log, "Bounce type 6.15", 6);
        }
    }
    return std::nullopt;
}

// The large provider's mailer daemon ends its bounce with the local part of the recipient.
std::optional<int> BounceCheck::providerDaemonRule(HeaderScan& scan)
{
    BounceLog& log = scan.log;
    const std::string& data = scan.data;
    if (!equalsNoCase(scan.sender->address, fromRuleSet("MAILER-DAEMON@", providerDomainValue)))
        return std::nullopt;
    const std::size_t colon = data.rfind(':');
    if (colon == std::string::npos) {
        log.info("No colon found.");
        log.value("bounceData", data);
        return std::nullopt;
    }
    const std::string_view sb = text::trim(std::string_view(data).substr(colon + 1));
    if (sb.find(' ') != std::string_view::npos || sb.find('\n') != std::string_view::npos || sb.size() >= 50) {
        log.info("No email address found in AOL bounce.");
        log.value("sb", sb);
        return std::nullopt;
    }
    scan.address = fromRuleSet(sb, "@", providerDomainValue);
    std::string matched;
    if (matchIn(bounceDataHits(data), senderBlockedPhrases, matched))
        return decide(log, "Bounce type 5.AOL", 5);
    return decide(log, "Bounce type 1.AOL", 1);
}

std::optional<int> BounceCheck::challengeSenderRule(HeaderScan& scan)
{
    const std::string_view challengeLabel = senderChallengeDomain.substr(0, senderChallengeDomain.find('.'));
    if (!containsNoCase(scan.sender->address, fromRuleSet("@", challengeLabel)))
        return std::nullopt;
    if (scan.sender->rawName.find('@') != std::string::npos) {
        scan.address = scan.sender->rawName;
        return decide(scan.log, "Bounce type 12.6", 12);
    }
    if (containsNoCase(scan.message.header("Errors-to"), fromRuleSet("nobody@", senderChallengeDomain))) {
        if (contains(scan.subject, "(verification)"))
            return decide(scan.log, "Bounce type 12.8", 12);
        return decide(scan.log, "Bounce type 6.1", 6);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::challengeWordingRule(HeaderScan& scan)
{
    const RuleIndex& rules = RuleIndex::get();
    bool challengeWording = false;
    {
        const Hits& dataHits = bounceDataHits(scan.data);
        challengeWording = rules.holds(dataHits, protectedByBluebottle) || rules.holds(dataHits, oneTimeRequest) ||
                           rules.holds(dataHits, mailInBlack);
        scan.backWithinWording = rules.holds(dataHits, backWithin);
    }
    const Sender& sender = *scan.sender;
    if (challengeWording || contains(sender.name, "Bluebottle Verification System") ||
        contains(sender.name, "Challenge Response") || contains(sender.address, "rfxnoreply")) {
        if (scan.address.empty())
            scan.address = sender.address;
        return decide(scan.log, "Bounce type 12.11", 12);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::outOfOfficeRule(HeaderScan& scan)
{
    if (equalsNoCase(scan.subject, "Out of office") || scan.backWithinWording)
        return decide(scan.log, "Bounce type 6.13", 6);
    return std::nullopt;
}

std::optional<int> BounceCheck::reportStatusRule(HeaderScan& scan)
{
    if (!scan.reportFlag)
        return std::nullopt;
    BounceLog& log = scan.log;
    log.info("Getting multipart/report info (2)");
    log.info("Filling bounceData with multipart/report info..");
    GetReportInfo(scan.message, log, scan.address, scan.data, scan.action, scan.disposition);
    log.value("reportAction", scan.action);
    log.value("reportDisposition", scan.disposition);
    if (noRecipientFailed(deliveryReportBlocks(scan.message)))
        return decide(log, "Bounce type 14.4b", 14);
    if (isNotFinalAction(scan.action))
        return decide(log, "Bounce type 7.6a", 7);
    if (text::endsWith(scan.disposition, "displayed"))
        return decide(log, "Bounce type 14.3b", 14);
    return std::nullopt;
}

// Subjects that name the address themselves.
std::optional<int> BounceCheck::addressInSubjectRule(HeaderScan& scan)
{
    const std::string& subject = scan.subject;
    std::string& address = scan.address;
    BounceLog& log = scan.log;
    if (beginsWith(subject, "Returned mail: User unknown:")) {
        const std::size_t lt = subject.find('<');
        if (lt != std::string::npos) {
            std::string named = subject.substr(lt);
            text::removeChars(named, "<>");
            text::trimInPlace(named);
            address = std::move(named);
            return decide(log, "Bounce type 1.1", 1);
        }
    } else if (beginsWith(subject, "Delivery failure (")) {
        std::string named = subject.substr(18);
        text::removeChars(named, ")");
        text::trimInPlace(named);
        address = std::move(named);
        return decide(log, "Bounce type 1.2", 1);
    } else if (beginsWith(subject, "Unable to deliver to ")) {
        const std::string_view rest = std::string_view(subject).substr(21);
        if (rest.size() < 300) {
            const std::string_view word = text::trim(
                rest.substr(0, rest.find_first_of(text::whiteSpace, rest.find_first_not_of(text::whiteSpace))));
            if (word.find('@') != std::string_view::npos)
                address = std::string(word);
        }
        return decide(log, "Bounce type 1.3", 1);
    } else if (beginsWith(subject, "DELIVERY FAILURE: User ")) {
        const std::size_t paren = subject.find('(', 23);
        if (paren != std::string::npos) {
            const std::string_view rest = std::string_view(subject).substr(paren + 1);
            const std::size_t start = rest.find_first_not_of(text::whiteSpace);
            const std::string_view word = start == text::npos
                                              ? std::string_view()
                                              : rest.substr(start, rest.find_first_of(text::whiteSpace, start) - start);
            if (rest.size() < 300 && word.find('@') != std::string_view::npos) {
                std::string named(word);
                text::removeChars(named, "()");
                text::trimInPlace(named);
                address = std::move(named);
            }
        }
        return decide(log, "Bounce type 1.4", 1);
    } else if (subject == "Invalid E-Mail Address") {
        std::string named(scan.message.header("original-recipient"));
        text::replaceAll(named, "rfc822;", "");
        text::trimInPlace(named);
        address = std::move(named);
        if (!address.empty())
            return decide(log, "Bounce type 1.5", 1);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::whiteListConfirmationRule(HeaderScan& scan)
{
    if (containsNoCase(scan.subject, "confirmation") && !scan.message.header("X-WhiteList-Confirmation").empty()) {
        scan.address = scan.sender->address;
        return decide(scan.log, "Bounce type 12.1", 12);
    }
    return std::nullopt;
}

// A subject of the bounce wordings sends the message to the body rules.
std::optional<int> BounceCheck::subjectPatternRule(HeaderScan& scan)
{
    const std::string& subject = scan.subject;
    BounceLog& log = scan.log;
    log.info("Checking subject...");
    int subjectMatches = 0;
    const int subjectLead = subject.empty() ? -2 : static_cast<unsigned char>(text::lower(subject[0]));
    for (const std::size_t i : SubjectPatternsByLead::candidates(subjectLead)) {
        const std::string_view entry = subjectPatterns[i];
        const bool match = subjectPatternHasStar[i] ? text::matchPattern(subject, entry) : beginsWith(subject, entry);
        if (!match)
            continue;
        log.value("SubjectMatch", entry);
        ++subjectMatches;
        const int type = ExamineBounceBody(scan.message, subject, scan.address, scan.data, log);
        if (type == 11 && scan.reportFlag)
            continue;
        log.info("Bounce type determined after checking email body.");
        log.integer("bType", type);
        return type;
    }
    log.integer("numSubjectsMatched", subjectMatches);
    return std::nullopt;
}

// So does a sender of the bounce senders.
std::optional<int> BounceCheck::fromPatternRule(HeaderScan& scan)
{
    const std::string& fromAddr = scan.sender->address;
    BounceLog& log = scan.log;
    log.info("Checking fromAddr...");
    for (std::size_t i = 0; i < std::size(fromPatterns); ++i) {
        const std::string_view entry = fromPatterns[i];
        if (entry.empty())
            break;
        const bool match = fromPatternHasStar[i] ? text::matchPattern(fromAddr, entry) : beginsWith(fromAddr, entry);
        if (!match)
            continue;
        log.value("FromMatch", entry);
        const int type = ExamineBounceBody(scan.message, scan.subject, scan.address, scan.data, log);
        if (type == 11 && scan.reportFlag)
            continue;
        log.info("Bounce type determined after checking email body..");
        log.integer("bType", type);
        return type;
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::specificHeaderRule(HeaderScan& scan)
{
    const mime::Part& message = scan.message;
    std::string& address = scan.address;
    BounceLog& log = scan.log;
    log.info("Checking specific headers...");
    if (!message.header("X-ChoiceMail-Registration-Request").empty()) {
        address = scan.sender->address;
        if (containsNoCase(address, "donotreply"))
            address.clear();
        return decide(log, "Bounce type 12.2", 12);
    }
    if (containsNoCase(message.header("Reply-To"), "webmaster-confirm")) {
        ExamineBounceBody(message, scan.subject, address, scan.data, log);
        return decide(log, "Bounce type 12.3", 12);
    }
    if (!message.header("X-DSNContext").empty())
        return ExamineBounceBody(message, scan.subject, address, scan.data, log);
    if (equalsNoCase(message.header("delivered-to"), "autoresponder")) {
        address = scan.sender->address;
        return decide(log, "Bounce type 6.2", 6);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::firstLeafWordingRule(HeaderScan& scan)
{
    const RuleIndex& rules = RuleIndex::get();
    const std::string_view leaf = scan.message.firstTextLeaf();
    bool autoResponseWording = false;
    bool screeningWording = false;
    {
        const Hits& leafHits = bounceDataHits(leaf);
        autoResponseWording = rules.holds(leafHits, autoResponseNote);
        screeningWording = rules.holds(leafHits, inboxScreening);
    }
    if (autoResponseWording)
        return decide(scan.log, "Bounce type 6.3", 6);
    if (screeningWording) {
        scan.log.info("Bounce type 12.12");
        if (scan.address.empty())
            scan.address = firstToAddress(scan.message);
        return 12;
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::reportFallbackRule(HeaderScan& scan)
{
    BounceLog& log = scan.log;
    log.info("Checking multipart/report...");
    if (!scan.reportFlag)
        return std::nullopt;
    log.value("originalBounceData", scan.savedData);
    log.info("Getting multipart/report info (1)");
    log.info("Filling bounceData with multipart/report info...");
    GetReportInfo(scan.message, log, scan.address, scan.data, scan.action, scan.disposition);
    log.value("reportAction", scan.action);
    log.value("reportDisposition", scan.disposition);
    const Hits& savedHits = bounceDataHits(scan.savedData);
    std::string matched;
    if (matchIn(savedHits, quotaPhrases, matched) || matchIn(savedHits, spamRejectPhrases, matched) ||
        matchIn(savedHits, temporaryFailurePhrases, matched))
        return decide(log, "Bounce type 2.111", 2);
    return decide(log, "Bounce type 1.8", 1);
}

std::optional<int> BounceCheck::autoReplyHeaderRule(HeaderScan& scan)
{
    const mime::Part& message = scan.message;
    const std::string& fromAddr = scan.sender->address;
    std::string& data = scan.data;
    BounceLog& log = scan.log;
    if (!message.header("Auto-Submitted").empty()) {
        scan.address = fromAddr;
        return decide(log, "Bounce type 6.4", 6);
    }
    if (message.header("Precedence") == "auto_reply") {
        scan.address = fromAddr;
        text::trimInPlace(data);
        if (data.empty())
            GetBounceText(message, data);
        if (contains(data, "one-time inconvenience"))
            return decide(log, "Bounce type 12.9", 12);
        return decide(log, "Bounce type 6.5", 6);
    }
    if (containsNoCase(message.header("Reply-To"), "challengereply")) {
        scan.address = fromAddr;
        return decide(log, "Bounce type 6.6", 6);
    }
    if (containsNoCase(fromAddr, "autoresponder"))
        return decide(log, "Bounce type 6.7", 6);
    return std::nullopt;
}

int BounceCheck::ClassifyBounceHeaders(const mime::Part& message,
                                       std::string& address,
                                       std::string& data,
                                       BounceLog& log)
{
    address.clear();
    const std::vector<mime::Part>& parts = message.parts();
    HeaderScan scan{message, address, data, log};
    scan.firstIsReport = !parts.empty() && equalsNoCase(parts[0].contentType(), "multipart/report");

    if (const std::optional<int> type = wrappedReportRule(scan))
        return *type;

    data.clear();
    log.info("Getting bounce data (A)");
    GetBounceText(message, data);
    const std::string_view rawSubject = message.header("Subject");
    log.value("subject", rawSubject);
    scan.subject = cleanSubject(rawSubject);
    scan.sender = &readSender(message);
    log.value("fromAddr", scan.sender->address);
    log.value("fromName", scan.sender->name);

    if (const std::optional<int> type = autoReplyFieldRule(scan))
        return *type;
    if (const std::optional<int> type = providerDaemonRule(scan))
        return *type;
    if (const std::optional<int> type = challengeSenderRule(scan))
        return *type;
    if (const std::optional<int> type = challengeWordingRule(scan))
        return *type;
    if (const std::optional<int> type = outOfOfficeRule(scan))
        return *type;

    scan.reportFlag = equalsNoCase(message.contentType(), "multipart/report");
    if (!scan.reportFlag && equalsNoCase(message.contentType(), "multipart/mixed") && scan.firstIsReport) {
        scan.reportFlag = true;
        log.info("Found multipart/mixed --> multipart/report");
    }
    scan.savedData = data;

    if (const std::optional<int> type = reportStatusRule(scan))
        return *type;
    if (const std::optional<int> type = addressInSubjectRule(scan))
        return *type;
    if (const std::optional<int> type = whiteListConfirmationRule(scan))
        return *type;
    if (const std::optional<int> type = subjectPatternRule(scan))
        return *type;
    if (const std::optional<int> type = fromPatternRule(scan))
        return *type;
    if (const std::optional<int> type = specificHeaderRule(scan))
        return *type;
    if (const std::optional<int> type = firstLeafWordingRule(scan))
        return *type;
    if (const std::optional<int> type = reportFallbackRule(scan))
        return *type;
    if (const std::optional<int> type = autoReplyHeaderRule(scan))
        return *type;
    return 0;
}

int BounceCheck::ClassifyBounce(const mime::Part& message, std::string& address, std::string& data, BounceLog& log)
{
    int type = ClassifyBounceHeaders(message, address, data, log);

    if (address.size() > 300 && contains(address, "vFileStorage"))
        address.clear();
    if (beginsWith(address, "<"))
        text::removeChars(address, "<>");
    nameTheRecipientThatFailed(deliveryReportBlocks(message), address);

    bool outOfOffice = false;
    if (type == 0) {
        const std::string_view body = std::string_view(message.body()).substr(0, 1000);
        if (!contains(body, "I am out of the office"))
            return 0;
        log.info("Bounce type: 6.481");
        address = readSender(message).address;
        type = 6;
        outOfOffice = true;
    }

    if (!outOfOffice) {
        if (!address.empty()) {
            // UTF-7 forms of '@' and '_'.
            text::replaceAll(address, "+AEA-", "@");
            text::replaceAll(address, "+AF8-", "_");
            if (beginsWith(address, "@"))
                address.erase(0, 1);
        }
        if (address.empty() && equalsNoCase(message.contentType(), "multipart/report")) {
            for (const mime::Part& sub : message.parts()) {
                if (!containsNoCase(sub.contentType(), "text/rfc822-headers"))
                    continue;
                std::string to(mime::HeaderBlock::parse(sub.body()).value("To"));
                const std::size_t lt = to.find('<');
                if (lt != std::string::npos) {
                    const std::size_t gt = to.find('>', lt + 1);
                    to = to.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
                }
                address = std::move(to);
                break;
            }
        }
        if (address.empty())
            address = message.header("X-Env-Sender");
    }

    if (type == 6) {
        if (address.empty()) {
            log.info("Using FROM address for out-of-office/auto-reply.");
            address = readSender(message).address;
        }
        return 6;
    }
    if (type == 11) {
        const std::string_view autoReplyFrom = message.header("X-Autoreply-From");
        if (!autoReplyFrom.empty()) {
            address = autoReplyFrom;
            log.info("Bounce type: 6.482");
            return 6;
        }
    }
    return type;
}

void BounceCheck::gatherBodyData(const mime::Part& message, std::string& data, BounceLog& log)
{
    if (data.empty())
        GetBounceText(message, data);

    const std::vector<mime::Part>& parts = message.parts();
    if (equalsNoCase(message.contentType(), "multipart/report")) {
        if (parts.size() > 1 && !parts[1].body().empty() && data != parts[1].body()) {
            data += "\r\n";
            data += parts[1].body();
        }
    } else if (equalsNoCase(message.contentType(), "multipart/mixed") && parts.size() > 1 &&
               (containsNoCase(parts[1].contentType(), "rfc822") || parts[1].contentType() == "text/plain") &&
               !parts[1].body().empty()) {
        const mime::Part& second = parts[1];
        if (containsNoCase(second.contentType(), "rfc822") &&
            containsNoCase(second.body(), "Content-Transfer-Encoding: base64")) {
            const std::string_view plain = message.plainTextBody();
            if (!plain.empty()) {
                data += plain;
                log.integer("newBounceDataSize5", static_cast<std::int64_t>(data.size()));
            }
        } else if (data != second.body()) {
            data += "\r\n";
            data += second.body();
            log.integer("newBounceDataSize1", static_cast<std::int64_t>(data.size()));
        }
    }
    if (data.empty()) {
        if (const mime::Part* status = message.findContentType("message/delivery-status")) {
            data = status->body();
            log.integer("newBounceDataSize2", static_cast<std::int64_t>(data.size()));
        }
    }
    if (data.empty()) {
        data = message.plainTextBody();
        log.integer("newBounceDataSize3", static_cast<std::int64_t>(data.size()));
    }
}

// What the body rules share while one message goes down the cascade. The data stays the same in it; one
// pass over the data (and one over the subject) found every phrase, bracket and marker the rules ask for.
struct BounceCheck::BodyScan
{
    const mime::Part& message;
    std::string_view subject;
    std::string& address;
    const std::string& data;
    BounceLog& log;
    const Hits& dataHits;
    const Hits& subjectHits;
    const Sender* sender = nullptr; // read once the marked addresses are passed
    std::string matched{}; // the entry the last phrase-list test found

    bool dataMatch(PhraseList list) { return matchIn(dataHits, list, matched); }
    bool subjectMatch(PhraseList list) { return matchIn(subjectHits, list, matched); }
};

// An address after one of the markers the mailers write before it.
std::optional<int> BounceCheck::markedAddressRule(BodyScan& scan)
{
    const RuleIndex& rules = RuleIndex::get();
    const std::string& data = scan.data;
    const Hits& dataHits = scan.dataHits;
    std::string& address = scan.address;
    BounceLog& log = scan.log;
    for (const RuleIndex::AddressRule& rule : rules.addressRules()) {
        if (rule.bracketId != text::npos && !dataHits.has(rule.bracketId))
            continue;
        if (!dataHits.has(rule.markerId))
            continue;

        Scanner scanner(data);
        if (!rule.context.empty())
            scanner.seek(rule.context);
        if (!scanner.seek(rule.marker))
            continue;
        scanner.skip(text::whiteSpace);
        if (scanner.peek() == '"') {
            // A quoted display name is passed over.
            scanner.step();
            scanner.advanceTo('"');
            scanner.step();
            scanner.skip(text::whiteSpace);
        }
        if (scanner.peek() == '*') {
            scanner.step();
            scanner.skip(text::whiteSpace);
        }
        address.clear();
        scanner.takeUntil(text::whiteSpace, address);
        if (address.find('@') == std::string::npos && beginsWith(address, "<"))
            scanner.takeUntil(">\r\n\t", address);
        text::replaceAll(address, "[AT]", "@");
        text::replaceAll(address, "[DOT]", ".");
        if (address.find('@') == std::string::npos) {
            const std::string_view rest = std::string_view(data).substr(scanner.position());
            const std::size_t lineEnd = rest.find_first_of("\r\n");
            const std::size_t lt = rest.find('<');
            if (lt != std::string_view::npos && lt < lineEnd) {
                scanner.seek("<");
                address.clear();
                scanner.takeUntil(text::whiteSpace, address);
            }
        }
        unwrapAddress(address, "'<>`;\":()[]", ".");
        text::replaceAll(address, "+AEA-", "@");
        text::replaceAll(address, "+AF8-", "_");
        text::trimInPlace(address);
        if (address.find('@') == std::string::npos)
            address.clear();

        if (scan.dataMatch(virusPhrases))
            return decide(log, "Bounce type 10.1", 10);
        if (scan.dataMatch(senderBlockedPhrases))
            return decide(log, "Bounce type 5.3", 5);
        if (scan.subjectMatch(virusPhrases))
            return decide(log, "Bounce type 10.1.1", 10);
        if (checkAutoReply(scan.message, data, &dataHits, log)) {
            if (contains(scan.subject, "Please confirm"))
                return decide(log, "Bounce type 12.10", 12);
            return decide(log, "Bounce type 6.8", 6);
        }
        if (address.empty())
            continue;
        if (scan.dataMatch(quotaPhrases) || scan.dataMatch(temporaryFailurePhrases) ||
            rules.holds(dataHits, temporaryLocalProblem) || rules.holds(dataHits, pleaseTryLater) ||
            rules.holds(dataHits, temporary451) || rules.holds(dataHits, status441))
            return decide(log, "Bounce type 2.1", 2);
        if (scan.dataMatch(spamRejectPhrases))
            return decide(log, "Bounce type 5.1", 5);
        if (scan.dataMatch(delayPhrases))
            return decide(log, "Bounce type 7.2", 7);
        if (scan.dataMatch(challengePhrases))
            return decide(log, "Bounce type 12.4", 12);
        return decide(log, "Bounce type 1.10", 1);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::virusRule(BodyScan& scan)
{
    if (scan.dataMatch(virusPhrases) || scan.subjectMatch(virusPhrases)) {
        if (contains(scan.matched, "GFI MailSecurity") && scan.address.empty())
            scan.address = scan.sender->address;
        return decide(scan.log, "Bounce type 10.2", 10);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::generalBounceRule(BodyScan& scan)
{
    if (scan.dataMatch(generalBouncePhrases))
        return decide(scan.log, "Bounce type 3.2", 3);
    return std::nullopt;
}

std::optional<int> BounceCheck::autoReplyBodyRule(BodyScan& scan)
{
    if (!checkAutoReply(scan.message, scan.data, &scan.dataHits, scan.log))
        return std::nullopt;
    std::string& address = scan.address;
    if (address.empty())
        address = scan.sender->address;
    if (containsNoCase(address, "postmaster"))
        address.clear();
    if (RuleIndex::get().holds(scan.dataHits, senderAddressVerification))
        return decide(scan.log, "Bounce type 12.7", 12);
    return decide(scan.log, "Bounce type 6.9", 6);
}

std::optional<int> BounceCheck::unsubscribeRule(BodyScan& scan)
{
    if (scan.dataMatch(unsubscribeBodyPhrases) || scan.subjectMatch(unsubscribeSubjectPhrases)) {
        if (scan.address.empty())
            scan.address = scan.sender->address;
        scan.log.value("MatchedUnsubscribeIndicator", scan.matched);
        return decide(scan.log, "Bounce type 9.1", 9);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::delayRule(BodyScan& scan)
{
    if (scan.dataMatch(delayPhrases))
        return decide(scan.log, "Bounce type 7.1", 7);
    return std::nullopt;
}

// A wording of an unknown user takes the first word with an '@' of a short text; without such a wording,
// one of a challenge decides.
std::optional<int> BounceCheck::unknownUserRule(BodyScan& scan)
{
    const std::string& data = scan.data;
    if (scan.dataMatch(noSuchUserPhrases)) {
        if (data.size() < 4000) {
            std::string_view rest = data;
            while (!rest.empty()) {
                const std::size_t blank = rest.find(' ');
                const std::string_view segment = rest.substr(0, blank);
                if (segment.find('@') != std::string_view::npos) {
                    std::string found(text::trim(segment));
                    unwrapAddress(found, "'<>`;");
                    text::trimInPlace(found);
                    if (!found.empty()) {
                        scan.address = std::move(found);
                        return decide(scan.log, "Bounce type 1.11", 1);
                    }
                    break;
                }
                if (blank == std::string_view::npos)
                    break;
                rest.remove_prefix(blank + 1);
            }
        }
    } else if (scan.dataMatch(challengePhrases)) {
        return decide(scan.log, "Bounce type 12.5", 12);
    }
    return std::nullopt;
}

// The recipient of the message the bounce carries.
std::optional<int> BounceCheck::attachedMessageRule(BodyScan& scan)
{
    const mime::Part* attached = findAttachedMessage(scan.message);
    if (!attached)
        return std::nullopt;
    std::string& address = scan.address;
    address.clear();
    address = firstToAddress(mime::Part::parse(attached->body()));
    if (address.empty())
        return std::nullopt;
    const Hits plainHits = RuleIndex::get().scan(scan.message.plainTextBody());
    std::string& matched = scan.matched;
    if (matchIn(plainHits, quotaPhrases, matched) || scan.dataMatch(quotaPhrases) ||
        matchIn(plainHits, spamRejectPhrases, matched) || scan.dataMatch(temporaryFailurePhrases) ||
        scan.dataMatch(spamRejectPhrases))
        return decide(scan.log, "Bounce type 2.2", 2);
    if (containsNoCase(scan.subject, "delay"))
        return decide(scan.log, "Bounce type 7.10", 7);
    return decide(scan.log, "Bounce type 1.14", 1);
}

std::optional<int> BounceCheck::failureSubjectRule(BodyScan& scan)
{
    if (beginsWith(scan.subject, "NDN:") || containsNoCase(scan.subject, "Delivery Failure"))
        return decide(scan.log, "Bounce type 1.24", 1);
    return std::nullopt;
}

std::optional<int> BounceCheck::automatedSenderRule(BodyScan& scan)
{
    if (containsNoCase(scan.sender->name, "Automated"))
        return decide(scan.log, "Bounce type 6.16", 6);
    if (containsNoCase(scan.sender->address, "doNotReply"))
        return decide(scan.log, "Bounce type 6.17", 6);
    return std::nullopt;
}

int BounceCheck::ExamineBounceBody(
    const mime::Part& message, std::string_view subject, std::string& address, std::string& data, BounceLog& log)
{
    address.clear();
    gatherBodyData(message, data, log);

    const RuleIndex& rules = RuleIndex::get();
    const Hits& dataHits = bounceDataHits(data);
    const Hits subjectHits = rules.scan(subject);
    BodyScan scan{message, subject, address, data, log, dataHits, subjectHits};

    if (const std::optional<int> type = markedAddressRule(scan))
        return *type;
    scan.sender = &readSender(message);
    if (const std::optional<int> type = virusRule(scan))
        return *type;
    if (const std::optional<int> type = generalBounceRule(scan))
        return *type;
    if (const std::optional<int> type = autoReplyBodyRule(scan))
        return *type;
    if (const std::optional<int> type = unsubscribeRule(scan))
        return *type;
    if (const std::optional<int> type = delayRule(scan))
        return *type;
    if (const std::optional<int> type = unknownUserRule(scan))
        return *type;
    if (const std::optional<int> type = attachedMessageRule(scan))
        return *type;
    if (const std::optional<int> type = failureSubjectRule(scan))
        return *type;
    if (const std::optional<int> type = automatedSenderRule(scan))
        return *type;
    log.value("bounceData", data);
    return decide(log, "Bounce type 11.1", 11);
}

} // namespace bounce
