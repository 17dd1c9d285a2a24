#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace db {
class Connection;
}

// The subscriber download from the Listbriar service: the account of each list, the request,
// and the reply stored in the list.
namespace imports {

// The largest reply taken, and the longest wait for it.
inline constexpr qint64 listbriarMaxReplyBytes = 64 * 1024 * 1024;
inline constexpr int listbriarTimeoutMs = 60000;

// Settings WebSites/ListbriarService (scheme and host, no trailing slash) and
// WebSites/ListbriarManagement.
QString listbriarServiceAddress();
QUrl listbriarManagementPage();

// The download request: <service>/lbdownload1.asp with U, P, then C=FULL for the entire list,
// then T, the values percent-encoded.
QUrl listbriarRequest(
    const QString& service, const QString& user, const QString& password, bool entireList, const QDateTime& now);
// The date-time serial number the request carries: days since 30 December 1899 with the time of
// day as a fraction of at most six decimals ("######.######" with the user's decimal separator).
QString dateSerialText(const QDateTime& when);

// A list's stored account.
struct ListbriarAccount
{
    QString username;
    QString password;
};

// Reads the list's tblListManagement row, making one with empty texts when there is none. The
// password comes from the protected store, else from the row's password column (the form earlier
// versions kept).
std::optional<ListbriarAccount> loadListbriarAccount(db::Connection& lists, const QString& list, QString* error);
// Keeps the account: the password goes to the protected store first, only then is the row's
// password column emptied, so a failure never loses it; the user name is cut to its column.
[[nodiscard]] bool
saveListbriarAccount(db::Connection& lists, const QString& list, const ListbriarAccount& account, QString* error);
// The password in the protected store; nullopt when it holds none for the list.
std::optional<QString> storedListbriarPassword(const QString& list);

// Appends one row per subscriber of the reply document (an XML recordset: Email, FirstName and
// CreateDate) to the list, in document order. The reply is read without document type
// declarations or entities. All rows or none: after an error the list is as it was and count is 0.
// onRow is told the count after each row read.
struct ListbriarImport
{
    bool ok = false;
    qint64 count = 0;
    QString error;
};
ListbriarImport importListbriarReply(db::Connection& lists,
                                     const QString& list,
                                     const QString& replyPath,
                                     const std::function<void(qint64 count)>& onRow = {});

} // namespace imports
