// The rule engine of the classifier: decides the bounce type of one parsed message and cuts out the
// bounced address. One object serves one classification.
#pragma once

#include "bounce/BounceLog.h"
#include "bounce/MimeReader.h"
#include "bounce/PhraseIndex.h"
#include "bounce/Text.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bounce {

using PhraseList = std::span<const std::string_view>;

// One field block of a delivery report: where it stands in the report text and, for a recipient's
// block, how that recipient fared.
struct ReportBlock
{
    enum class Outcome
    {
        Succeeded, // delivered, relayed or expanded; or an Action the standard does not name with a 2.x.x Status
        Failed, // failed, or a 5.x.x Status
        Other, // delayed, a 4.x.x Status, or nothing that says it arrived
    };
    std::size_t begin = 0;
    std::size_t end = 0;
    bool recipient = false; // false: the per-message fields
    Outcome outcome = Outcome::Other;
    std::string address; // the recipient's, without its address type
};

class BounceCheck
{
public:
    BounceCheck() = default;
    virtual ~BounceCheck() = default;
    BounceCheck(const BounceCheck&) = delete;
    BounceCheck& operator=(const BounceCheck&) = delete;

    // The cascade followed by the clean-up of the address; returns the bounce type.
    int ClassifyBounce(const mime::Part& message, std::string& address, std::string& data, BounceLog& log);
    int ClassifyBounceHeaders(const mime::Part& message, std::string& address, std::string& data, BounceLog& log);
    // The verdict from the body of a message that looks like a bounce; never 0.
    int ExamineBounceBody(
        const mime::Part& message, std::string_view subject, std::string& address, std::string& data, BounceLog& log);

    // True when the text holds an entry of the list in any case; `matched` receives that entry.
    static bool MatchPhraseList(std::string_view text, PhraseList list, std::string& matched);
    bool CheckingForAutoReply(const mime::Part& message, std::string_view data, BounceLog& log);
    bool GetReportInfo(const mime::Part& message,
                       BounceLog& log,
                       std::string& address,
                       std::string& data,
                       std::string& action,
                       std::string& disposition);
    void GetBounceText(const mime::Part& message, std::string& data);

private:
    // What the rules read of the sender.
    struct Sender
    {
        std::string address;
        std::string name; // decoded when written as encoded words
        std::string rawName; // as written
    };

    // The sender of the message. The rules ask at several steps, so it is kept with the From value it was
    // read from; the reference holds until the next call for another message.
    const Sender& readSender(const mime::Part& message);
    // CheckingForAutoReply with the needles found in the data when the caller has them.
    bool checkAutoReply(const mime::Part& message,
                        std::string_view data,
                        const text::PhraseIndex::Hits* dataHits,
                        BounceLog& log);
    // The needles found in a bounce data text. The rules search the same data at several steps, so the last
    // text searched is kept with its needles; the reference holds until the next call.
    const text::PhraseIndex::Hits& bounceDataHits(std::string_view data);

    // The field blocks of a report text. The rules ask at several steps, so the blocks of the last text read
    // are kept; the reference holds until the next call for another text.
    const std::vector<ReportBlock>& reportBlocks(std::string_view report);
    // Those of the message's delivery-status part; none without one.
    const std::vector<ReportBlock>& deliveryReportBlocks(const mime::Part& message);

    // The header rules, in the order the cascade asks them; each returns the bounce type when it decides.
    struct HeaderScan; // what they share for one message
    std::optional<int> wrappedReportRule(HeaderScan& scan);
    std::optional<int> autoReplyFieldRule(HeaderScan& scan);
    std::optional<int> providerDaemonRule(HeaderScan& scan);
    std::optional<int> challengeSenderRule(HeaderScan& scan);
    std::optional<int> challengeWordingRule(HeaderScan& scan);
    std::optional<int> outOfOfficeRule(HeaderScan& scan);
    std::optional<int> reportStatusRule(HeaderScan& scan);
    std::optional<int> addressInSubjectRule(HeaderScan& scan);
    std::optional<int> whiteListConfirmationRule(HeaderScan& scan);
    std::optional<int> subjectPatternRule(HeaderScan& scan);
    std::optional<int> fromPatternRule(HeaderScan& scan);
    std::optional<int> specificHeaderRule(HeaderScan& scan);
    std::optional<int> firstLeafWordingRule(HeaderScan& scan);
    std::optional<int> reportFallbackRule(HeaderScan& scan);
    std::optional<int> autoReplyHeaderRule(HeaderScan& scan);

    // The data the body rules read: the bounce text with the parts that carry the report.
    void gatherBodyData(const mime::Part& message, std::string& data, BounceLog& log);
    // The body rules, in the order the cascade asks them.
    struct BodyScan; // what they share for one message
    std::optional<int> markedAddressRule(BodyScan& scan);
    std::optional<int> virusRule(BodyScan& scan);
    std::optional<int> generalBounceRule(BodyScan& scan);
    std::optional<int> autoReplyBodyRule(BodyScan& scan);
    std::optional<int> unsubscribeRule(BodyScan& scan);
    std::optional<int> delayRule(BodyScan& scan);
    std::optional<int> unknownUserRule(BodyScan& scan);
    std::optional<int> attachedMessageRule(BodyScan& scan);
    std::optional<int> failureSubjectRule(BodyScan& scan);
    std::optional<int> automatedSenderRule(BodyScan& scan);

    std::optional<std::pair<std::string_view, std::vector<ReportBlock>>> m_reportBlocks;
    std::string m_senderFrom;
    std::optional<Sender> m_sender;
    std::string m_scannedData;
    std::optional<text::PhraseIndex::Hits> m_dataHits;
};

// Description text of a bounce type ("Undefined" for a number outside 0-14).
std::string_view GetBounceTypeDescrip(int type) noexcept;

} // namespace bounce
