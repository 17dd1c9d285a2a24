// The body rules of the cascade, asked of a message whose subject or sender looks like a bounce's.
#include "bounce/AddressExtraction.h"
#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/RuleIndex.h"
#include "bounce/Text.h"

#include <optional>
#include <vector>

namespace bounce {
namespace {

using text::beginsWith;
using text::contains;
using text::containsNoCase;
using text::equalsNoCase;

// The first "message/rfc822" part below the message, parsed as a message of its own.
const mime::Part* findAttachedMessage(const mime::Part& part)
{
    // Depth-first in document order: each child is tested, then searched below, before its next
    // sibling. The part passed in is never tested itself, and the pointer lives as long as it
    // does.
    for (const mime::Part& sub : part.parts()) {
        if (equalsNoCase(sub.contentType(), "message/rfc822"))
            return &sub;
        if (const mime::Part* hit = findAttachedMessage(sub))
            return hit;
    }
    return nullptr;
}

} // namespace

// GetBounceText fills data only when the caller brought none; the delivery-status part, then the
// plain text body, are used only while data is still empty. The digit in each log key tells which
// branch set the size.
void BounceCheck::gatherBodyData(const mime::Part& message, std::string& data, BounceLog& log)
{
    if (data.empty())
        GetBounceText(message, data);

    const std::vector<mime::Part>& parts = message.parts();
    if (equalsNoCase(message.contentType(), "multipart/report")) {
        // The check against the whole of data keeps a second part that GetBounceText already
        // returned from appearing twice.
        if (parts.size() > 1 && !parts[1].body().empty() && data != parts[1].body()) {
            data += "\r\n";
            data += parts[1].body();
        }
    } else if (equalsNoCase(message.contentType(), "multipart/mixed") && parts.size() > 1 &&
               (containsNoCase(parts[1].contentType(), "rfc822") || parts[1].contentType() == "text/plain") &&
               !parts[1].body().empty()) {
        const mime::Part& second = parts[1];
        // A base64 attachment is unreadable as it stands, so the message's plain text body is
        // appended instead, with no line break before it.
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
    // The caller's output: whatever the deciding rule left here is the recipient ExamineBounceBody
    // reports.
    std::string& address;
    const std::string& data;
    BounceLog& log;
    const Hits& dataHits;
    const Hits& subjectHits;
    const Sender* sender = nullptr; // read once the marked addresses are passed
    std::string matched{}; // the entry the last phrase-list test found

    // Tests read only the precomputed hits, never the text again, and share the one matched
    // string.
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
    // Rules go in the index's order; the first whose marker the scanner reaches and that yields an
    // address, or meets one of the four address-free tests below, decides.
    for (const RuleIndex::AddressRule& rule : rules.addressRules()) {
        // The hit set skips, without scanning, any rule whose marker, or its bracket when
        // bracketId is not npos, never occurs in the data.
        if (rule.bracketId != text::npos && !dataHits.has(rule.bracketId))
            continue;
        if (!dataHits.has(rule.markerId))
            continue;

        Scanner scanner(data);
        // Each rule gets a fresh scanner at the start of data; if the context is not found the
        // position stays at 0, so the marker is sought in the whole data.
        if (!rule.context.empty())
            scanner.seek(rule.context);
        if (!scanner.seek(rule.marker))
            continue;
        scanner.skip(text::whiteSpace);
        // With no closing quote, advanceTo stops at the end of data and nothing is taken.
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
        // The full stop is trimmed at the end only, so a sentence's closing stop goes while the
        // domain's dots stay.
        unwrapAddress(address, "'<>`;\":()[]", ".");
        // These are the UTF-7 forms of '@' and '_'.
        text::replaceAll(address, "+AEA-", "@");
        text::replaceAll(address, "+AF8-", "_");
        text::trimInPlace(address);
        if (address.find('@') == std::string::npos)
            address.clear();

        // These four tests decide even without an address; only after them does an empty address
        // move on to the next rule. Every label's leading number equals the type passed with it.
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
        // With an address, temporary failures come first, then spam rejection, delay and
        // challenge; anything else is type 1.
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
        // Only for the entry naming that scanner, and with no address cut, does the sender's
        // address stand in.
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
    // A "postmaster" address in any letter case names no recipient, so it is emptied while the
    // auto-reply type still stands.
    if (containsNoCase(address, "postmaster"))
        address.clear();
    if (RuleIndex::get().holds(scan.dataHits, senderAddressVerification))
        return decide(scan.log, "Bounce type 12.7", 12);
    return decide(scan.log, "Bounce type 6.9", 6);
}

std::optional<int> BounceCheck::unsubscribeRule(BodyScan& scan)
{
    if (scan.dataMatch(unsubscribeBodyPhrases) || scan.subjectMatch(unsubscribeSubjectPhrases)) {
        // Falls back to the sender; the logged entry is from whichever of the two tests matched.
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
    // With this wording found, only data under 4000 bytes is searched, and when no address comes
    // out the rule decides nothing, without trying the challenge wording.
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
                    // Only the first segment with an '@' is tried; if unwrapping leaves it empty
                    // the search stops.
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
    // The attached message is parsed anew; its first To address becomes the recipient, and without
    // one the rule passes.
    const mime::Part* attached = findAttachedMessage(scan.message);
    if (!attached)
        return std::nullopt;
    std::string& address = scan.address;
    address.clear();
    address = firstToAddress(mime::Part::parse(attached->body()));
    if (address.empty())
        return std::nullopt;
    // The plain text body is scanned apart from data, which may hold other parts; quota or spam
    // wording in either, or temporary failure in data, means type 2.
    const Hits plainHits = RuleIndex::get().scan(scan.message.plainTextBody());
    std::string& matched = scan.matched;
    if (matchIn(plainHits, quotaPhrases, matched) || scan.dataMatch(quotaPhrases) ||
        matchIn(plainHits, spamRejectPhrases, matched) || scan.dataMatch(temporaryFailurePhrases) ||
        scan.dataMatch(spamRejectPhrases))
        return decide(scan.log, "Bounce type 2.2", 2);
    // A subject with "delay" in any case marks a delay report; otherwise the attached recipient
    // failed outright.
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
    // The address is always emptied first; data may arrive filled, and gatherBodyData then only
    // adds to it.
    address.clear();
    gatherBodyData(message, data, log);

    const RuleIndex& rules = RuleIndex::get();
    const Hits& dataHits = bounceDataHits(data);
    const Hits subjectHits = rules.scan(subject);
    BodyScan scan{message, subject, address, data, log, dataHits, subjectHits};

    // The first rule returning a type ends the cascade, so reordering them changes the type of a
    // message that several rules would match.
    if (const std::optional<int> type = markedAddressRule(scan))
        return *type;
    // The rules after this dereference scan.sender without a check, so it must be set here, before
    // virusRule.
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
    // No rule matched: the whole data is logged and the message gets type 11.
    log.value("bounceData", data);
    return decide(log, "Bounce type 11.1", 11);
}

} // namespace bounce
