#include "postvane/config/ConfigurationSettings.h"

#include "common/core/Configuration.h"
#include "common/core/StoredPassword.h"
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

// The window's values from the settings row, every column known to be there.
ConfigurationValues valuesFromRow(const core::Configuration& row, qint64 minutes)
{
    const auto text = [&](const char* column) { return row.text(QString::fromLatin1(column)); };
    const auto flag = [&](const char* column) { return row.flag(QString::fromLatin1(column)); };
    ConfigurationValues values;
    values.popCycleMinutes = minutes == 0 ? 5 : int(minutes);
    values.enablePopSsl = flag("EnablePOPSSL");
    values.enableSmtpSsl = flag("EnableSMTPSSL");
    values.enableBouncedEmail = flag("EnableBouncedEmail");
    values.enableUnsubscribeEmail = flag("EnableUnsubscribeEmail");
    values.popServer = text("ReturnPathPOPServer");
    values.popUsername = text("ReturnPathPOPUsername");
    const StoredPasswordRead popPassword = ReadStoredPassword(row.value(QStringLiteral("ReturnPathPOPPassword")));
    values.popPassword = popPassword.password;
    values.popPasswordUnreadable = popPassword.unreadable;
    values.smtpServer = text("SMTPServer");
    values.smtpUsername = text("SMTPUsername");
    const StoredPasswordRead smtpPassword = ReadStoredPassword(row.value(QStringLiteral("SMTPPassword")));
    values.smtpPassword = smtpPassword.password;
    values.smtpPasswordUnreadable = smtpPassword.unreadable;
    values.returnPathAddress = text("ReturnPathAddress");
    values.dnsServer = text("DNSServer");
    // Letter case counts: only "IMAP4" itself is IMAP.
    values.responseServerType =
        text("ResponseServerType") == QLatin1String("IMAP4") ? QStringLiteral("IMAP4") : QStringLiteral("POP3");
    values.responseImapFolder = row.text(QStringLiteral("ResponseIMAPFolder"), QStringLiteral("INBOX"));
    values.alternateImportMode = flag("AlternateImportMode");
    values.numeric1Label = text("Numeric1Label");
    values.numeric2Label = text("Numeric2Label");
    values.numeric3Label = text("Numeric3Label");
    values.text1Label = text("Text1Label");
    values.text2Label = text("Text2Label");
    values.text3Label = text("Text3Label");
    values.enableGlobalUnsubscribe = flag("EnableGlobalUnsubscribe");
    values.smtpConnectionCycle = QString::number(row.number(QStringLiteral("SMTPConnectionCycle")));
    values.heloName = text("HELOName");
    return values;
}

// The values the save stores, in the row's column names: texts cut to the width their column has
// now, yes/no as -1 and 0, passwords protected.
class SettingsRow
{
public:
    SettingsRow(db::Connection& master, QString* error)
        : m_master(master)
        , m_error(error)
    {}

    bool collect(const ConfigurationValues& values, qint32 cycle)
    {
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
        set("SMTPConnectionCycle", qint64(cycle));
        setText("HELOName", values.heloName);
        return true;
    }

    const core::ConfigurationValues& values() const { return m_values; }

private:
    void set(const char* column, const QVariant& value) { m_values.append({QString::fromLatin1(column), value}); }
    void setText(const char* column, const QString& text)
    {
        const std::optional<int> width = configurationColumnWidth(m_master, column);
        set(column, width ? text.left(*width) : text);
    }
    void setYesNo(const char* column, bool on) { set(column, on ? qint64(-1) : qint64(0)); }
    bool setPassword(const char* column, const QString& clear, bool unreadable)
    {
        // An unreadable stored password stays as it is until a new one is typed.
        if (unreadable && clear.isEmpty())
            return true;
        QString why;
        const std::optional<QString> stored = PasswordToStore(clear, &why);
        if (!stored)
            return fail(m_error, QStringLiteral("The password cannot be stored protected: %1").arg(why));
        set(column, *stored);
        return true;
    }

    db::Connection& m_master;
    QString* m_error;
    core::ConfigurationValues m_values;
};

} // namespace

std::optional<ConfigurationValues> loadConfiguration(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, error);
    if (!row)
        return std::nullopt;
    static const char* const read[] = {"POPCycleMinutes",
                                       "EnablePOPSSL",
                                       "EnableSMTPSSL",
                                       "EnableBouncedEmail",
                                       "EnableUnsubscribeEmail",
                                       "ReturnPathPOPServer",
                                       "ReturnPathPOPUsername",
                                       "ReturnPathPOPPassword",
                                       "SMTPServer",
                                       "SMTPUsername",
                                       "SMTPPassword",
                                       "ReturnPathAddress",
                                       "DNSServer",
                                       "ResponseServerType",
                                       "ResponseIMAPFolder",
                                       "AlternateImportMode",
                                       "Numeric1Label",
                                       "Numeric2Label",
                                       "Numeric3Label",
                                       "Text1Label",
                                       "Text2Label",
                                       "Text3Label",
                                       "EnableGlobalUnsubscribe",
                                       "SMTPConnectionCycle",
                                       "HELOName"};
    for (const char* column : read) {
        if (!row->has(QString::fromLatin1(column))) {
            fail(error, QStringLiteral("tblConfiguration has no column %1").arg(QString::fromLatin1(column)));
            return std::nullopt;
        }
    }
    const qint64 minutes = row->number(QStringLiteral("POPCycleMinutes"));
    if (minutes < 0 || minutes > 15) {
        fail(error, QStringLiteral("POPCycleMinutes holds %1, not a number of minutes from 1 to 15").arg(minutes));
        return std::nullopt;
    }
    return valuesFromRow(*row, minutes);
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
    SettingsRow row(master, error);
    if (!row.collect(values, *cycle))
        return false;

    db::Transaction transaction(master);
    if (!transaction.isActive())
        return fail(error, transaction.error());
    if (!core::writeConfiguration(master, row.values(), error))
        return false;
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
