// The header rules of the cascade, in the order it asks them.
#include "bounce/AddressExtraction.h"
#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/DeliveryReport.h"
#include "bounce/RuleIndex.h"
#include "bounce/Text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace bounce {
namespace {

using text::beginsWith;
using text::contains;
using text::containsNoCase;
using text::equalsNoCase;

// Subject patterns are read up to this bound, whatever their length.
constexpr std::size_t maxSubjectPatterns = 1201;

// Which entries of a pattern table hold a '*' (matched as patterns; the others as beginnings).
template <std::size_t N> constexpr std::array<bool, N> starFlags(const std::string_view (&table)[N])
{
    // Each entry holding a '*' anywhere is matched with text::matchPattern; every other entry only
    // needs to begin the compared text. Being constexpr, the whole table is scanned once at
    // compile time, not per message.
    std::array<bool, N> flags{};
    for (std::size_t i = 0; i < N; ++i)
        flags[i] = table[i].find('*') != std::string_view::npos;
    return flags;
}
// Flags exist for every table entry, including any empty ones; the rule loops stop at the first
// empty entry, so those flags are never read.
constexpr auto subjectPatternHasStar = starFlags(subjectPatterns);
constexpr auto fromPatternHasStar = starFlags(fromPatterns);

// The first letter of each subject pattern in small letters, or -1 for a pattern that begins with '*': a
// subject that begins otherwise cannot match, so most patterns are passed over on one byte.
template <std::size_t N> constexpr std::array<int, N> leadBytes(const std::string_view (&table)[N])
{
    // Empty entries also get -1, the same mark as a leading '*'. That is harmless only because the
    // index constructor stops at the first empty entry. For a pattern such as "Returned mail*" the
    // lead is 'r', 114.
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
    // Any negative lead, including the -2 that subjectPatternRule passes for an empty subject,
    // selects slot 256. The index is a function-local static, so it is built once, on the first
    // call.
    static const std::vector<std::uint16_t>& candidates(int lead)
    {
        static const SubjectPatternsByLead table;
        return table.m_byLead[lead < 0 ? 256 : static_cast<std::size_t>(lead)];
    }

private:
    // Patterns are read in rising table order, so every slot keeps table order and the cascade
    // tries patterns in the same order as a full scan. A pattern with lead -1 (a leading '*') goes
    // into all 257 slots. Any other pattern goes only into the slot equal to its lead. Slot 256
    // asks for -2, which no lead equals, so an empty subject is tried against the '*' patterns
    // only.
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

    // 256 slots, one per possible first byte, plus slot 256 for the empty subject.
    std::array<std::vector<std::uint16_t>, 257> m_byLead;
};
// Indices are stored as std::uint16_t; with the bound no larger than 65536, the largest index
// read, 65535 at most, still fits.
static_assert(maxSubjectPatterns <= 65536);

// Joins up to three pieces; the missing ones default to empty. For example, fromRuleSet("@", "x")
// gives "@x".
std::string fromRuleSet(std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    std::string out(a);
    out.append(b);
    out.append(c);
    return out;
}

// The subject rules compare against this cleaned form, while the raw header value is what
// ClassifyBounceHeaders logs.
std::string cleanSubject(std::string_view value)
{
    std::string subject(value);
    text::removeFirst(subject, "SPAM-LOW:");
    text::removeFirst(subject, "SPAM >");
    text::trimInPlace(subject);
    return subject;
}

} // namespace

// What the header rules share while one message goes down the cascade.
struct BounceCheck::HeaderScan
{
    // The three references point at the caller's outputs, so any rule that sets address or data
    // writes the result directly.
    const mime::Part& message;
    std::string& address;
    std::string& data;
    BounceLog& log;
    // Set once, before any rule runs: whether the message's first child part is multipart/report.
    bool firstIsReport = false;
    std::string action{};
    std::string disposition{};
    std::string subject{};
    // Stays null until ClassifyBounceHeaders reads the sender. That happens after
    // wrappedReportRule, the only rule that runs before it and never reads sender.
    const Sender* sender = nullptr;
    // Written by challengeWordingRule and read by outOfOfficeRule, so those two rules must keep
    // their order.
    bool backWithinWording = false; // read with the challenge wording, from the same needles
    // False for every rule before reportStatusRule; it is set just before that rule.
    bool reportFlag = false;
    std::string savedData{}; // the bounce text before the report's replaced it
};

// A report inside a wrapper of the AVG mail scanner.
std::optional<int> BounceCheck::wrappedReportRule(HeaderScan& scan)
{
    // Three conditions must all hold: the top part is multipart/mixed, its raw content-type header
    // contains the wrapper marker, and the first child is a report. The outcomes are then checked
    // in order: all recipients arrived gives 14, an action that is not final gives 7, a
    // disposition ending in "displayed" gives 14, and anything else gives 1.
    const mime::Part& message = scan.message;
    BounceLog& log = scan.log;
    if (!equalsNoCase(message.contentType(), "multipart/mixed"))
        return std::nullopt;
    const std::string_view contentType = message.header("content-type");
    log.value("contentType", contentType);
    if (!contains(contentType, "AVGMAIL") || !scan.firstIsReport)
        return std::nullopt;
    // Data is cleared so that GetReportInfo leaves only the report text in it.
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
    // Every header field is checked, not just the first with this name. The name and the value
    // "yes" are both compared without regard to case.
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
    // The sender must equal exactly MAILER-DAEMON@ followed by the provider domain, ignoring case.
    if (!equalsNoCase(scan.sender->address, fromRuleSet("MAILER-DAEMON@", providerDomainValue)))
        return std::nullopt;
    // The recipient's local part is taken as the text after the last colon, trimmed. It must be
    // one token: no space, no inner newline, and shorter than 50 characters. For example, data
    // ending "Recipient: jdoe\r\n" gives "jdoe", which becomes jdoe@ plus the provider domain.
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
    // The label is the domain up to its first dot; with no dot, the whole domain is used. For a
    // domain like "example.com" the sender must contain "@example".
    const std::string_view challengeLabel = senderChallengeDomain.substr(0, senderChallengeDomain.find('.'));
    if (!containsNoCase(scan.sender->address, fromRuleSet("@", challengeLabel)))
        return std::nullopt;
    // A display name that holds an '@' is taken to be the address itself.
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
    // The backWithin hit is recorded even when this rule does not fire, because outOfOfficeRule
    // reads it next.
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
        // An address set by an earlier step is kept; the sender's address is used only when none
        // was set.
        if (scan.address.empty())
            scan.address = sender.address;
        return decide(scan.log, "Bounce type 12.11", 12);
    }
    return std::nullopt;
}

std::optional<int> BounceCheck::outOfOfficeRule(HeaderScan& scan)
{
    // The subject must be exactly "Out of office", ignoring case, or the bounce text must have
    // matched the back-within wording.
    if (equalsNoCase(scan.subject, "Out of office") || scan.backWithinWording)
        return decide(scan.log, "Bounce type 6.13", 6);
    return std::nullopt;
}

std::optional<int> BounceCheck::reportStatusRule(HeaderScan& scan)
{
    // This applies the same first three checks as wrappedReportRule but returns nothing instead of
    // type 1. Address and data are still left replaced by the report's values for the rules that
    // follow; savedData keeps the earlier text.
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
        // 18 is the length of "Delivery failure (", so the copy starts just after the parenthesis,
        // and the closing parenthesis is then removed.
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
    // The subject must contain "confirmation" in any case, and the confirmation header must be
    // present and non-empty.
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
    // The lead is taken from the cleaned subject and lowered, to match the lowered leads of the
    // index. An empty subject uses -2, which maps to slot 256.
    const int subjectLead = subject.empty() ? -2 : static_cast<unsigned char>(text::lower(subject[0]));
    for (const std::size_t i : SubjectPatternsByLead::candidates(subjectLead)) {
        const std::string_view entry = subjectPatterns[i];
        const bool match = subjectPatternHasStar[i] ? text::matchPattern(subject, entry) : beginsWith(subject, entry);
        if (!match)
            continue;
        log.value("SubjectMatch", entry);
        ++subjectMatches;
        // The body examination may change address and data on every call. Its type, even 0, ends
        // the cascade.
        const int type = ExamineBounceBody(scan.message, subject, scan.address, scan.data, log);
        // For a report message, a body result of 11 moves on to the next matching pattern, so the
        // body can be examined several times.
        if (type == 11 && scan.reportFlag)
            continue;
        log.info("Bounce type determined after checking email body.");
        log.integer("bType", type);
        return type;
    }
    // The count includes matches that were skipped for type 11; it is logged only when no pattern
    // decided.
    log.integer("numSubjectsMatched", subjectMatches);
    return std::nullopt;
}

// So does a sender of the bounce senders.
std::optional<int> BounceCheck::fromPatternRule(HeaderScan& scan)
{
    const std::string& fromAddr = scan.sender->address;
    BounceLog& log = scan.log;
    log.info("Checking fromAddr...");
    // This is a plain linear scan with no lead index. It stops at the first empty entry and
    // follows the same rule for type 11 as the subject loop.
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
        // A sender address containing "donotreply" is cleared rather than kept.
        if (containsNoCase(address, "donotreply"))
            address.clear();
        return decide(log, "Bounce type 12.2", 12);
    }
    if (containsNoCase(message.header("Reply-To"), "webmaster-confirm")) {
        // The body is examined only for what it writes into address and data; its type is
        // discarded and 12 is returned.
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
    // These wordings are looked for in the first text leaf of the message, not in the collected
    // bounce text.
    const std::string_view leaf = scan.message.firstTextLeaf();
    bool autoResponseWording = false;
    bool screeningWording = false;
    {
        const Hits& leafHits = bounceDataHits(leaf);
        autoResponseWording = rules.holds(leafHits, autoResponseNote);
        screeningWording = rules.holds(leafHits, inboxScreening);
    }
    // Auto-response wording wins when both wordings are present.
    if (autoResponseWording)
        return decide(scan.log, "Bounce type 6.3", 6);
    if (screeningWording) {
        // This case is logged directly and does not go through decide.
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
    // Reaching this point with the flag set means reportStatusRule ran GetReportInfo and fell
    // through. The report is read again here, and this rule always decides, so autoReplyHeaderRule
    // is only reached for messages that are not reports.
    if (!scan.reportFlag)
        return std::nullopt;
    log.value("originalBounceData", scan.savedData);
    log.info("Getting multipart/report info (1)");
    log.info("Filling bounceData with multipart/report info...");
    GetReportInfo(scan.message, log, scan.address, scan.data, scan.action, scan.disposition);
    log.value("reportAction", scan.action);
    log.value("reportDisposition", scan.disposition);
    // The phrases are looked for in the text saved before GetReportInfo replaced data, not in the
    // report text.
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
    // Any non-empty Auto-Submitted value counts.
    if (!message.header("Auto-Submitted").empty()) {
        scan.address = fromAddr;
        return decide(log, "Bounce type 6.4", 6);
    }
    // This is an exact, case-sensitive comparison. If the data is empty after trimming, the bounce
    // text is fetched again before the phrase check.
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
    // The address is not set here; it stays as earlier rules left it.
    if (containsNoCase(fromAddr, "autoresponder"))
        return decide(log, "Bounce type 6.7", 6);
    return std::nullopt;
}

int BounceCheck::ClassifyBounceHeaders(const mime::Part& message,
                                       std::string& address,
                                       std::string& data,
                                       BounceLog& log)
{
    // The address is cleared on entry, so a value from a previous message never survives.
    address.clear();
    const std::vector<mime::Part>& parts = message.parts();
    HeaderScan scan{message, address, data, log};
    scan.firstIsReport = !parts.empty() && equalsNoCase(parts[0].contentType(), "multipart/report");

    // This rule runs before any bounce text is fetched and before the sender is read.
    if (const std::optional<int> type = wrappedReportRule(scan))
        return *type;

    // When the wrapped rule does not decide, the data is cleared and then filled again from the
    // message's bounce text.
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

    // The report flag is set for a top-level multipart/report, or for multipart/mixed whose first
    // child is a report.
    scan.reportFlag = equalsNoCase(message.contentType(), "multipart/report");
    if (!scan.reportFlag && equalsNoCase(message.contentType(), "multipart/mixed") && scan.firstIsReport) {
        scan.reportFlag = true;
        log.info("Found multipart/mixed --> multipart/report");
    }
    // Copied before any report rule can overwrite data with the report text; reportFallbackRule
    // matches phrases against this copy.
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
    // 0 means that no rule decided.
    return 0;
}

} // namespace bounce
