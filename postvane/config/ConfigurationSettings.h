#pragma once

#include "platform/db/Connection.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace config {

// The settings of tblConfiguration that the configuration window shows and stores, in the form the
// window shows them (texts as typed, passwords in clear, the cycle as text).
struct ConfigurationValues
{
    QString smtpServer;
    bool enableSmtpSsl = false;
    QString smtpUsername;
    QString smtpPassword;
    QString smtpConnectionCycle = QStringLiteral("0");
    QString heloName;
    QString dnsServer;
    bool enableBouncedEmail = false;
    bool enableUnsubscribeEmail = false;
    QString returnPathAddress;
    QString responseServerType = QStringLiteral("POP3"); // "POP3" or "IMAP4"
    QString responseImapFolder = QStringLiteral("INBOX");
    QString popServer;
    bool enablePopSsl = false;
    QString popUsername;
    QString popPassword;
    int popCycleMinutes = 5; // 1 to 15
    bool enableGlobalUnsubscribe = false;
    QString text1Label;
    QString text2Label;
    QString text3Label;
    QString numeric1Label;
    QString numeric2Label;
    QString numeric3Label;
    bool alternateImportMode = false;

    // Set by the load: a stored password that does not open on this computer. While its box stays
    // empty the save leaves the stored value as it is.
    bool smtpPasswordUnreadable = false;
    bool popPasswordUnreadable = false;
};

// The first row of tblConfiguration; nullopt (and why) when it is missing, lacks a column or holds
// a checking cycle outside 0 to 15.
std::optional<ConfigurationValues> loadConfiguration(db::Connection& master, QString* error = nullptr);

// Writes every setting of the window into the row in one update; texts are cut to their column's
// width, passwords stored protected and whole. Other columns keep what other programs wrote.
[[nodiscard]] bool
saveConfiguration(db::Connection& master, const ConfigurationValues& values, QString* error = nullptr);

// The width of a text column of tblConfiguration; nullopt when it has none.
std::optional<int> configurationColumnWidth(db::Connection& master, QLatin1String column);

// "1 Minute", "2 Minutes", ... "15 Minutes"
QStringList popCycleItems();

// The first of the save's checks that fails while bounce or unsubscribe checking is on: the box's
// index (0 response address, 1 server, 2 user name, 3 password) and its message; nullopt when
// every check passes or both switches are off.
struct ValidationFailure
{
    int box;
    QString message;
};
std::optional<ValidationFailure> validateConfiguration(const ConfigurationValues& values);

} // namespace config
