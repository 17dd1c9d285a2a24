#pragma once

#include "mailsift/BounceAnalysis.h"
#include "mailsift/RunState.h"

#include <QString>

namespace mailsift {

// Only the first 3000 characters of a message are analysed.
inline constexpr qsizetype analysedLength = 3000;

// Whether a found address may be recorded as bounced: it passes the one address check (so it has at
// most 254 characters) and is none of our own addresses.
bool IsRecordableBounceAddress(const QString& address, const QStringList& ownAddresses);

// Analyses one message that is no unsubscribe reply and records the result: a hard bounce sets
// BounceDate on the address in every mailing-list table and adds it to "Global Bounces" once; a
// soft bounce is only counted; a message without an address counts as unprocessed.
HandleResult HandleBounce(MessageContext& context, const BounceAnalyzer& analyzer, QString messageText);

} // namespace mailsift
