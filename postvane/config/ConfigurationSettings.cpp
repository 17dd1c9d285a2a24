#include "postvane/config/ConfigurationSettings.h"

#include "common/core/Misc.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "postvane/config/LeadingNumber.h"

namespace config {

namespace {

constexpr const char* table = "tblConfiguration";

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool yes(const QVariant& value)
{
    return NullTo<qint64>(value, 0) != 0;
}

} // namespace

std::optional<ConfigurationValues> loadConfiguration(db::Connection& master, QString* error)
{
    db::Statement row(master, QStringLiteral("SELECT * FROM tblConfiguration LIMIT 1"));
    if (!row.next()) {
        fail(error, row.hasError() ? row.error() : QStringLiteral("tblConfiguration holds no row"));
        return std::nullopt;
    }
    QString missing;
    const auto column = [&](const char* name) {
        const int index = row.columnIndex(QString::fromLatin1(name));
        if (index < 0) {
            if (missing.isEmpty())
                missing = QString::fromLatin1(name);
            return QVariant();
        }
        return row.value(index);
    };

    ConfigurationValues values;
    const QVariant cycle = column("POPCycleMinutes");
    const qint64 minutes = NullTo<qint64>(cycle, 0);
    values.popCycleMinutes = minutes == 0 ? 5 : int(minutes);
    values.enablePopSsl = yes(column("EnablePOPSSL"));
    values.enableSmtpSsl = yes(column("EnableSMTPSSL"));
    values.enableBouncedEmail = yes(column("EnableBouncedEmail"));
    values.enableUnsubscribeEmail = yes(column("EnableUnsubscribeEmail"));
    values.popServer = NullToEmpty(column("ReturnPathPOPServer"));
    values.popUsername = NullToEmpty(column("ReturnPathPOPUsername"));
    const StoredPasswordRead popPassword = ReadStoredPassword(column("ReturnPathPOPPassword"));
    values.popPassword = popPassword.password;
    values.popPasswordUnreadable = popPassword.unreadable;
    values.smtpServer = NullToEmpty(column("SMTPServer"));
    values.smtpUsername = NullToEmpty(column("SMTPUsername"));
    const StoredPasswordRead smtpPassword = ReadStoredPassword(column("SMTPPassword"));
    values.smtpPassword = smtpPassword.password;
    values.smtpPasswordUnreadable = smtpPassword.unreadable;
    values.returnPathAddress = NullToEmpty(column("ReturnPathAddress"));
    values.dnsServer = NullToEmpty(column("DNSServer"));
    // Letter case counts: only "IMAP4" itself is IMAP.
    values.responseServerType = NullToEmpty(column("ResponseServerType")) == QLatin1String("IMAP4")
                                    ? QStringLiteral("IMAP4")
                                    : QStringLiteral("POP3");
    values.responseImapFolder = NullTo(column("ResponseIMAPFolder"), "INBOX");
    values.alternateImportMode = yes(column("AlternateImportMode"));
    values.numeric1Label = NullToEmpty(column("Numeric1Label"));
    values.numeric2Label = NullToEmpty(column("Numeric2Label"));
    values.numeric3Label = NullToEmpty(column("Numeric3Label"));
    values.text1Label = NullToEmpty(column("Text1Label"));
    values.text2Label = NullToEmpty(column("Text2Label"));
    values.text3Label = NullToEmpty(column("Text3Label"));
    values.enableGlobalUnsubscribe = yes(column("EnableGlobalUnsubscribe"));
    values.smtpConnectionCycle = QString::number(NullTo<qint64>(column("SMTPConnectionCycle"), 0));
    values.heloName = NullToEmpty(column("HELOName"));

    if (!missing.isEmpty()) {
        fail(error, QStringLiteral("tblConfiguration has no column %1").arg(missing));
        return std::nullopt;
    }
    if (minutes < 0 || minutes > 15) {
        fail(error, QStringLiteral("POPCycleMinutes holds %1, not a number of minutes from 1 to 15").arg(minutes));
        return std::nullopt;
    }
    return values;
}

std::optional<int> configurationColumnWidth(db::Connection& master, const char* column)
{
    return master.columnSize(QString::fromLatin1(table), QString::fromLatin1(column));
}

bool saveConfiguration(db::Connection& master, const ConfigurationValues& values, QString* error)
{
    const std::optional<qint32> cycle = wholeNumber(leadingNumber(values.smtpConnectionCycle));
    if (!cycle)
        return fail(error,
                    QStringLiteral("The number of emails per SMTP connection (%1) is too large")
                        .arg(values.smtpConnectionCycle));

    const QStringList present = master.columns(QString::fromLatin1(table));
    QStringList assignments;
    QVariantList parameters;
    QString missing;
    const auto set = [&](const char* column, const QVariant& value) {
        const QString name = QString::fromLatin1(column);
        if (!present.contains(name, Qt::CaseInsensitive) && missing.isEmpty())
            missing = name;
        assignments << name + QStringLiteral(" = ?");
        parameters << value;
    };
    // Texts are cut to the width the column has now.
    const auto setText = [&](const char* column, const QString& text) {
        const std::optional<int> width = configurationColumnWidth(master, column);
        set(column, width ? text.left(*width) : text);
    };
    const auto setYesNo = [&](const char* column, bool on) { set(column, on ? qint64(-1) : qint64(0)); };
    const auto setPassword = [&](const char* column, const QString& clear, bool unreadable) -> bool {
        // An unreadable stored password stays as it is until a new one is typed.
        if (unreadable && clear.isEmpty())
            return true;
        QString why;
        const std::optional<QString> stored = PasswordToStore(clear, &why);
        if (!stored)
            return fail(error, QStringLiteral("The password cannot be stored protected: %1").arg(why));
        set(column, *stored);
        return true;
    };

    set("POPCycleMinutes", qint64(values.popCycleMinutes));
    setYesNo("EnablePOPSSL", values.enablePopSsl);
    setYesNo("EnableSMTPSSL", values.enableSmtpSsl);
    setYesNo("EnableBouncedEmail", values.enableBouncedEmail);
    setYesNo("EnableUnsubscribeEmail", values.enableUnsubscribeEmail);
    setText("ReturnPathPOPServer", values.popServer);
    setText("ReturnPathPOPUsername", values.popUsername);
    if (!setPassword("ReturnPathPOPPassword", values.popPassword, values.popPasswordUnreadable))
        return false;
    setText("SMTPServer", values.smtpServer);
    setText("SMTPUsername", values.smtpUsername);
    if (!setPassword("SMTPPassword", values.smtpPassword, values.smtpPasswordUnreadable))
        return false;
    setText("ReturnPathAddress", values.returnPathAddress);
    setText("DNSServer", values.dnsServer);
    setText("ResponseServerType", values.responseServerType);
    setText("ResponseIMAPFolder", values.responseImapFolder);
    setYesNo("AlternateImportMode", values.alternateImportMode);
    setText("Numeric1Label", values.numeric1Label);
    setText("Numeric2Label", values.numeric2Label);
    setText("Numeric3Label", values.numeric3Label);
    setText("Text1Label", values.text1Label);
    setText("Text2Label", values.text2Label);
    setText("Text3Label", values.text3Label);
    setYesNo("EnableGlobalUnsubscribe", values.enableGlobalUnsubscribe);
    set("SMTPConnectionCycle", qint64(*cycle));
    setText("HELOName", values.heloName);
    if (!missing.isEmpty())
        return fail(error, QStringLiteral("tblConfiguration has no column %1").arg(missing));

    db::Transaction transaction(master);
    if (!transaction.isActive())
        return fail(error, transaction.error());
    db::Statement update(master,
                         QStringLiteral("UPDATE tblConfiguration SET %1 "
                                        "WHERE rowid = (SELECT rowid FROM tblConfiguration LIMIT 1)")
                             .arg(assignments.join(QStringLiteral(", "))));
    update.bindAll(parameters);
    if (!update.run(error))
        return false;
    if (master.changes() != 1)
        return fail(error, QStringLiteral("tblConfiguration holds no row"));
    return transaction.commit(error);
}

QStringList popCycleItems()
{
    QStringList items{QStringLiteral("1 Minute")};
    for (int minutes = 2; minutes <= 15; ++minutes)
        items << QStringLiteral("%1 Minutes").arg(minutes);
    return items;
}

std::optional<ValidationFailure> validateConfiguration(const ConfigurationValues& values)
{
    if (!values.enableBouncedEmail && !values.enableUnsubscribeEmail)
        return std::nullopt;
    // A box holding only blanks counts as filled.
    const QString* boxes[] = {&values.returnPathAddress, &values.popServer, &values.popUsername, &values.popPassword};
    static const char* const messages[] = {
        "Since you enabled the bounce/unsubscribe email checking, you must enter an email address for these responses.",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP server name or IP.",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP username",
        "Since you enabled the bounce/unsubscribe email checking, you must enter a POP server password.",
    };
    for (int box = 0; box < 4; ++box) {
        if (boxes[box]->isEmpty())
            return ValidationFailure{box, QString::fromUtf8(messages[box])};
    }
    return std::nullopt;
}

} // namespace config
