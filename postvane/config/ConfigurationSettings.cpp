/*
 * Moves the configuration window's settings between the first row of tblConfiguration and a
 * ConfigurationValues. One table, `settings`, lists each column with how it is read and written
 * and which member holds it. loadConfiguration checks that the row has every listed column and a
 * checking cycle of 0 to 15, then valuesFromRow fills the values. saveConfiguration has
 * valuesToStore turn them back into column values before writing them in one transaction, while
 * validateConfiguration and popCycleItems serve the window without touching the database.
 */
#include "postvane/config/ConfigurationSettings.h"

#include "common/core/Configuration.h"
#include "common/core/SettingKeys.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Transaction.h"
#include "postvane/config/SettingNumber.h"

namespace config {

namespace {

// Stores `text` only when the caller asked for a reason and returns false, so a failing check can
// end with `return fail(...)`.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// How a column of the row maps to the window's values.
struct Setting
{
    enum Kind
    {
        Text, // cut to the column's width on save
        YesNo, // -1 or 0
        Password, // protected; `flag` tells that the stored one could not be read
        Minutes, // the checking cycle
        Cycle, // the emails per SMTP connection
    };
    QLatin1String column;
    Kind kind;
    // Member pointers: `text` is set for Text and Password, `flag` for YesNo and Password; Minutes
    // and Cycle use neither and name their members directly.
    QString ConfigurationValues::*text = nullptr;
    bool ConfigurationValues::*flag = nullptr;
    const char* whenNull = ""; // a Null text reads as this
};

using V = ConfigurationValues;
// Every column the window reads and writes, in the order of the save.
// clang-format off
const Setting settings[] = {
    {core::column::popCycleMinutes,          Setting::Minutes},
    {core::column::enablePopSsl,             Setting::YesNo,    nullptr,                    &V::enablePopSsl},
    {core::column::enableSmtpSsl,            Setting::YesNo,    nullptr,                    &V::enableSmtpSsl},
    {core::column::enableBouncedEmail,       Setting::YesNo,    nullptr,                    &V::enableBouncedEmail},
    {core::column::enableUnsubscribeEmail,   Setting::YesNo,    nullptr,                    &V::enableUnsubscribeEmail},
    {core::column::popServer,                Setting::Text,     &V::popServer},
    {core::column::popUsername,              Setting::Text,     &V::popUsername},
    {core::column::popPassword,              Setting::Password, &V::popPassword,            &V::popPasswordUnreadable},
    {core::column::smtpServer,               Setting::Text,     &V::smtpServer},
    {core::column::smtpUsername,             Setting::Text,     &V::smtpUsername},
    {core::column::smtpPassword,             Setting::Password, &V::smtpPassword,           &V::smtpPasswordUnreadable},
    {core::column::returnPathAddress,        Setting::Text,     &V::returnPathAddress},
    {core::column::dnsServer,                Setting::Text,     &V::dnsServer},
    {core::column::responseServerType,       Setting::Text,     &V::responseServerType},
    {core::column::responseImapFolder,       Setting::Text,     &V::responseImapFolder,     nullptr,                     "INBOX"},
    {core::column::alternateImportMode,      Setting::YesNo,    nullptr,                    &V::alternateImportMode},
    {core::column::numeric1Label,            Setting::Text,     &V::numeric1Label},
    {core::column::numeric2Label,            Setting::Text,     &V::numeric2Label},
    {core::column::numeric3Label,            Setting::Text,     &V::numeric3Label},
    {core::column::text1Label,               Setting::Text,     &V::text1Label},
    {core::column::text2Label,               Setting::Text,     &V::text2Label},
    {core::column::text3Label,               Setting::Text,     &V::text3Label},
    {core::column::enableGlobalUnsubscribe,  Setting::YesNo,    nullptr,                    &V::enableGlobalUnsubscribe},
    {core::column::smtpConnectionCycle,      Setting::Cycle},
    {core::column::heloName,                 Setting::Text,     &V::heloName},
};
// clang-format on

// The window's values from the settings row, every column known to be there.
ConfigurationValues valuesFromRow(const core::Configuration& row, qint64 minutes)
{
    ConfigurationValues values;
    for (const Setting& setting : settings) {
        const QString column = setting.column;
        switch (setting.kind) {
        case Setting::Text:
            // A Null column reads as whenNull, so an unset IMAP folder comes back as INBOX while
            // the other texts come back empty.
            values.*setting.text = row.text(column, QString::fromLatin1(setting.whenNull));
            break;
        case Setting::YesNo:
            values.*setting.flag = row.flag(column);
            break;
        case Setting::Password: {
            // Both the text and the Unreadable flag come from ReadStoredPassword; the flag is what
            // later lets the save leave the stored value alone.
            const StoredPasswordRead stored = ReadStoredPassword(row.value(column));
            values.*setting.text = stored.password;
            values.*setting.flag = stored.unreadable;
            break;
        }
        case Setting::Minutes:
            // The load lets 0 through as the only value below 1, and it shows as 5, the window's
            // default: 0 gives 5, 12 gives 12.
            values.popCycleMinutes = minutes == 0 ? 5 : int(minutes);
            break;
        case Setting::Cycle:
            // Kept as text because the window edits it as text; saveConfiguration parses it back
            // with settingNumber.
            values.smtpConnectionCycle = QString::number(row.number(column));
            break;
        }
    }
    // Letter case counts: only "IMAP4" itself is IMAP.
    if (values.responseServerType != QLatin1String("IMAP4"))
        values.responseServerType = QStringLiteral("POP3");
    return values;
}

// The values the save stores, in the row's column names: texts cut to the width their column has
// now, yes/no as -1 and 0, passwords protected (an unreadable stored one stays as it is until a
// new one is typed). False (and why) when a password cannot be protected.
bool valuesToStore(db::Connection& master,
                   const ConfigurationValues& values,
                   qint32 cycle,
                   core::ConfigurationValues* stored,
                   QString* error)
{
    // Walks the same table as the load, so `stored` lists the columns in table order; a password
    // that is skipped is simply absent from it.
    for (const Setting& setting : settings) {
        const QString column = setting.column;
        QVariant value;
        switch (setting.kind) {
        case Setting::Text: {
            const QString& text = values.*setting.text;
            // The width is asked of the database for each text column on every save, so a widened
            // column takes longer texts at once. With a width of 50, a 60-character server name is
            // stored as its first 50 characters; with no width the whole text is stored.
            const std::optional<int> width = configurationColumnWidth(master, setting.column);
            value = width ? text.left(*width) : text;
            break;
        }
        case Setting::YesNo:
            value = values.*setting.flag ? qint64(-1) : qint64(0);
            break;
        case Setting::Password: {
            const QString& clear = values.*setting.text;
            // The unreadable stored password stays untouched because its column is left out of
            // `stored` while the box is empty; typing any password replaces it.
            if (values.*setting.flag && clear.isEmpty())
                continue;
            QString why;
            const std::optional<QString> protectedText = PasswordToStore(clear, &why);
            // A failure here ends the whole preparation before anything is written.
            if (!protectedText)
                return fail(error, QStringLiteral("The password cannot be stored protected: %1").arg(why));
            value = *protectedText;
            break;
        }
        case Setting::Minutes:
            value = qint64(values.popCycleMinutes);
            break;
        case Setting::Cycle:
            value = qint64(cycle);
            break;
        }
        stored->append({column, value});
    }
    return true;
}

} // namespace

std::optional<ConfigurationValues> loadConfiguration(db::Connection& master, QString* error)
{
    // A missing row ends the load here; `error` is left to Configuration::read.
    const std::optional<core::Configuration> row = core::Configuration::read(master, error);
    if (!row)
        return std::nullopt;
    for (const Setting& setting : settings) {
        // Every column must exist before anything is read, so valuesFromRow can treat each one as
        // present.
        if (!row->has(setting.column)) {
            fail(error, QStringLiteral("tblConfiguration has no column %1").arg(setting.column));
            return std::nullopt;
        }
    }
    const qint64 minutes = row->number(core::column::popCycleMinutes);
    // The range is checked here rather than in valuesFromRow: values 0 to 15 pass, with 0 turned
    // into 5 there, and 20 or -1 make the load fail.
    if (minutes < 0 || minutes > 15) {
        fail(error, QStringLiteral("POPCycleMinutes holds %1, not a number of minutes from 1 to 15").arg(minutes));
        return std::nullopt;
    }
    return valuesFromRow(*row, minutes);
}

std::optional<int> configurationColumnWidth(db::Connection& master, QLatin1String column)
{
    return master.columnSize(core::column::configurationTable, column);
}

bool saveConfiguration(db::Connection& master, const ConfigurationValues& values, QString* error)
{
    // The cycle text is parsed and rounded to a 32-bit whole number before anything else, so a
    // value outside the qint32 range, such as 3000000000, fails the save.
    const std::optional<qint32> cycle = wholeNumber(settingNumber(values.smtpConnectionCycle));
    if (!cycle)
        return fail(error,
                    QStringLiteral("The number of emails per SMTP connection (%1) is too large")
                        .arg(values.smtpConnectionCycle));
    core::ConfigurationValues stored;
    // Values are prepared before the transaction opens, so a password that cannot be protected
    // stops the save with nothing written.
    if (!valuesToStore(master, values, *cycle, &stored, error))
        return false;

    db::Transaction transaction(master);
    if (!transaction.isActive())
        return fail(error, transaction.error());
    // All prepared columns go to writeConfiguration in one call; if it fails, its reason is
    // returned and no commit is made.
    if (!core::writeConfiguration(master, stored, error))
        return false;
    return transaction.commit(error);
}

QStringList popCycleItems()
{
    // Item i reads i+1 minutes, and only the first item is singular.
    QStringList items{QStringLiteral("1 Minute")};
    for (int minutes = 2; minutes <= 15; ++minutes)
        items << QStringLiteral("%1 Minutes").arg(minutes);
    return items;
}

std::optional<ValidationFailure> validateConfiguration(const ConfigurationValues& values)
{
    // With both switches off, none of the four boxes is required.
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
    // Boxes are checked in index order, so the first empty one is reported: with all four empty,
    // box 0 and its message come back.
    for (int box = 0; box < 4; ++box) {
        if (boxes[box]->isEmpty())
            return ValidationFailure{box, QString::fromUtf8(messages[box])};
    }
    return std::nullopt;
}

} // namespace config
