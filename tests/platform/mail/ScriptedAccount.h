#pragma once

#include "platform/mail/Mailbox.h"

#include <QString>

// The account a mailbox logs in to a scripted server on 127.0.0.1 with.
inline mail::MailboxAccount scriptedAccount(int port, int idleTimeoutSeconds)
{
    mail::MailboxAccount account;
    account.host = QStringLiteral("127.0.0.1");
    account.port = port;
    account.user = QStringLiteral("user");
    account.password = QStringLiteral("secret");
    account.connectTimeoutSeconds = 10;
    account.idleTimeoutSeconds = idleTimeoutSeconds;
    return account;
}
