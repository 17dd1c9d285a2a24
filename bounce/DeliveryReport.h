// Delivery-status reports: their field blocks, the recipient a report is about, and what the rules read of
// them.
#pragma once

#include "bounce/BounceCheck.h"

#include <string>
#include <string_view>
#include <vector>

namespace bounce {

// The field blocks of a report text.
std::vector<ReportBlock> readReportBlocks(std::string_view report);

// True when the delivery report names recipients and every one of them arrived: such a report tells
// of mail that arrived.
bool noRecipientFailed(const std::vector<ReportBlock>& blocks);

// A report on several recipients names the one that failed, never one that was delayed or arrived while
// another failed: the rules that read addresses from the text take the first they meet, which may be a
// delayed or delivered one listed before it.
void nameTheRecipientThatFailed(const std::vector<ReportBlock>& blocks, std::string& address);

bool isNotFinalAction(std::string_view action);

} // namespace bounce
