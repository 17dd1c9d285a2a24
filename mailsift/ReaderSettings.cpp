#include "mailsift/ReaderSettings.h"

#include "common/core/Misc.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Statement.h"

namespace mailsift {

namespace {
const QString nullError = QStringLiteral("Invalid use of Null");

bool readText(const db::Statement& row, const char* column, QString* value, QString* error)
{
    const QVariant field = row.value(QString::fromLatin1(column));
    if (field.isNull()) {
        *error = nullError;
        return false;
    }
    *value = field.toString();
    return true;
}

bool readYesNo(const db::Statement& row, const char* column, bool* value, QString* error)
{
    const QVariant field = row.value(QString::fromLatin1(column));
    if (field.isNull()) {
        *error = nullError;
        return false;
    }
    *value = field.toLongLong() != 0;
    return true;
}
} // namespace

std::optional<ReaderSettings> ReadReaderSettings(db::Connection& master, QString* error)
{
    QString failure;
    ReaderSettings settings;
    {
        db::Statement row(master, QStringLiteral("select * from tblConfiguration limit 1"));
        if (!row.next()) {
            failure = row.hasError() ? row.error()
                                     : QStringLiteral("Either BOF or EOF is True, or the current "
                                                      "record has been deleted.");
        } else {
            QString stored;
            if (!readText(row, "ReturnPathPOPServer", &settings.server, &failure) ||
                !readText(row, "ReturnPathPOPUsername", &settings.user, &failure) ||
                !readText(row, "ReturnPathPOPPassword", &stored, &failure) ||
                !readYesNo(row, "EnableUnsubscribeEmail", &settings.enableUnsubscribe, &failure) ||
                !readYesNo(row, "EnablePOPSSL", &settings.useSsl, &failure) ||
                !readYesNo(row, "EnableGlobalUnsubscribe", &settings.enableGlobalUnsubscribe, &failure)) {
                // failure says which
            } else {
                settings.password = PasswordFromStored(stored);
                settings.serverType = NullTo(row.value(QStringLiteral("ResponseServerType")), "POP3");
                settings.imapFolder = NullTo(row.value(QStringLiteral("ResponseIMAPFolder")), "INBOX");
                const QString returnPath = NullToEmpty(row.value(QStringLiteral("ReturnPathAddress"))).trimmed();
                if (!returnPath.isEmpty())
                    settings.ownAddresses << returnPath;
            }
        }
    }
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    db::Statement from(master,
                       QStringLiteral("select distinct FromAddress from tblCampaigns where FromAddress is not null"));
    while (from.next()) {
        const QString address = from.text(0).trimmed();
        if (!address.isEmpty() && !settings.ownAddresses.contains(address, Qt::CaseInsensitive))
            settings.ownAddresses << address;
    }
    if (from.hasError()) {
        if (error)
            *error = from.error();
        return std::nullopt;
    }
    return settings;
}

int DefaultPort(const QString& serverType, bool useSsl)
{
    if (serverType == QLatin1String("POP3"))
        return useSsl ? 995 : 110;
    if (serverType == QLatin1String("IMAP4"))
        return useSsl ? 993 : 143;
    return 0;
}

ServerEndpoint ParseServerText(const QString& server, int defaultPort)
{
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {server, defaultPort};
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
