#include "platform/mail/Pop3Mailbox.h"

#include "platform/mail/MailboxSupport.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

namespace mail {

Pop3Mailbox::Pop3Mailbox(MailboxAccount account, TraceFunction transcript)
    : ChannelMailbox(std::move(account), std::move(transcript), "POP3", "pop3")
{}

Pop3Mailbox::~Pop3Mailbox() = default;

bool Pop3Mailbox::command(const QByteArray& command, MailboxError* error, QByteArray* status)
{
    if (!usable(error))
        return false;
    MailboxError failure;
    if (!m_channel.send(command, &failure))
        return broken(failure, error);
    // The replies to RETRs sent ahead come first.
    collectAll();
    if (!usable(error))
        return false;
    m_channel.beginReply(command);
    return readStatus(error, status);
}

bool Pop3Mailbox::readStatus(MailboxError* error, QByteArray* status)
{
    QByteArray reply;
    MailboxError failure;
    if (!readStatusLine(&reply, &failure))
        return broken(failure, error);
    if (!reply.startsWith("+OK")) {
        setError(error, MailboxFailure::Command, CommandChannel::refusedText(reply));
        return false;
    }
    if (status)
        *status = reply;
    return true;
}

bool Pop3Mailbox::readStatusLine(QByteArray* reply, MailboxError* error)
{
    if (!m_channel.readLine(reply, error))
        return false;
    // Only "-ERR" refuses: anything else the command cannot have ("+ go on") is a broken conversation.
    if (reply->startsWith("+OK") || reply->startsWith("-ERR"))
        return true;
    return m_channel.dropped(QStringLiteral("The server's reply to %1 is no POP3 reply (%2), so the connection was "
                                            "dropped.")
                                 .arg(QString::fromUtf8(m_channel.replyName()),
                                      QString::fromUtf8(reply->left(CommandChannel::maxShownReply))),
                             error);
}

qint64 Pop3Mailbox::announcedSize(int number) const
{
    return m_sizes.at(number - 1);
}

namespace {
// The APOP timestamp of a greeting ("<1896.697170952@dbc.mtview.ca.us>"), or nothing.
QByteArray apopTimestamp(const QByteArray& greeting)
{
    const qsizetype open = greeting.indexOf('<');
    const qsizetype close = open < 0 ? -1 : greeting.indexOf('>', open);
    if (close < 0 || !greeting.mid(open, close - open).contains('@'))
        return {};
    return greeting.mid(open, close - open + 1);
}

bool isChallenge(const QByteArray& line)
{
    return line == "+" || line.startsWith("+ ");
}

// A refusal that says the message is no longer there: dovecot's "-ERR Message 10 expunged.", RFC
// 1939's "-ERR no such message".
bool saysGone(const QByteArray& refusal)
{
    const QByteArray words = refusal.toLower();
    return words.contains("expunged") || words.contains("no such message");
}
} // namespace

bool Pop3Mailbox::logIn(MailboxError* error)
{
    MailboxError failure;
    if (!m_channel.send("CAPA", &failure))
        return broken(failure, error);
    QByteArray reply;
    if (!readStatusLine(&reply, &failure))
        return broken(failure, error);
    LoginOffer offer;
    bool offersStls = false;
    if (reply.startsWith("+OK")) {
        QByteArray listing;
        if (!m_channel.readDotTerminated(&listing, &failure))
            return broken(failure, error);
        for (const QByteArray& line : listing.split('\n')) {
            const QList<QByteArray> words = line.trimmed().toUpper().split(' ');
            if (words.constFirst() == "USER")
                offer.native = true;
            else if (words.constFirst() == "STLS")
                offersStls = true;
            else if (words.constFirst() == "SASL")
                offer.mechanisms = words.mid(1);
        }
    } else {
        // A server without CAPA knows only the commands every POP3 server has.
        offer.native = true;
    }
    if (offersStls && !m_channel.isTls())
        return notEncrypted(error);
    const QByteArray timestamp = apopTimestamp(greeting());
    offer.apop = !timestamp.isEmpty();
    LoginMethod method = LoginMethod::None;
    if (!pickLogin(offer, &method, error)) {
        m_channel.shutDown();
        return false;
    }
    const QByteArray user = m_account.user.toUtf8();
    const QByteArray password = m_account.password.toUtf8();
    switch (method) {
    case LoginMethod::Native:
        if (!m_channel.send("USER " + user, &failure) || !readStatusLine(&reply, &failure))
            return broken(failure, error);
        if (!reply.startsWith("+OK"))
            return loginRefused(reply, error);
        passwordGoes(method);
        if (!m_channel.sendSecret("PASS " + password, "PASS (hidden)", &failure) || !readStatusLine(&reply, &failure))
            return broken(failure, error);
        break;
    case LoginMethod::Apop: {
        const QByteArray digest = QCryptographicHash::hash(timestamp + password, QCryptographicHash::Md5).toHex();
        if (!m_channel.sendSecret("APOP " + user + ' ' + digest, "APOP (hidden)", &failure) ||
            !readStatusLine(&reply, &failure))
            return broken(failure, error);
        break;
    }
    default: {
        const QByteArray name = method == LoginMethod::Plain   ? "PLAIN"
                                : method == LoginMethod::Login ? "LOGIN"
                                                               : "CRAM-MD5";
        if (!m_channel.send("AUTH " + name, &failure))
            return broken(failure, error);
        if (!answerChallenges(
                method, [](const QByteArray& line) { return !isChallenge(line); }, &reply, error))
            return false;
        break;
    }
    }
    return reply.startsWith("+OK") || loginRefused(reply, error);
}

bool Pop3Mailbox::stat(int* count, MailboxError* error)
{
    QByteArray status;
    if (!command("STAT", error, &status))
        return false;
    bool ok = false;
    *count = status.simplified().split(' ').value(1).toInt(&ok);
    if (ok && *count >= 0)
        return true;
    return m_channel.dropped(
        QStringLiteral("The server's reply to STAT gives no message count (%1), so the connection was dropped.")
            .arg(QString::fromUtf8(status.left(CommandChannel::maxShownReply))),
        error);
}

bool Pop3Mailbox::listEach(
    const QList<QByteArray>& names, int last, bool whole, QList<QList<QByteArray>>* values, MailboxError* error)
{
    values->clear();
    for (qsizetype k = 0; k < names.size(); ++k)
        values->append(QList<QByteArray>(last));
    if (last <= 0)
        return true;
    QList<QByteArray> commands;
    for (const QByteArray& name : names) {
        if (whole)
            commands << name;
        for (int n = 1; !whole && n <= last; ++n)
            commands << name + ' ' + QByteArray::number(n);
    }
    // Back to back, so no command waits for the reply before it; the account's limit keeps the
    // write to a few KB.
    MailboxError failure;
    if (!m_channel.sendAll(commands, &failure))
        return broken(failure, error);
    qsizetype at = 0;
    for (qsizetype k = 0; k < names.size(); ++k) {
        QList<QByteArray>& list = (*values)[k];
        if (whole) {
            const qsizetype bound = CommandChannel::listingBound(last);
            m_channel.beginReply(commands.at(at++), bound, m_channel.idleMs() + CommandChannel::transferMs(bound));
            QByteArray reply;
            if (!readStatusLine(&reply, &failure))
                return broken(failure, error);
            // A refusal leaves every value unknown.
            QByteArray lines;
            if (reply.startsWith("+OK") && !m_channel.readDotTerminated(&lines, &failure))
                return broken(failure, error);
            for (const QByteArray& line : lines.split('\n')) {
                const QList<QByteArray> words = line.simplified().split(' ');
                bool ok = false;
                const int n = words.constFirst().toInt(&ok);
                if (ok && words.size() >= 2 && n >= 1 && n <= last)
                    list[n - 1] = words.at(1);
            }
            continue;
        }
        for (int n = 1; n <= last; ++n) {
            m_channel.beginReply(commands.at(at++));
            QByteArray reply;
            if (!readStatusLine(&reply, &failure))
                return broken(failure, error);
            // "+OK n value"; a refusal leaves the value unknown.
            const QList<QByteArray> words = reply.simplified().split(' ');
            if (words.size() >= 3 && words.at(0) == "+OK" && words.at(1) == QByteArray::number(n))
                list[n - 1] = words.at(2);
        }
    }
    return true;
}

namespace {
// The messages (from 1) whose ID another message of `ids` has too.
std::set<int> sharing(const QList<QByteArray>& ids)
{
    std::map<QByteArray, int> first;
    std::set<int> shared;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (ids.at(i).isEmpty())
            continue;
        const auto [found, added] = first.emplace(ids.at(i), int(i + 1));
        if (!added) {
            shared.insert(found->second);
            shared.insert(int(i + 1));
        }
    }
    return shared;
}
} // namespace

bool Pop3Mailbox::openFolder(const QString&, MailboxError* error)
{
    m_count = 0;
    m_numbers.clear();
    m_uidls.clear();
    m_sizes.clear();
    m_shared.clear();
    if (!stat(&m_count, error))
        return false;
    // Only the messages this session may read are listed: their sizes bound what a RETR may
    // bring, their IDs find them again in a new session.
    const int listed = qMin(m_count, qMax(0, m_account.maxMessages));
    m_listedWhole = listed == m_count;
    QList<QList<QByteArray>> values;
    if (!listEach({"LIST", "UIDL"}, listed, m_listedWhole, &values, error))
        return false;
    m_uidls = values.at(1);
    m_shared = sharing(m_uidls);
    for (int n = 1; n <= listed; ++n) {
        m_numbers << n;
        bool ok = false;
        const qint64 size = values.at(0).at(n - 1).toLongLong(&ok);
        m_sizes << (ok && size >= 0 ? size : -1);
    }
    return true;
}

bool Pop3Mailbox::reopen(MailboxError* error)
{
    int count = 0;
    if (!stat(&count, error))
        return false;
    // Any order: another client may have deleted messages, added others in front or reordered them.
    const int last = qMin(count, qMax(0, m_account.maxMessages));
    m_listedWhole = last == count;
    QList<QList<QByteArray>> values;
    if (!listEach({"LIST", "UIDL"}, last, m_listedWhole, &values, error))
        return false;
    const QList<QByteArray>& uidls = values.at(1);
    const std::set<int> shared = sharing(uidls);
    std::map<QByteArray, int> numberOf;
    for (qsizetype i = 0; i < uidls.size(); ++i) {
        if (!uidls.at(i).isEmpty())
            numberOf.emplace(uidls.at(i), int(i + 1));
    }
    bool known = false;
    for (qsizetype i = 0; i < m_numbers.size(); ++i) {
        const auto found = m_uidls.at(i).isEmpty() ? numberOf.end() : numberOf.find(m_uidls.at(i));
        m_numbers[i] = found == numberOf.end() ? 0 : found->second;
        // An ID two messages have finds neither.
        if (m_numbers.at(i) && shared.count(m_numbers.at(i))) {
            m_numbers[i] = 0;
            m_shared.insert(int(i + 1));
        }
        // Listed with another size than the first session gave, it is not taken for ours: a server
        // that gave two messages each other's IDs is seen so.
        m_resized.erase(int(i + 1));
        bool sized = false;
        const qint64 size = m_numbers.at(i) ? values.at(0).at(m_numbers.at(i) - 1).toLongLong(&sized) : -1;
        if (sized && size >= 0 && m_sizes.at(i) >= 0 && size != m_sizes.at(i)) {
            m_numbers[i] = 0;
            m_resized[int(i + 1)] = size;
        }
        known = known || !m_uidls.at(i).isEmpty();
    }
    if (!known && !m_numbers.isEmpty()) {
        setError(error,
                 MailboxFailure::Command,
                 QStringLiteral("The server gives no unique IDs (UIDL), so the messages cannot be found again."));
        return false;
    }
    // The DELEs of the first session went with it.
    m_ahead.clear();
    m_askedUpTo = 0;
    m_removed = m_removedAll;
    m_kept.clear();
    m_mayBeGone.clear();
    m_gone.clear();
    m_refusedDelete.reset();
    return true;
}

QString Pop3Mailbox::notFound(int number) const
{
    if (m_shared.count(number))
        return sharedId("UIDL");
    if (const auto resized = m_resized.find(number); resized != m_resized.end())
        return otherSize("UIDL", resized->second, announcedSize(number));
    // Gone, or its UIDL changed: a POP3 server cannot tell which.
    if (m_listedWhole)
        return QStringLiteral("a new session does not list its UIDL: another client may have removed it");
    return QStringLiteral("a new session does not list its UIDL among the first %1 messages: it may lie further "
                          "on, or another client may have removed it")
        .arg(countText(m_account.maxMessages));
}

bool Pop3Mailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_numbers.size())
        return true;
    setError(
        error,
        MailboxFailure::Command,
        QStringLiteral("There is no message %1 among the first %2 of the mailbox.").arg(number).arg(m_numbers.size()));
    return false;
}

QList<QByteArray> Pop3Mailbox::takeDeletes(qsizetype most)
{
    QList<QByteArray> deletes;
    while (!m_removed.empty() && deletes.size() < most) {
        const int number = *m_removed.begin();
        m_removed.erase(m_removed.begin());
        if (serverNumber(number) == 0) {
            // Not found, or not to be told apart from another: never deleted by another's number.
            m_kept.emplace(number, notFound(number));
            if (!m_shared.count(number) && !m_resized.count(number))
                m_mayBeGone.insert(number);
            continue;
        }
        deletes << "DELE " + QByteArray::number(serverNumber(number));
        m_ahead.push_back(Pending{false, number});
    }
    return deletes;
}

void Pop3Mailbox::fetchAhead(int first, int last)
{
    last = qMin(last, int(m_numbers.size()));
    if (first < 1 || first > last || !ready(nullptr))
        return;
    // Half a window still on its way keeps the server busy until the next RETRs are asked for.
    if (m_askedUpTo >= first + aheadWindow / 2)
        return;
    const int from = qMax(first, m_askedUpTo + 1);
    const int to = qMin(last, first + aheadWindow - 1);
    if (from > to)
        return;
    // The DELEs of the messages removed meanwhile go in the same write.
    QList<QByteArray> commands = takeDeletes(qsizetype(m_removed.size()));
    for (int n = from; n <= to; ++n) {
        // Never asked for, or read already: fetch says why, or gives it.
        if (tooLargeToRead(announcedSize(n), nullptr) || serverNumber(n) == 0 || m_shared.count(n) ||
            m_received.count(n))
            continue;
        commands << "RETR " + QByteArray::number(serverNumber(n));
        m_ahead.push_back(Pending{true, n});
    }
    MailboxError failure;
    if (!m_channel.sendAll(commands, &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_askedUpTo = to;
}

void Pop3Mailbox::collectDelete(int number)
{
    QByteArray reply;
    MailboxError failure;
    if (!readStatusLine(&reply, &failure)) {
        broken(failure, nullptr);
        return;
    }
    if (reply.startsWith("+OK"))
        return;
    // Gone already: nothing of it is left to delete, as the server's words say.
    if (saysGone(reply)) {
        m_kept.emplace(number, QString::fromUtf8(reply.left(CommandChannel::maxShownReply)));
        m_gone.insert(number);
        return;
    }
    const MailboxError refused{MailboxFailure::Command, CommandChannel::refusedText(reply)};
    if (!m_refusedDelete)
        m_refusedDelete = refused;
    m_kept.emplace(number, refused.text);
}

void Pop3Mailbox::collectOne()
{
    const Pending pending = m_ahead.front();
    m_ahead.pop_front();
    if (!pending.retr) {
        if (usable(nullptr)) {
            m_channel.beginReply("DELE " + QByteArray::number(serverNumber(pending.number)));
            collectDelete(pending.number);
        }
        return;
    }
    Reply& reply = m_received[pending.number];
    if (!usable(&reply.error))
        return;
    readMessage(pending.number, &reply);
}

void Pop3Mailbox::readMessage(int number, Reply* reply)
{
    // Counted from here, not from the write: the replies before it were read first.
    m_channel.beginReply("RETR " + QByteArray::number(serverNumber(number)));
    m_channel.keepLeastRate();
    QByteArray status;
    MailboxError failure;
    if (!readStatusLine(&status, &failure)) {
        broken(failure, &reply->error);
        return;
    }
    // Refused: the message stays, named with the server's words, unless they say it is gone.
    if (!status.startsWith("+OK")) {
        setError(
            &reply->error, MailboxFailure::Unreadable, QString::fromUtf8(status.left(CommandChannel::maxShownReply)));
        if (saysGone(status))
            reply->error.gone = {number};
        return;
    }
    const qint64 announced = announcedSize(number);
    const qsizetype bound = CommandChannel::messageBound(announced);
    // The body, from its first byte, within the bound IMAP4 sets too; its closing "." line on top.
    m_channel.limitRest(bound + 3, CommandChannel::transferMs(bound));
    QByteArray message;
    if (!m_channel.readDotTerminated(&message, &failure)) {
        if (!m_channel.ranPastBound()) {
            broken(failure, &reply->error);
            return;
        }
        // The rest of its reply, and those of the commands after it, are lost with the connection.
        cutOff(pastItsBound(-1, bound, announced), &reply->error);
        m_ahead.clear();
        m_askedUpTo = number;
        return;
    }
    if (message.isEmpty() && announced > 0) {
        setError(&reply->error, MailboxFailure::Unreadable, sentEmpty(announced));
        return;
    }
    reply->message = std::move(message);
}

void Pop3Mailbox::collectAll()
{
    while (!m_ahead.empty())
        collectOne();
}

bool Pop3Mailbox::retrPending(int number) const
{
    return std::any_of(m_ahead.cbegin(), m_ahead.cend(), [number](const Pending& pending) {
        return pending.retr && pending.number == number;
    });
}

std::optional<QByteArray> Pop3Mailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || tooLargeToRead(announcedSize(number), error))
        return std::nullopt;
    // Its ID finds no one message: were it handled, it could not be deleted.
    if (m_shared.count(number)) {
        m_received.erase(number);
        setError(error, MailboxFailure::Unreadable, sharedId("UIDL"));
        return std::nullopt;
    }
    // A message asked for ahead: its reply comes in order with the others.
    while (retrPending(number))
        collectOne();
    if (auto found = m_received.find(number); found != m_received.end()) {
        Reply reply = std::move(found->second);
        // Messages before it were either fetched or will not be.
        m_received.erase(m_received.begin(), std::next(found));
        if (!reply.message && error)
            *error = reply.error;
        return std::move(reply.message);
    }
    if (!ready(error))
        return std::nullopt;
    if (serverNumber(number) == 0) {
        setError(error, MailboxFailure::Unreadable, notFound(number));
        return std::nullopt;
    }
    MailboxError failure;
    if (!m_channel.send("RETR " + QByteArray::number(serverNumber(number)), &failure)) {
        broken(failure, error);
        return std::nullopt;
    }
    collectAll();
    if (!usable(error))
        return std::nullopt;
    Reply reply;
    readMessage(number, &reply);
    if (!reply.message && error)
        *error = reply.error;
    return std::move(reply.message);
}

bool Pop3Mailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || isBroken(error))
        return false;
    m_removed.insert(number);
    m_removedAll.insert(number);
    return true;
}

bool Pop3Mailbox::deleteRemoved(MailboxError* error)
{
    collectAll();
    m_received.clear();
    if (!usable(error))
        return false;
    while (!m_removed.empty()) {
        MailboxError failure;
        if (!m_channel.sendAll(takeDeletes(deleteBatch), &failure))
            return broken(failure, error);
        collectAll();
        if (!usable(error))
            return false;
    }
    // The others are still deleted; the first refusal is what the caller hears of.
    if (m_refusedDelete) {
        if (error)
            *error = *m_refusedDelete;
        m_refusedDelete.reset();
        return false;
    }
    return true;
}

bool Pop3Mailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    // The replies still on their way come first: one cut off among them leaves the deletions to a
    // new session too.
    if (usable(nullptr))
        collectAll();
    m_received.clear();
    // Cut off: the deletions go in a new session; without any the server has nothing to make.
    // Never logged in: nothing to end.
    if ((isOutOfStep() && m_removedAll.empty()) || (!m_channel.isOpen() && !isOutOfStep() && !isBroken(nullptr))) {
        m_session.reset();
        return true;
    }
    MailboxError failure;
    MailboxError refused;
    bool deleted = true;
    bool quitSent = false;
    bool ok = ready(&failure);
    if (ok) {
        deleted = deleteRemoved(&refused);
        // QUIT is what commits the deletions (never RSET); its reply tells whether they were made.
        quitSent = usable(&failure);
        ok = quitSent && command("QUIT", &failure);
        if (ok)
            m_channel.shutDown(); // the server has ended the session: nothing more to say to it
    }
    m_session.reset();
    if (!ok && quitSent && failure.failure == MailboxFailure::Connect) {
        // The server may have made the deletions before its reply was lost: the words say no more.
        const QString why =
            QStringLiteral("the server may have deleted it, for its reply to QUIT did not come: ") + failure.text;
        for (const int number : m_removedAll) {
            if (m_kept.emplace(number, why).second)
                m_mayBeGone.insert(number);
        }
    } else if (!ok) {
        // Without the QUIT's +OK the server makes none of the deletions.
        for (const int number : m_removedAll)
            m_kept.emplace(number, failure.text);
    } else if (!deleted) {
        failure = refused;
    } else if (!m_kept.empty()) {
        const auto stay = std::count_if(
            m_kept.cbegin(), m_kept.cend(), [this](const auto& kept) { return !m_gone.count(kept.first); });
        failure = MailboxError{MailboxFailure::Unreadable,
                               stay > 0 ? QStringLiteral("%1 removed messages stay in the mailbox").arg(stay)
                                        : QStringLiteral("%1 removed messages were gone already").arg(m_kept.size())};
    } else {
        return true;
    }
    failure.kept = m_kept;
    failure.mayBeGone = m_mayBeGone;
    failure.gone = m_gone;
    if (error)
        *error = failure;
    return false;
}

void Pop3Mailbox::closeKeepingAll()
{
    if (!m_session)
        return;
    m_removed.clear(); // their DELEs never go
    // RSET unmarks the messages of the DELEs sent already (their replies are read first), also
    // for a server that would make them when the connection just drops; after its +OK, QUIT ends
    // the session with nothing to delete and frees the mailbox for the next session at once.
    // Without that +OK no QUIT goes: a session that ends without one deletes nothing (RFC 1939),
    // and libcurl sends none of its own on a connection it only opened for us.
    if (usable(nullptr) && command("RSET", nullptr) && command("QUIT", nullptr))
        m_channel.shutDown();
    m_received.clear();
    m_session.reset();
}

std::unique_ptr<Mailbox> makePop3Mailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<Pop3Mailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
