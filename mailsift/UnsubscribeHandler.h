#pragma once

#include "mailsift/RunState.h"

#include <QString>

#include <optional>

namespace mailsift {

// The campaign and row named by an unsubscribe subject ("...Unsubscribe-<6 digits><Base64 ID>").
struct UnsubscribeRequest
{
    QString campaignId; // the six characters after the marker, as received
    QString rowId; // the decoded row ID
};

// Both fields, or nullopt when the subject is too short or a field comes out empty.
std::optional<UnsubscribeRequest> ParseUnsubscribeSubject(const QString& subject);

// The address of the first From: header of the message's header section; empty when none.
QString MessageFromAddress(const QString& messageText);

// Records one unsubscribe reply: UnsubscribeDate on the replying recipient's row (or, with global
// unsubscribe, on every row with that address in every mailing-list table) and the campaign's
// counters. A row is marked only when the reply comes from the row's own address; the counters
// rise only when a row was marked that was not marked before.
HandleResult HandleUnsubscribe(MessageContext& context, const QString& subject, const QString& messageText);

} // namespace mailsift
