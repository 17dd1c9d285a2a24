/*
 * Supplies the outer steps of the bounce classifier and the caches they lean on: descriptions of
 * the type numbers, a sender read once per From value, phrase hits read once per data text,
 * phrase-list matching, the auto-reply test, and the clean-up ClassifyBounce applies after the
 * header cascade. The sender and the hits are kept in members keyed by the text they came from, so
 * a returned reference holds only until a call with another input. ClassifyBounce runs the cascade
 * first, then normalises the address and settles types 0, 6 and 11 last.
 */
#include "bounce/BounceCheck.h"

#include "bounce/BounceTables.h"
#include "bounce/DeliveryReport.h"
#include "bounce/PhraseIndex.h"
#include "bounce/RuleIndex.h"
#include "bounce/Text.h"

#include <array>
#include <optional>
#include <vector>

namespace bounce {
namespace {

using text::beginsWith;
using text::contains;
using text::containsNoCase;
using text::equalsNoCase;

// Indexed by bounce type, so the order of entries is the numbering: entry 6 is the auto-reply type
// and entry 11 the suspected bounce that ClassifyBounce treats specially.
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
    // Both ends are checked, so -1 or 15 give "Undefined" instead of reading outside the array.
    if (type < 0 || type >= static_cast<int>(typeDescriptions.size()))
        return "Undefined";
    return typeDescriptions[static_cast<std::size_t>(type)];
}

const BounceCheck::Sender& BounceCheck::readSender(const mime::Part& message)
{
    const std::string_view fromValue = message.header("From");
    // The cache is keyed by the raw From value: a second call for the same message reuses the
    // parsed sender, while a different From is parsed again.
    if (!m_sender || m_senderFrom != fromValue) {
        // Emptying the cache before storing the new key means a throw from the parse leaves no
        // stale sender paired with the new From; the next call parses again.
        m_sender.reset();
        m_senderFrom.assign(fromValue);
        const mime::Mailbox from = mime::parseMailbox(fromValue);
        // Both names start as written; only name is replaced by its decoded form, and only when a
        // Q or B encoded-word marker appears in any case.
        Sender sender{from.address, from.name, from.name};
        if (containsNoCase(from.name, "?Q?") || containsNoCase(from.name, "?B?"))
            sender.name = mime::decodeEncodedWords(from.name);
        m_sender = std::move(sender);
    }
    return *m_sender;
}

const text::PhraseIndex::Hits& BounceCheck::bounceDataHits(std::string_view data)
{
    // Same keying as readSender: identical data returns the earlier hits without scanning again.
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
    // A list the shared index already holds is matched through its range there; only a list it
    // does not know is indexed here.
    if (const std::optional<RuleIndex::Range> range = rules.range(list))
        return firstEntry(rules.scan(text), *range, matched);
    // A list of the caller's own gets an index of its own.
    std::vector<text::PhraseIndex::Needle> needles;
    // Entries are taken up to maxPhrases or up to the first empty one, so an empty entry ends the
    // list: {"a", "", "b"} matches only "a".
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
    // Without hits from the caller the data is scanned here; ownHits lives to the end of the call,
    // so the pointer stays valid.
    if (!dataHits)
        dataHits = &ownHits.emplace(rules.scan(data));
    const RuleIndex::Range& bodyPhrases = rules.autoReplyBody();
    // first answers end when no needle of the range is found, so any other answer means a body
    // phrase was found.
    if (dataHits->first(bodyPhrases.begin, bodyPhrases.end) != bodyPhrases.end) {
        log.info("Found auto-reply indicator in body.");
        return true;
    }
    // The remaining checks run in order and the first that holds returns true; the subject phrase
    // list is tried last.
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

void BounceCheck::GetBounceText(const mime::Part& message, std::string& data)
{
    // A multipart message is read through its first part only; an empty body leaves data as the
    // caller passed it.
    const mime::Part& part = message.parts().empty() ? message : message.parts().front();
    if (!part.body().empty())
        data = part.body();
}

int BounceCheck::ClassifyBounce(const mime::Part& message, std::string& address, std::string& data, BounceLog& log)
{
    int type = ClassifyBounceHeaders(message, address, data, log);

    // An address longer than 300 characters that holds this marker is dropped, so the later steps
    // look for another one.
    if (address.size() > 300 && contains(address, "vFileStorage"))
        address.clear();
    if (beginsWith(address, "<"))
        text::removeChars(address, "<>");
    nameTheRecipientThatFailed(deliveryReportBlocks(message), address);

    bool outOfOffice = false;
    // A type of 0 stays 0 unless the first 1000 bytes of the body hold the out-of-office phrase;
    // then the sender becomes the address and the type 6, which skips the address clean-up below.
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
        // The loop stops at the first text/rfc822-headers part even when its To is empty.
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
        // X-Env-Sender is the last source tried when nothing else gave an address.
        if (address.empty())
            address = message.header("X-Env-Sender");
    }

    // An auto-reply always returns 6, falling back to the From address so the result names a
    // sender.
    if (type == 6) {
        if (address.empty()) {
            log.info("Using FROM address for out-of-office/auto-reply.");
            address = readSender(message).address;
        }
        return 6;
    }
    // A suspected bounce that carries X-Autoreply-From is turned into an auto-reply with that
    // header's value as the address.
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

} // namespace bounce
