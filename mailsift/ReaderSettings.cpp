/*
 * Reads the reader's settings from the master database's configuration row and the campaigns' From
 * addresses, and turns the server text into a host and port. Required text and yes/no columns that
 * are Null fail with the reader's own error text. The server type and IMAP folder fall back to
 * defaults instead. Every own address is trimmed, and a From address that differs from one already
 * listed only in case is not added again.
 */
#include "mailsift/ReaderSettings.h"

#include "common/core/Configuration.h"
#include "common/core/SettingKeys.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Statement.h"

namespace mailsift {

namespace {
const QString nullError = QStringLiteral("Invalid use of Null");
// The reader's own text for a table without a row.
const QString noRecordError = QStringLiteral("Either BOF or EOF is True, or the current record has been deleted.");

// A setting without a default: Null is an error.
bool readText(const core::Configuration& row, QLatin1String column, QString* value, QString* error)
{
    // Both readers fail the same way on Null, with nullError; a non-Null value is read without
    // further checks.
    const QString name = column;
    if (row.isNull(name)) {
        *error = nullError;
        return false;
    }
    *value = row.text(name);
    return true;
}

bool readYesNo(const core::Configuration& row, QLatin1String column, bool* value, QString* error)
{
    const QString name = column;
    if (row.isNull(name)) {
        *error = nullError;
        return false;
    }
    *value = row.flag(name);
    return true;
}

// `error` may be null: the text is then dropped and only false is returned.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool readSettingsRow(db::Connection& master, ReaderSettings* settings, QString* error)
{
    QString failure;
    // A missing row fails with noRecordError, passed in for the configuration reader to use.
    const std::optional<core::Configuration> row = core::Configuration::read(master, &failure, noRecordError);
    if (!row)
        return fail(error, failure);
    QString stored;
    // The checks run in this order and stop at the first Null; `failure` holds that column's
    // error.
    if (!readText(*row, core::column::popServer, &settings->server, &failure) ||
        !readText(*row, core::column::popUsername, &settings->user, &failure) ||
        !readText(*row, core::column::popPassword, &stored, &failure) ||
        !readYesNo(*row, core::column::enableUnsubscribeEmail, &settings->enableUnsubscribe, &failure) ||
        !readYesNo(*row, core::column::enablePopSsl, &settings->useSsl, &failure) ||
        !readYesNo(*row, core::column::enableGlobalUnsubscribe, &settings->enableGlobalUnsubscribe, &failure))
        return fail(error, failure);
    settings->password = PasswordFromStored(stored);
    // These columns have defaults, so Null or absence is not an error here.
    settings->serverType = row->text(core::column::responseServerType, QStringLiteral("POP3"));
    settings->imapFolder = row->text(core::column::responseImapFolder, QStringLiteral("INBOX"));
    // The return-path address, when set, is the first of the own addresses.
    const QString returnPath = row->text(core::column::returnPathAddress).trimmed();
    if (!returnPath.isEmpty())
        settings->ownAddresses << returnPath;
    return true;
}

// Adds the From address of every campaign to our own addresses.
bool readCampaignAddresses(db::Connection& master, ReaderSettings* settings, QString* error)
{
    db::Statement from(master,
                       QStringLiteral("select distinct FromAddress from tblCampaigns where FromAddress is not null"));
    while (from.next()) {
        const QString address = from.text(0).trimmed();
        if (!address.isEmpty() && !settings->ownAddresses.contains(address, Qt::CaseInsensitive))
            settings->ownAddresses << address;
    }
    // A failing step ends the loop as false too; the error is told only after the loop.
    if (from.hasError())
        return fail(error, from.error());
    return true;
}
} // namespace

std::optional<ReaderSettings> ReadReaderSettings(db::Connection& master, QString* error)
{
    ReaderSettings settings;
    // The campaign addresses are read only after the settings row succeeded; either failure gives
    // no settings.
    if (!readSettingsRow(master, &settings, error) || !readCampaignAddresses(master, &settings, error))
        return std::nullopt;
    return settings;
}

int DefaultPort(const QString& serverType, bool useSsl)
{
    if (serverType == QLatin1String("POP3"))
        return useSsl ? 995 : 110;
    if (serverType == QLatin1String("IMAP4"))
        return useSsl ? 993 : 143;
    // An unknown server type has no default port: 0.
    return 0;
}

ServerEndpoint ParseServerText(const QString& server, int defaultPort)
{
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {server, defaultPort};
    // At most five characters after the first colon are read, and reading stops at the first
    // non-digit: "mail.example:9950x" gives port 9950, and "host:123456" gives 12345.
    const QString digits = server.mid(colon + 1, 5);
    int port = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        port = port * 10 + (c.unicode() - '0');
    }
    return {server.left(colon), port};
}

} // namespace mailsift
