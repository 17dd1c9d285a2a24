#include "bounce/DeliveryReport.h"

#include "bounce/Text.h"

#include <algorithm>
#include <optional>

namespace bounce {
namespace {

using text::beginsWith;
using text::contains;
using text::equalsNoCase;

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

} // namespace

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

bool isNotFinalAction(std::string_view action)
{
    return equalsNoCase(action, "delayed") || equalsNoCase(action, "relayed") || equalsNoCase(action, "delivered");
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

} // namespace bounce
