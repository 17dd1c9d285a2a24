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

bool Pop3Mailbox::command(const QByteArray& command, MailboxError* error, qsizetype moreBytes, qint64 moreMs)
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
    if (!readStatus(error))
        return false;
    m_channel.allowMore(moreBytes, moreMs);
    return true;
}

bool Pop3Mailbox::readStatus(MailboxError* error)
{
    QByteArray reply;
    MailboxError failure;
    if (!readStatusLine(&reply, &failure))
        return broken(failure, error);
    if (!reply.startsWith("+OK")) {
        setError(error, MailboxFailure::Command, CommandChannel::refusedText(reply));
        return false;
    }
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
    const auto size = m_sizes.find(m_numbers.at(number - 1));
    return size == m_sizes.end() ? -1 : size->second;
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

bool Pop3Mailbox::listing(const QByteArray& command, QList<QList<QByteArray>>* lines, MailboxError* error)
{
    QByteArray reply;
    MailboxError failure;
    if (!this->command(command, error, CommandChannel::maxListingBytes))
        return false;
    if (!m_channel.readDotTerminated(&reply, &failure))
        return broken(failure, error);
    for (const QByteArray& line : reply.split('\n'))
        lines->append(line.simplified().split(' '));
    return true;
}

bool Pop3Mailbox::openFolder(const QString&, MailboxError* error)
{
    m_numbers.clear();
    m_uidls.clear();
    m_sizes.clear();
    QList<QList<QByteArray>> uidls;
    if (!listing("UIDL", &uidls, error))
        return false;
    for (const QList<QByteArray>& words : uidls) {
        if (words.size() < 2)
            continue;
        bool ok = false;
        const int number = words.at(0).toInt(&ok);
        if (!ok || number <= 0)
            continue;
        m_numbers << number;
        m_uidls << words.at(1);
    }
    // The sizes the server announces bound what a RETR may bring.
    QList<QList<QByteArray>> sizes;
    if (!listing("LIST", &sizes, error))
        return false;
    for (const QList<QByteArray>& words : sizes) {
        bool numbered = false;
        bool sized = false;
        const int number = words.at(0).toInt(&numbered);
        const qint64 size = words.size() < 2 ? -1 : words.at(1).toLongLong(&sized);
        if (numbered && sized && size >= 0)
            m_sizes[number] = size;
    }
    return true;
}

bool Pop3Mailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_numbers.size())
        return true;
    setError(error, MailboxFailure::Command, QStringLiteral("There is no message %1 in the mailbox.").arg(number));
    return false;
}

QList<QByteArray> Pop3Mailbox::takeDeletes(qsizetype most)
{
    QList<QByteArray> deletes;
    while (!m_removed.empty() && deletes.size() < most) {
        const int number = *m_removed.begin();
        m_removed.erase(m_removed.begin());
        deletes << "DELE " + QByteArray::number(m_numbers.at(number - 1));
        m_ahead.push_back(Pending{false, number});
    }
    return deletes;
}

void Pop3Mailbox::fetchAhead(int first, int last)
{
    last = qMin(last, messageCount());
    if (first < 1 || first > last || !usable(nullptr))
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
        if (tooLargeToRead(n, announcedSize(n), nullptr))
            continue; // never asked for: fetch says why
        commands << "RETR " + QByteArray::number(m_numbers.at(n - 1));
        m_ahead.push_back(Pending{true, n});
    }
    MailboxError failure;
    if (!m_channel.sendAll(commands, &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_askedUpTo = to;
}

void Pop3Mailbox::collectDelete()
{
    MailboxError refused;
    if (!readStatus(&refused) && !isBroken(nullptr) && !m_refusedDelete)
        m_refusedDelete = refused;
}

void Pop3Mailbox::collectOne()
{
    const Pending pending = m_ahead.front();
    m_ahead.pop_front();
    if (!pending.retr) {
        if (usable(nullptr)) {
            m_channel.beginReply("DELE " + QByteArray::number(m_numbers.at(pending.number - 1)));
            collectDelete();
        }
        return;
    }
    Reply& reply = m_received[pending.number];
    if (!usable(&reply.error))
        return;
    // Counted from here, not from the write: the replies before it were read first.
    m_channel.beginReply("RETR " + QByteArray::number(m_numbers.at(pending.number - 1)));
    QByteArray message;
    MailboxError failure;
    if (!readStatus(&reply.error))
        return;
    const qsizetype bound = CommandChannel::messageBound(announcedSize(pending.number));
    m_channel.allowMore(bound, CommandChannel::transferMs(bound));
    if (!m_channel.readDotTerminated(&message, &failure)) {
        broken(failure, &reply.error);
        return;
    }
    reply.message = std::move(message);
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
    if (!checkNumber(number, error) || tooLargeToRead(number, announcedSize(number), error))
        return std::nullopt;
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
    QByteArray message;
    MailboxError failure;
    const qsizetype bound = CommandChannel::messageBound(announcedSize(number));
    if (!command(
            "RETR " + QByteArray::number(m_numbers.at(number - 1)), error, bound, CommandChannel::transferMs(bound)))
        return std::nullopt;
    if (!m_channel.readDotTerminated(&message, &failure)) {
        broken(failure, error);
        return std::nullopt;
    }
    return message;
}

bool Pop3Mailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || !usable(error))
        return false;
    m_removed.insert(number);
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
    bool ok = true;
    if (m_channel.isOpen() || isBroken(nullptr)) {
        MailboxError refused;
        const bool deleted = deleteRemoved(&refused);
        if (!usable(error)) {
            ok = false;
        } else {
            // QUIT is what commits the deletions (never RSET); its reply tells whether they were made.
            ok = command("QUIT", error);
            if (ok)
                m_channel.shutDown(); // the server has ended the session: nothing more to say to it
            if (ok && !deleted) {
                ok = false;
                if (error)
                    *error = refused;
            }
        }
    }
    m_session.reset();
    return ok;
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
