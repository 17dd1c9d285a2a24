#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace db {
class Connection;
}

namespace mailsift {

// The response-mailbox settings of tblConfiguration as one run reads them.
struct ReaderSettings
{
    QString server; // host, optionally ":port"
    QString user;
    QString password; // clear text, read back from its stored form
    bool enableUnsubscribe = false;
    bool useSsl = false;
    bool enableGlobalUnsubscribe = false;
    QString serverType = QStringLiteral("POP3"); // "POP3" or "IMAP4", exact case
    QString imapFolder = QStringLiteral("INBOX");
    // Our own addresses, which are never recorded as bounced: the return address and the From
    // address of every campaign.
    QStringList ownAddresses;
};

// Reads the first row of tblConfiguration; a Null in a setting without a default is an error.
std::optional<ReaderSettings> ReadReaderSettings(db::Connection& master, QString* error);

struct ServerEndpoint
{
    QString host;
    int port = 0;
};

// 110/995 for POP3, 143/993 for IMAP4 (with SSL second); 0 for another type.
int DefaultPort(const QString& serverType, bool useSsl);
// "host" or "host:port": the port is the number at the start of the five characters after the
// first colon (0 when they begin with none).
ServerEndpoint ParseServerText(const QString& server, int defaultPort);

} // namespace mailsift
