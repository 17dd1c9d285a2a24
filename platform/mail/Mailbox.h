#pragma once

#include "platform/mail/MailTypes.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace mail {

// Where a response mailbox is and how to log on to it.
struct MailboxAccount
{
    QString host;
    int port = 0;
    QString user;
    QString password;
    bool useSsl = false; // implicit TLS (pop3s/imaps); without it STARTTLS is used when offered
    int connectTimeoutSeconds = 30;
    int idleTimeoutSeconds = 60; // a reply that has not ended this long after its command fails it
    // A message's reply, once this long under way, must keep up this rate over the bytes received
    // since its start: a server that trickles it ends the session.
    int leastRateAfterSeconds = 60;
    qint64 leastBytesPerSecond = 64 * 1024;
    // The session lists and reads the first this many messages only: a check asks the server for
    // no more than it will handle, whatever the mailbox's size.
    int maxMessages = 1000;
};

// Which step of a session failed, so the caller can say "connect" or "login" failed.
enum class MailboxFailure
{
    None,
    Connect, // no connection, TLS handshake or peer check failed
    Login, // the server refused the user name or password
    Folder, // the folder cannot be selected (IMAP)
    Command, // a command after the log-on failed
    // One message cannot be read (refused, larger than the session reads, sent larger than
    // announced): it stays in the mailbox, the text says why, and the session goes on.
    Unreadable,
};

struct MailboxError
{
    MailboxError() = default;
    MailboxError(MailboxFailure failure, QString text)
        : failure(failure)
        , text(std::move(text))
    {}

    MailboxFailure failure = MailboxFailure::None;
    QString text;
    // A close that failed: the messages removed that it left in the mailbox, each with why (a close
    // that deleted all but these fails as Unreadable).
    std::map<int, QString> kept;
    // Of `kept`, those the server may have deleted all the same: the reply that would tell was lost,
    // or another client may have removed them.
    std::set<int> mayBeGone;
    // Messages the server says it no longer has (another client removed them), so they do not stay:
    // of `kept`, or the message of a fetch that failed as Unreadable.
    std::set<int> gone;
};

// A message the caller did not remove that a close's own expunge took: IMAP4 without UIDPLUS
// expunges every message flagged \Deleted, those another client flagged too.
struct TakenByClose
{
    bool sure = true; // false: the expunge's reply was lost, so it may have taken it
    QString why;
};

// A POP3 or IMAP4 mailbox session as the response-mailbox reader uses it: log on, open (POP3: take
// the UIDL list; IMAP4: select the folder), fetch and delete messages by their number 1..count, and
// close so that the deletions take effect (POP3 QUIT, IMAP4 EXPUNGE), or close keeping every message.
// A number stands for the message the opening listed under it: the session deletes that message by
// its identity (POP3: UIDL, IMAP4: UID), and one whose identity another message shares is neither
// read nor deleted. Tests fake this interface.
class Mailbox
{
public:
    virtual ~Mailbox() = default;

    // Connects, secures and authenticates.
    [[nodiscard]] virtual bool login(MailboxError* error) = 0;
    // True once a login sent the password without TLS (whatever the server answered), so the
    // caller can say so before the login's outcome.
    virtual bool sentPasswordInClear() const { return false; }
    // POP3: lists the messages (the folder is ignored); IMAP4: selects the folder.
    [[nodiscard]] virtual bool openFolder(const QString& folder, MailboxError* error) = 0;
    // The number of messages seen by openFolder; messages arriving later wait for the next session.
    // Only the first maxMessages of them can be fetched.
    virtual int messageCount() const = 0;
    // The whole message n (1-based) as the server holds it. A message that cannot be read fails as
    // Unreadable and the session goes on: when its reply was cut off mid-way, the next call opens a
    // new session, in which the other messages keep their numbers and their removals.
    [[nodiscard]] virtual std::optional<QByteArray> fetch(int number, MailboxError* error) = 0;
    // Marks message n for deletion.
    [[nodiscard]] virtual bool remove(int number, MailboxError* error) = 0;
    // The caller will fetch messages first..last next, in this order: a session may ask the server
    // for some of them now, so that the server prepares them while the caller works and their
    // replies share round trips. Only a hint: each fetch gives the same result either way.
    virtual void fetchAhead(int first, int last)
    {
        (void)first;
        (void)last;
    }
    // Ends the session, committing the deletions; a removed message it could not delete is named in
    // the failure's `kept`.
    [[nodiscard]] virtual bool close(MailboxError* error) = 0;
    // After close(): the messages it took that the caller did not remove, with why.
    virtual std::map<int, TakenByClose> takenByClose() const { return {}; }
    // Ends the session without making any deletion: every message stays in the mailbox, those
    // removed included, and no later session or expunge removes them.
    virtual void closeKeepingAll() = 0;
};

std::unique_ptr<Mailbox> makePop3Mailbox(MailboxAccount account, TraceFunction transcript = {});
std::unique_ptr<Mailbox> makeImapMailbox(MailboxAccount account, TraceFunction transcript = {});

} // namespace mail
