#include "platform/mail/ImapMailbox.h"

#include "platform/mail/MailboxSupport.h"

#include <algorithm>
#include <utility>

namespace mail {

namespace {

// A mailbox name as an IMAP atom when it can be one, else as a quoted string.
QByteArray mailboxName(const QString& folder)
{
    const QByteArray name = folder.toUtf8();
    bool atom = !name.isEmpty();
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || u >= 0x80 || QByteArrayView("(){%*\"\\]").contains(c)) {
            atom = false;
            break;
        }
    }
    if (atom)
        return name;
    QByteArray quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// A quoted string (the login's user name and password go quoted whatever they hold).
QByteArray quotedString(const QString& value)
{
    QByteArray quoted = "\"";
    for (const char c : value.toUtf8()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The size of the literal that ends the line ("... {474}"), or -1.
qsizetype literalSize(const QByteArray& line)
{
    if (!line.endsWith('}'))
        return -1;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return -1;
    bool ok = false;
    const qsizetype size = line.mid(open + 1, line.size() - open - 2).toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

} // namespace

ImapMailbox::ImapMailbox(MailboxAccount account, TraceFunction transcript)
    : ChannelMailbox(std::move(account), std::move(transcript), "IMAP", "imap")
{}

ImapMailbox::~ImapMailbox() = default;

namespace {
bool isOk(const QByteArray& tag, const QByteArray& done)
{
    const QByteArray status = done.mid(tag.size() + 1).toUpper();
    return status == "OK" || status.startsWith("OK ");
}

// The sequence number of "* n FETCH (... BODY[] {size}", else 0.
int fetchedNumber(const QByteArray& line)
{
    if (!line.startsWith("* "))
        return 0;
    const qsizetype blank = line.indexOf(' ', 2);
    if (blank < 0 || !line.mid(blank).toUpper().startsWith(" FETCH ") || !line.toUpper().contains("BODY[]"))
        return 0;
    bool ok = false;
    const int number = line.mid(2, blank - 2).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

// The value after `item` in the words of a FETCH line, -1 without one.
qint64 itemValue(const QList<QByteArray>& words, const QByteArray& item)
{
    const qsizetype at = words.indexOf(item);
    if (at < 0 || at + 1 >= words.size())
        return -1;
    bool ok = false;
    const qint64 value = words.at(at + 1).toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}
} // namespace

QByteArray ImapMailbox::nextTag()
{
    return "M" + QByteArray::number(++m_tag);
}

bool ImapMailbox::readResponseLine(QByteArray* line, MailboxError* error)
{
    MailboxError failure;
    if (!m_channel.readLine(line, &failure))
        return broken(failure, error);
    const QString replyName = QString::fromUtf8(m_channel.replyName());
    const auto drop = [&](const QString& why) {
        m_channel.dropped(why, &failure);
        return broken(failure, error);
    };
    // Only a login challenge or a literal of ours is continued, and this session sends no literal.
    if (*line == "+" || line->startsWith("+ "))
        return drop(QStringLiteral("The server asked for more of %1 (%2), which has no more to "
                                   "send, so the connection was dropped.")
                        .arg(replyName, QString::fromUtf8(line->left(CommandChannel::maxShownReply))));
    // The server closes the connection after a BYE: its words say why.
    if (line->toUpper().startsWith("* BYE"))
        return drop(QStringLiteral("The server ended the session in its reply to %1: %2")
                        .arg(replyName, QString::fromUtf8(line->mid(5).trimmed().left(CommandChannel::maxShownReply))));
    // Literals are read whole, so no byte of a message is ever taken for a reply.
    const qsizetype size = literalSize(*line);
    if (size < 0)
        return true;
    if (!m_loggedIn)
        return drop(QStringLiteral("The server sent a literal of %1 bytes in its reply to %2, "
                                   "before the login, so the connection was dropped.")
                        .arg(size)
                        .arg(replyName));
    const int sequenceNumber = fetchedNumber(*line);
    const auto numbered = m_numberOf.find(sequenceNumber);
    const int number = numbered == m_numberOf.end() ? 0 : numbered->second;
    if (number && m_awaited.count(number)) {
        // A message asked for may take its announced size and a margin; the reply's bound and
        // deadline grow to hold it.
        m_awaited.erase(number);
        const qint64 announced = announcedSize(number);
        const qsizetype bound = CommandChannel::messageBound(announced);
        if (size > bound)
            return cut(number, pastItsBound(size, bound, announced), error);
        m_channel.allowMore(size, CommandChannel::transferMs(size));
        QByteArray bytes;
        if (!m_channel.readBytes(size, &bytes, &failure))
            return broken(failure, error);
        m_received[number] = std::move(bytes);
        return true;
    }
    // Any other literal, a body nobody asked for too, is data of the reply and takes its bound.
    if (size > m_channel.replyLeft())
        return drop(QStringLiteral("The server's reply to %1 ran past %2 bytes with a literal of %3 bytes%4, so the "
                                   "connection was dropped.")
                        .arg(replyName, countText(m_channel.replyLeft()), countText(size))
                        .arg(sequenceNumber
                                 ? QStringLiteral(" for message %1, which was not asked for").arg(sequenceNumber)
                                 : QString()));
    QByteArray ignored;
    if (!m_channel.readBytes(size, &ignored, &failure))
        return broken(failure, error);
    return true;
}

bool ImapMailbox::cut(int number, const QString& why, MailboxError* error)
{
    // The replies on their way go with the connection; the messages they held are asked again.
    m_batches.clear();
    m_awaited.clear();
    m_askedUpTo = 0;
    m_unreadable[number] = MailboxError{MailboxFailure::Unreadable, why};
    return cutOff(why, error);
}

bool ImapMailbox::readReply(const QByteArray& tag, QByteArray* untagged, QByteArray* done, MailboxError* error)
{
    QByteArray line;
    for (;;) {
        if (!readResponseLine(&line, error))
            return false;
        if (line.startsWith(tag + ' ')) {
            *done = line;
            return true;
        }
        if (untagged)
            *untagged += line + '\n';
    }
}

void ImapMailbox::endBatch()
{
    const Batch batch = m_batches.front();
    m_batches.pop_front();
    for (int n = batch.first; n <= batch.last; ++n)
        m_awaited.erase(n);
}

bool ImapMailbox::finishBatch(MailboxError* error)
{
    const Batch& batch = m_batches.front();
    m_channel.beginReply("FETCH " + QByteArray::number(batch.first) + ':' + QByteArray::number(batch.last));
    QByteArray done;
    if (!readReply(batch.tag, nullptr, &done, error))
        return false;
    endBatch();
    return true;
}

bool ImapMailbox::command(const QByteArray& command,
                          MailboxFailure refused,
                          QByteArray* untagged,
                          MailboxError* error,
                          qsizetype maxBytes,
                          qint64 waitMs)
{
    if (!ready(error))
        return false;
    const QByteArray tag = nextTag();
    MailboxError failure;
    if (!m_channel.send(tag + ' ' + command, &failure))
        return broken(failure, error);
    // The replies to fetches sent ahead come first.
    while (!m_batches.empty()) {
        if (!finishBatch(error))
            return false;
    }
    m_channel.beginReply(command, maxBytes, waitMs);
    QByteArray done;
    if (!readReply(tag, untagged, &done, error))
        return false;
    if (isOk(tag, done))
        return true;
    setError(error, refused, CommandChannel::refusedText(done));
    return false;
}

bool ImapMailbox::logIn(MailboxError* error)
{
    m_loggedIn = false;
    QByteArray untagged;
    MailboxError failure;
    if (!command("CAPABILITY", MailboxFailure::Login, &untagged, &failure)) {
        if (failure.failure == MailboxFailure::Login)
            m_channel.shutDown();
        return broken(failure, error);
    }
    LoginOffer offer;
    offer.native = true;
    bool offersStartTls = false;
    for (const QByteArray& line : untagged.split('\n')) {
        const QList<QByteArray> words = line.simplified().toUpper().split(' ');
        if (words.size() < 2 || words.at(0) != "*" || words.at(1) != "CAPABILITY")
            continue;
        for (const QByteArray& word : words.mid(2)) {
            if (word.startsWith("AUTH="))
                offer.mechanisms << word.mid(5);
            else if (word == "LOGINDISABLED")
                offer.native = false;
            else if (word == "STARTTLS")
                offersStartTls = true;
        }
    }
    if (offersStartTls && !m_channel.isTls())
        return notEncrypted(error);
    LoginMethod method = LoginMethod::None;
    if (!pickLogin(offer, &method, error)) {
        m_channel.shutDown();
        return false;
    }
    const QByteArray tag = nextTag();
    QByteArray done;
    if (method == LoginMethod::Native) {
        const QByteArray login =
            tag + " LOGIN " + quotedString(m_account.user) + ' ' + quotedString(m_account.password);
        passwordGoes(method);
        if (!m_channel.sendSecret(login, tag + " LOGIN (hidden)", &failure))
            return broken(failure, error);
        if (!readReply(tag, nullptr, &done, error))
            return false;
    } else {
        const QByteArray name = method == LoginMethod::Plain   ? "PLAIN"
                                : method == LoginMethod::Login ? "LOGIN"
                                                               : "CRAM-MD5";
        if (!m_channel.send(tag + " AUTHENTICATE " + name, &failure))
            return broken(failure, error);
        const auto isFinal = [&tag](const QByteArray& line) { return line.startsWith(tag + ' '); };
        if (!answerChallenges(method, isFinal, &done, error))
            return false;
    }
    if (!isOk(tag, done))
        return loginRefused(done, error);
    m_loggedIn = true;
    return true;
}

void ImapMailbox::fetchAhead(int first, int last)
{
    last = qMin(last, int(m_sequence.size()));
    if (first < 1 || first > last || !ready(nullptr))
        return;
    // Half a batch still on its way keeps the server busy until the next one is asked for.
    if (m_askedUpTo >= first + aheadBatch / 2)
        return;
    const int from = qMax(first, m_askedUpTo + 1);
    const int to = qMin(last, first + aheadBatch - 1);
    if (from > to)
        return;
    // Messages too large, gone or read already are not asked for: fetch says why, or gives them.
    const auto wanted = [this](int n) {
        return !tooLargeToRead(announcedSize(n), nullptr) && sequence(n) != 0 && !m_received.count(n) &&
               !m_unreadable.count(n);
    };
    QByteArray set;
    QList<int> asked;
    for (int n = from; n <= to; ++n) {
        if (!wanted(n))
            continue;
        int end = n;
        while (end < to && wanted(end + 1) && sequence(end + 1) == sequence(end) + 1)
            ++end;
        if (!set.isEmpty())
            set += ',';
        set += end == n ? QByteArray::number(sequence(n))
                        : QByteArray::number(sequence(n)) + ':' + QByteArray::number(sequence(end));
        for (int k = n; k <= end; ++k)
            asked << k;
        n = end;
    }
    m_askedUpTo = to;
    if (set.isEmpty())
        return;
    const QByteArray tag = nextTag();
    MailboxError failure;
    if (!m_channel.send(tag + " FETCH " + set + " BODY.PEEK[]", &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_batches.push_back(Batch{tag, from, to});
    m_awaited.insert(asked.cbegin(), asked.cend());
}

bool ImapMailbox::select(int* count, QByteArray* uidValidity, MailboxError* error)
{
    QByteArray untagged;
    if (!command("SELECT " + mailboxName(m_folder), MailboxFailure::Folder, &untagged, error))
        return false;
    *count = 0;
    uidValidity->clear();
    for (const QByteArray& line : untagged.split('\n')) {
        const QList<QByteArray> words = line.simplified().toUpper().split(' ');
        if (words.size() >= 3 && words.at(0) == "*" && words.at(2) == "EXISTS") {
            bool ok = false;
            const int exists = words.at(1).toInt(&ok);
            if (ok && exists >= 0)
                *count = exists;
        }
        if (words.size() >= 4 && words.at(0) == "*" && words.at(1) == "OK" && words.at(2) == "[UIDVALIDITY")
            *uidValidity = words.at(3).chopped(words.at(3).endsWith(']') ? 1 : 0);
    }
    return true;
}

bool ImapMailbox::fetchListing(int last,
                               const QByteArray& items,
                               const std::function<void(int, qint64, qint64)>& each,
                               MailboxError* error)
{
    if (last <= 0)
        return true;
    // A line for each message: its bound and wait grow with their number, as a message's do.
    const qsizetype bound = CommandChannel::listingBound(last);
    QByteArray untagged;
    if (!command("FETCH 1:" + QByteArray::number(last) + " (" + items + ')',
                 MailboxFailure::Folder,
                 &untagged,
                 error,
                 bound,
                 m_channel.idleMs() + CommandChannel::transferMs(bound)))
        return false;
    for (const QByteArray& line : untagged.split('\n')) {
        const QList<QByteArray> words = line.simplified().toUpper().replace('(', "( ").replace(')', " )").split(' ');
        if (words.size() < 3 || words.at(0) != "*" || words.at(2) != "FETCH")
            continue;
        bool ok = false;
        const int sequenceNumber = words.at(1).toInt(&ok);
        if (ok && sequenceNumber >= 1 && sequenceNumber <= last)
            each(sequenceNumber, itemValue(words, "UID"), itemValue(words, "RFC822.SIZE"));
    }
    return true;
}

bool ImapMailbox::openFolder(const QString& folder, MailboxError* error)
{
    m_count = 0;
    m_folder = folder.isEmpty() ? QStringLiteral("INBOX") : folder;
    if (m_folder.contains('\r') || m_folder.contains('\n') || m_folder.contains(QChar(0))) {
        setError(error, MailboxFailure::Folder, QStringLiteral("The folder name holds a line break."));
        return false;
    }
    m_received.clear();
    m_unreadable.clear();
    m_askedUpTo = 0;
    m_sequence.clear();
    m_uids.clear();
    m_sizes.clear();
    m_numberOf.clear();
    if (!select(&m_count, &m_uidValidity, error))
        return false;
    m_selected = true;
    // Only the messages this session may read are listed: their sizes bound what a fetch may
    // bring, their UIDs find them again in a new session.
    const int listed = qMin(m_count, qMax(0, m_account.maxMessages));
    for (int n = 1; n <= listed; ++n) {
        m_sequence << n;
        m_numberOf[n] = n;
    }
    m_uids.fill(0, listed);
    m_sizes.fill(-1, listed);
    return fetchListing(
        listed,
        "UID RFC822.SIZE",
        [this](int sequenceNumber, qint64 uid, qint64 size) {
            m_uids[sequenceNumber - 1] = qMax<qint64>(0, uid);
            m_sizes[sequenceNumber - 1] = size;
        },
        error);
}

bool ImapMailbox::reopen(MailboxError* error)
{
    int count = 0;
    QByteArray uidValidity;
    if (!select(&count, &uidValidity, error))
        return false;
    const bool known = std::any_of(m_uids.cbegin(), m_uids.cend(), [](qint64 uid) { return uid > 0; });
    if (uidValidity.isEmpty() || uidValidity != m_uidValidity || (!known && !m_uids.isEmpty())) {
        setError(error,
                 MailboxFailure::Folder,
                 QStringLiteral("The folder's UIDs changed (UIDVALIDITY), so its messages cannot be found again."));
        return false;
    }
    // Messages go only by expunges, which lower the numbers of those after them.
    int highest = 0;
    for (const int sequenceNumber : std::as_const(m_sequence))
        highest = qMax(highest, sequenceNumber);
    std::map<qint64, int> sequenceOf;
    if (!fetchListing(
            qMin(count, highest),
            "UID",
            [&sequenceOf](int sequenceNumber, qint64 uid, qint64) {
                if (uid > 0)
                    sequenceOf[uid] = sequenceNumber;
            },
            error))
        return false;
    m_numberOf.clear();
    for (qsizetype i = 0; i < m_sequence.size(); ++i) {
        const auto found = m_uids.at(i) > 0 ? sequenceOf.find(m_uids.at(i)) : sequenceOf.end();
        m_sequence[i] = found == sequenceOf.end() ? 0 : found->second;
        if (m_sequence.at(i))
            m_numberOf[m_sequence.at(i)] = int(i + 1);
    }
    return true;
}

bool ImapMailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_sequence.size())
        return true;
    setError(
        error,
        MailboxFailure::Command,
        QStringLiteral("There is no message %1 among the first %2 of the folder.").arg(number).arg(m_sequence.size()));
    return false;
}

bool ImapMailbox::receive(int number, MailboxError* error)
{
    if (!ready(error))
        return false;
    if (sequence(number) == 0) {
        m_unreadable[number] =
            MailboxError{MailboxFailure::Unreadable, QStringLiteral("the server no longer lists it")};
        return true;
    }
    const QByteArray name = "FETCH " + QByteArray::number(sequence(number));
    // A message asked for ahead: its reply comes in order with the others of its batch. What is
    // read for it is one reply, bounded from here on.
    m_channel.beginReply(name);
    m_channel.keepLeastRate();
    while (m_awaited.count(number) && !m_batches.empty()) {
        QByteArray line;
        if (!readResponseLine(&line, error))
            return false;
        if (line.startsWith(m_batches.front().tag + ' '))
            endBatch();
    }
    if (m_received.count(number) || m_unreadable.count(number))
        return true;
    // Not asked for ahead, or its batch came without it: asked alone.
    const QByteArray tag = nextTag();
    MailboxError failure;
    // PEEK: a message that stays in the folder is not marked as read, and the server writes nothing.
    if (!m_channel.send(tag + ' ' + name + " BODY.PEEK[]", &failure))
        return broken(failure, error);
    while (!m_batches.empty()) {
        if (!finishBatch(error))
            return false;
    }
    m_awaited.insert(number);
    m_channel.beginReply(name);
    m_channel.keepLeastRate();
    QByteArray done;
    if (!readReply(tag, nullptr, &done, error))
        return false;
    m_awaited.erase(number);
    // Never handle (and then delete) a message that did not come, or that the server refused.
    const QString reply = QString::fromUtf8(done.mid(tag.size() + 1).left(CommandChannel::maxShownReply));
    if (!isOk(tag, done)) {
        m_received.erase(number);
        m_unreadable[number] = MailboxError{MailboxFailure::Unreadable, reply};
    } else if (!m_received.count(number)) {
        m_unreadable[number] = MailboxError{
            MailboxFailure::Unreadable,
            QStringLiteral("the server answered %1 without the message (%2)").arg(QString::fromUtf8(name), reply)};
    }
    return true;
}

std::optional<QByteArray> ImapMailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || tooLargeToRead(announcedSize(number), error))
        return std::nullopt;
    // A reply cut off opens a new session; each cut leaves one more message out, so this ends.
    for (;;) {
        if (const auto stays = m_unreadable.find(number); stays != m_unreadable.end()) {
            if (error)
                *error = stays->second;
            m_unreadable.erase(stays);
            return std::nullopt;
        }
        if (std::optional<QByteArray> message = takeReceived(number))
            return message;
        MailboxError failure;
        if (!receive(number, &failure) && !isOutOfStep()) {
            if (error)
                *error = failure;
            return std::nullopt;
        }
    }
}

std::optional<QByteArray> ImapMailbox::takeReceived(int number)
{
    const auto found = m_received.find(number);
    if (found == m_received.end())
        return std::nullopt;
    QByteArray message = std::move(found->second);
    // Messages before it were either fetched or will not be.
    m_received.erase(m_received.begin(), std::next(found));
    return message;
}

bool ImapMailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return false;
    if (isBroken(error))
        return false;
    // Flagged at the close in one command: sequence numbers hold until the EXPUNGE, and a flag per
    // message costs the server a maildir rename and an index sync each.
    m_deleted.insert(number);
    return true;
}

QByteArray ImapMailbox::deletedSet() const
{
    std::set<int> sequences;
    for (const int number : m_deleted) {
        if (sequence(number))
            sequences.insert(sequence(number));
    }
    QByteArray set;
    auto it = sequences.cbegin();
    while (it != sequences.cend()) {
        const int first = *it;
        int last = first;
        while (++it != sequences.cend() && *it == last + 1)
            last = *it;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(first);
        if (last != first)
            set += ':' + QByteArray::number(last);
    }
    return set;
}

bool ImapMailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    // The replies still on their way come first; one cut off among them leaves the rest to a new
    // session.
    while (!m_batches.empty() && usable(nullptr))
        (void)finishBatch(nullptr);
    bool ok = true;
    if (!(isOutOfStep() && m_deleted.empty())) {
        const QByteArray set = deletedSet();
        if (!set.isEmpty())
            ok = command("STORE " + set + " +FLAGS.SILENT (\\Deleted)", MailboxFailure::Command, nullptr, error);
        if (ok && m_selected)
            // A line for each message expunged, those other clients flagged too: a listing.
            ok = command("EXPUNGE", MailboxFailure::Command, nullptr, error, CommandChannel::maxListingBytes);
    }
    m_deleted.clear();
    m_received.clear();
    m_unreadable.clear();
    m_session.reset(); // LOGOUT
    return ok;
}

void ImapMailbox::closeKeepingAll()
{
    if (!m_session)
        return;
    // Messages are flagged only at the close: the connection goes with nothing flagged and
    // nothing expunged, and the folder stays as it was.
    m_deleted.clear();
    m_batches.clear();
    m_awaited.clear();
    m_received.clear();
    m_unreadable.clear();
    m_session.reset();
}

std::unique_ptr<Mailbox> makeImapMailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<ImapMailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
