/*
 * Builds the download request for the subscriber service, keeps each list's account, and streams
 * the XML recordset reply into the list table. The user name lives in tblListManagement and the
 * password is sealed in the user's settings; loadListbriarAccount prefers the settings value, and
 * saveListbriarAccount writes it before it blanks the row's password column. importListbriarReply
 * opens the reply file and prepares a three-column insert inside one transaction, then hands both
 * to ReplyRows. ReplyRows reads the XML token by token, collects the declared column names, checks
 * them at the first row, and binds each row's attributes to the insert. Commit is attempted only
 * when reading reported no error.
 */
#include "postvane/imports/Listbriar.h"

#include "common/core/LocaleText.h"
#include "common/core/SettingKeys.h"
#include "common/core/StoredPassword.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/protect/Protect.h"

#include <QFile>
#include <QSettings>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <cmath>

namespace imports {

namespace {

// Opens the settings under the program's organisation and application names on every call;
// fallback is returned when the key is absent.
QVariant userSetting(const QString& key, const QVariant& fallback = {})
{
    const QSettings settings(core::settingsOrganisation, core::settingsApplication);
    return settings.value(key, fallback);
}

// The three columns the reply must declare; the name of the first missing, empty when none is.
QString missingColumn(const QStringList& declared)
{
    // Checked in this fixed order, so declared {"FirstName", "CreateDate"} gives "Email", and an
    // empty list also gives "Email".
    for (const char* column : {"Email", "FirstName", "CreateDate"}) {
        if (!declared.contains(QLatin1String(column)))
            return QString::fromLatin1(column);
    }
    return QString();
}

// One entry per list in the protected store; the list name is percent-encoded so that no
// character of it acts as a settings group separator.
QString credentialKey(const QString& list)
{
    // For example, the list "A/B" becomes "A%2FB", so the "/" does not open a settings subgroup.
    return core::userkey::listbriarCredential + QString::fromLatin1(QUrl::toPercentEncoding(list));
}

// Sets the text only when the caller passed somewhere to put it; always returns false, so callers
// can write "return fail(...)".
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// No size, or a size of 0 or less, keeps the whole text; with size 3, "Alice" becomes "Ali".
QString cutTo(const QString& text, std::optional<int> size)
{
    return size && *size > 0 ? text.left(*size) : text;
}

// The reply's recordset read into the list's insert, row by row; the first error stops it.
class ReplyRows
{
public:
    // Keeps references to the insert and to the caller's onRow, so both must outlive this object;
    // importListbriarReply keeps all three in one call.
    ReplyRows(db::Statement& insert,
              std::optional<int> firstNameSize,
              std::optional<int> emailSize,
              const std::function<void(qint64 count)>& onRow)
        : m_insert(insert)
        , m_firstNameSize(firstNameSize)
        , m_emailSize(emailSize)
        , m_onRow(onRow)
    {}

    // The error that stopped the reading; empty when every row was stored.
    QString read(QIODevice& file);

    // Rows whose insert ran successfully so far.
    qint64 count() const { return m_count; }

private:
    QString readToken(QXmlStreamReader& xml);

    QString storeRow(const QXmlStreamAttributes& attributes);

    db::Statement& m_insert;
    std::optional<int> m_firstNameSize;
    std::optional<int> m_emailSize;
    const std::function<void(qint64 count)>& m_onRow;
    // Names from the AttributeType elements, in document order, whether or not data has begun.
    QStringList m_declared;
    // True between the start and end of the data element; a row element outside data is not
    // stored.
    bool m_inData = false;
    // Set at the first row so the column check runs once; read() checks again when no row ever
    // came.
    bool m_checkedColumns = false;
    bool m_stopped = false; // a row could not be stored
    qint64 m_count = 0;
};

// The loop ends at the first error, a stopped insert, or the document's end; a parse error
// surfaces only after the loop. A reply that declares all three columns but holds no row succeeds
// with a count of 0. A reply with no AttributeType at all counts as no recordset.
QString ReplyRows::read(QIODevice& file)
{
    QXmlStreamReader xml(&file);
    QString error;
    while (error.isEmpty() && !m_stopped && !xml.atEnd())
        error = readToken(xml);
    if (error.isEmpty() && xml.hasError())
        error = QStringLiteral("The reply is no recordset document: %1").arg(xml.errorString());
    if (error.isEmpty() && !m_checkedColumns) {
        if (m_declared.isEmpty())
            error = QStringLiteral("The reply is no recordset document");
        else if (const QString missing = missingColumn(m_declared); !missing.isEmpty())
            error = QStringLiteral("The reply has no column %1").arg(missing);
    }
    return error;
}

// Handles one token at a time so that a DTD or entity reference ends reading before anything after
// it is processed. The end of data is noted before the start-element filter, because it is an end
// token. An AttributeType without a name attribute adds an empty name, which matches none of the
// three required columns.
QString ReplyRows::readToken(QXmlStreamReader& xml)
{
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::DTD)
        return QStringLiteral("The reply holds a document type declaration");
    if (token == QXmlStreamReader::EntityReference)
        return QStringLiteral("The reply holds an entity reference");
    if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("data"))
        m_inData = false;
    if (token != QXmlStreamReader::StartElement)
        return {};
    const QStringView name = xml.name();
    if (name == QLatin1String("AttributeType")) {
        m_declared << xml.attributes().value(QLatin1String("name")).toString();
    } else if (name == QLatin1String("data")) {
        m_inData = true;
    } else if (m_inData && name == QLatin1String("row")) {
        if (!m_checkedColumns) {
            m_checkedColumns = true;
            if (const QString missing = missingColumn(m_declared); !missing.isEmpty())
                return QStringLiteral("The reply has no column %1").arg(missing);
        }
        return storeRow(xml.attributes());
    }
    return {};
}

// A row with no CreateDate binds a null AddedDate. A CreateDate that db::parseDateTime rejects
// ends reading, naming the text. A parsed date is stored in db::dateTimeText's form. A missing
// FirstName or Email attribute binds empty text. Bind positions 1 to 3 follow the INSERT's column
// order: FirstName, AddedDate, EmailAddress.
QString ReplyRows::storeRow(const QXmlStreamAttributes& attributes)
{
    QVariant added;
    if (attributes.hasAttribute(QLatin1String("CreateDate"))) {
        const QString text = attributes.value(QLatin1String("CreateDate")).toString();
        const std::optional<QDateTime> when = db::parseDateTime(text);
        if (!when)
            return QStringLiteral("The subscription date \"%1\" is no date").arg(text);
        added = db::dateTimeText(*when);
    }
    m_insert.bind(1, cutTo(attributes.value(QLatin1String("FirstName")).toString(), m_firstNameSize));
    m_insert.bind(2, added);
    m_insert.bind(3, cutTo(attributes.value(QLatin1String("Email")).toString(), m_emailSize));
    QString error;
    const bool stored = m_insert.run(&error);
    // Reset whether or not the run succeeded, so the next row binds into a fresh execution.
    m_insert.reset();
    if (!stored) {
        m_stopped = true;
        return error;
    }
    ++m_count;
    // Told the running count after each stored row, so the first call gets 1.
    if (m_onRow)
        m_onRow(m_count);
    return {};
}

} // namespace

// Every trailing slash is chopped, so a setting ending in "//" loses both, and listbriarRequest's
// "/lbdownload1.asp" follows with exactly one slash.
QString listbriarServiceAddress()
{
    QString address =
        userSetting(core::userkey::listbriarService, QStringLiteral("https://www.listbriar.example")).toString();
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QUrl listbriarManagementPage()
{
    return QUrl(userSetting(core::userkey::listbriarManagement, QStringLiteral("https://www.listbriar.example/manage/"))
                    .toString());
}

// Worked example: 1 January 1900 at 18:00 is 2 days after the base date, with a fraction of 0.75.
// That gives "750000", which trims to "2.75" where the decimal point is ".".
QString dateSerialText(const QDateTime& when)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(when.date());
    // Milliseconds of the day over the 86400000 in a day.
    const double fraction = when.time().msecsSinceStartOfDay() / 86400000.0;
    // Six decimals at most, trailing zeros dropped; the decimal point stays, as the number
    // format always wrote it.
    QString decimals = QString::number(qint64(std::llround(fraction * 1e6))).rightJustified(6, QLatin1Char('0'));
    qint64 whole = days;
    if (decimals.size() > 6) { // rounded up to the next day
        whole += 1;
        decimals = QStringLiteral("000000");
    }
    // At midnight all six zeros go, leaving "2." with the point but no digits. Any time after
    // about 23:59:59.914 rounds to 1000000, which the branch above turns into the next whole day.
    while (decimals.endsWith(QLatin1Char('0')))
        decimals.chop(1);
    // The user's decimal separator, so a comma locale writes "2,75"; listbriarRequest then
    // percent-encodes it.
    return QString::number(whole) + FormatLocale().decimalPoint() + decimals;
}

QUrl listbriarRequest(
    const QString& service, const QString& user, const QString& password, bool entireList, const QDateTime& now)
{
    QUrl url(service + QStringLiteral("/lbdownload1.asp"));
    // Each value is percent-encoded whole, so "&", "=", "+" or "#" in a password stay in it.
    auto encode = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The user name and password travel in the query itself. Percent-encoding turns "%" into "%25"
    // and "&" into "%26", so the already-encoded text is passed to setQuery whole.
    QString query = QStringLiteral("U=") + encode(user) + QStringLiteral("&P=") + encode(password);
    if (entireList)
        query += QStringLiteral("&C=FULL");
    query += QStringLiteral("&T=") + encode(dateSerialText(now));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

// Only the key's absence is decided here; whether a stored value yields a password is
// tryUnprotect's result.
std::optional<QString> storedListbriarPassword(const QString& list)
{
    const QVariant stored = userSetting(credentialKey(list));
    if (!stored.isValid())
        return std::nullopt;
    // A sealed value that no longer opens is no password: it is never sent anywhere.
    return protect::tryUnprotect(stored.toString());
}

// With several rows for the same list name, the one with the lowest ListID is used. A query error
// returns nullopt with its text. No row at all inserts one with empty user name and password and
// returns an empty account.
std::optional<ListbriarAccount> loadListbriarAccount(db::Connection& lists, const QString& list, QString* error)
{
    db::Statement row(lists,
                      QStringLiteral("SELECT ListbriarUsername, ListbriarPassword FROM tblListManagement "
                                     "WHERE ListName = ? ORDER BY ListID LIMIT 1"));
    row.bind(1, list);
    ListbriarAccount account;
    if (row.next()) {
        account.username = row.text(0);
        const std::optional<QString> stored = storedListbriarPassword(list);
        // The settings store wins over the column, so after a save the column's blanked value is
        // never read.
        account.password = stored ? *stored : PasswordFromStored(row.value(1));
        return account;
    }
    if (row.hasError()) {
        fail(error, row.error());
        return std::nullopt;
    }
    if (!db::execute(lists,
                     QStringLiteral("INSERT INTO tblListManagement (ListName, ListbriarUsername, ListbriarPassword) "
                                    "VALUES (?, '', '')"),
                     {list},
                     error))
        return std::nullopt;
    return account;
}

// Sealing comes first, and a sealing failure returns before anything changes. A settings write
// that does not sync leaves the row untouched, so the old column password remains. If the row
// update fails after the settings write, loading still finds the new password, because loading
// reads the store first.
bool saveListbriarAccount(db::Connection& lists, const QString& list, const ListbriarAccount& account, QString* error)
{
    const std::optional<QString> sealed = PasswordToStore(account.password, error);
    if (!sealed)
        return false;
    {
        QSettings settings(core::settingsOrganisation, core::settingsApplication);
        settings.setValue(credentialKey(list), *sealed);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return fail(error, QStringLiteral("The password could not be stored in the settings"));
    }

    // columnSize gives no size when the column has none, and cutTo then keeps the whole name.
    const QString username = cutTo(
        account.username, lists.columnSize(QStringLiteral("tblListManagement"), QStringLiteral("ListbriarUsername")));
    db::Transaction txn(lists);
    if (!txn.isActive())
        return fail(error, txn.error());
    const QVariant id =
        db::scalar(lists,
                   QStringLiteral("SELECT ListID FROM tblListManagement WHERE ListName = ? ORDER BY ListID LIMIT 1"),
                   {list},
                   error);
    bool stored = false;
    // No row yet: one is made with the password column already empty.
    if (id.isNull()) {
        stored = db::execute(lists,
                             QStringLiteral("INSERT INTO tblListManagement (ListName, ListbriarUsername, "
                                            "ListbriarPassword) VALUES (?, ?, '')"),
                             {list, username},
                             error);
    } else {
        stored =
            db::execute(lists,
                        QStringLiteral("UPDATE tblListManagement SET ListbriarUsername = ?, ListbriarPassword = '' "
                                       "WHERE ListID = ?"),
                        {username, id},
                        error);
    }
    // True only when the insert or update succeeded and the commit succeeded; commit is not
    // attempted after a failed write.
    return stored && txn.commit(error);
}

// A file that will not open reports QFile's error text. The list name is quoted as an identifier
// into the INSERT. The column sizes passed to ReplyRows cut FirstName and EmailAddress to their
// defined lengths.
ListbriarImport importListbriarReply(db::Connection& lists,
                                     const QString& list,
                                     const QString& replyPath,
                                     const std::function<void(qint64 count)>& onRow)
{
    ListbriarImport result;
    QFile file(replyPath);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    db::Statement insert(lists,
                         QStringLiteral("INSERT INTO %1 (FirstName, AddedDate, EmailAddress) VALUES (?, ?, ?)")
                             .arg(db::quoteIdent(list)));
    if (!insert.isValid()) {
        result.error = insert.error();
        return result;
    }
    // One transaction: a reply cut short or broken part-way stores no subscriber at all.
    db::Transaction txn(lists);
    if (!txn.isActive()) {
        result.error = txn.error();
        return result;
    }

    ReplyRows rows(insert,
                   lists.columnSize(list, QStringLiteral("FirstName")),
                   lists.columnSize(list, QStringLiteral("EmailAddress")),
                   onRow);
    QString error = rows.read(file);
    // Commit runs only after a clean read. A commit that fails without text gets a fixed message,
    // so ok is false only when error is non-empty.
    if (error.isEmpty() && !txn.commit(&error) && error.isEmpty())
        error = QStringLiteral("The subscribers could not be stored");
    result.error = error;
    result.ok = error.isEmpty();
    // The count is shown only on success, since a failure stores no rows.
    result.count = result.ok ? rows.count() : 0;
    return result;
}

} // namespace imports
