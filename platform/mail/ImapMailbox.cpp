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

// The message number of "* n FETCH (... BODY[] {size}", else 0.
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
} // namespace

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
    // Literals are read whole, so no byte of a message is ever taken for a reply.
    const qsizetype size = literalSize(*line);
    if (size >= 0 && !m_loggedIn)
        return drop(QStringLiteral("The server sent a literal of %1 bytes in its reply to %2, "
                                   "before the login, so the connection was dropped.")
                        .arg(size)
                        .arg(replyName));
    if (const int number = size >= 0 ? fetchedNumber(*line) : 0) {
        // A message may take its announced size and a margin; the reply's bound and deadline
        // grow to hold it.
        const qint64 announced = announcedSize(number);
        const qsizetype bound = CommandChannel::messageBound(announced);
        if (size > bound)
            return drop(QStringLiteral("The server sent message %1 as %2 bytes, past its bound of "
                                       "%3 (the server announced %4), so the connection was "
                                       "dropped.")
                            .arg(number)
                            .arg(size)
                            .arg(bound)
                            .arg(announced));
        m_channel.allowMore(size, CommandChannel::transferMs(size));
    }
    if (size >= 0) {
        QByteArray bytes;
        if (!m_channel.readBytes(size, &bytes, &failure))
            return broken(failure, error);
        if (const int number = fetchedNumber(*line))
            m_received[number] = std::move(bytes);
    }
    return true;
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

bool ImapMailbox::finishBatch(MailboxError* error)
{
    const Batch batch = m_batches.front();
    m_batches.pop_front();
    m_channel.beginReply("FETCH " + QByteArray::number(batch.first) + ':' + QByteArray::number(batch.last));
    QByteArray done;
    return readReply(batch.tag, nullptr, &done, error);
}

bool ImapMailbox::command(
    const QByteArray& command, MailboxFailure refused, QByteArray* untagged, MailboxError* error, qsizetype maxBytes)
{
    if (!usable(error))
        return false;
    const QByteArray tag = "M" + QByteArray::number(++m_tag);
    MailboxError failure;
    if (!m_channel.send(tag + ' ' + command, &failure))
        return broken(failure, error);
    // The replies to fetches sent ahead come first.
    while (!m_batches.empty()) {
        if (!finishBatch(error))
            return false;
    }
    m_channel.beginReply(command, maxBytes);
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
    const QByteArray tag = "M" + QByteArray::number(++m_tag);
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
    last = qMin(last, m_count);
    if (first < 1 || first > last || !usable(nullptr))
        return;
    // Half a batch still on its way keeps the server busy until the next one is asked for.
    if (m_askedUpTo >= first + aheadBatch / 2)
        return;
    const int from = qMax(first, m_askedUpTo + 1);
    const int to = qMin(last, first + aheadBatch - 1);
    if (from > to)
        return;
    // Messages too large are never asked for: fetch says why.
    QByteArray set;
    for (int n = from; n <= to; ++n) {
        if (tooLargeToRead(n, announcedSize(n), nullptr))
            continue;
        int end = n;
        while (end < to && !tooLargeToRead(end + 1, announcedSize(end + 1), nullptr))
            ++end;
        if (!set.isEmpty())
            set += ',';
        set += end == n ? QByteArray::number(n) : QByteArray::number(n) + ':' + QByteArray::number(end);
        n = end;
    }
    m_askedUpTo = to;
    if (set.isEmpty())
        return;
    const QByteArray tag = "M" + QByteArray::number(++m_tag);
    MailboxError failure;
    if (!m_channel.send(tag + " FETCH " + set + " BODY.PEEK[]", &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_batches.push_back(Batch{tag, from, to});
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
    m_askedUpTo = 0;
    if (!command("SELECT " + mailboxName(m_folder), MailboxFailure::Folder, nullptr, error))
        return false;
    m_selected = true;
    // The search gives the sequence numbers.
    QByteArray listing;
    if (!command("SEARCH ALL", MailboxFailure::Folder, &listing, error, CommandChannel::maxListingBytes))
        return false;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words.at(0) != "*" || words.at(1).toUpper() != "SEARCH")
            continue;
        for (qsizetype i = 2; i < words.size(); ++i) {
            bool ok = false;
            const int number = words.at(i).toInt(&ok);
            if (ok && number > m_count)
                m_count = number;
        }
    }
    // The sizes the server announces bound what a fetch may bring.
    m_sizes.clear();
    if (m_count == 0)
        return true;
    QByteArray sizes;
    if (!command("FETCH 1:" + QByteArray::number(m_count) + " RFC822.SIZE",
                 MailboxFailure::Folder,
                 &sizes,
                 error,
                 CommandChannel::maxListingBytes))
        return false;
    for (const QByteArray& line : sizes.split('\n')) {
        const QList<QByteArray> words = line.simplified().toUpper().replace('(', "( ").replace(')', " )").split(' ');
        const qsizetype at = words.indexOf("RFC822.SIZE");
        if (words.size() < 3 || words.at(0) != "*" || words.at(2) != "FETCH" || at < 0 || at + 1 >= words.size())
            continue;
        bool numbered = false;
        bool sized = false;
        const int number = words.at(1).toInt(&numbered);
        const qint64 size = words.at(at + 1).toLongLong(&sized);
        if (numbered && sized && size >= 0)
            m_sizes[number] = size;
    }
    return true;
}

qint64 ImapMailbox::announcedSize(int number) const
{
    const auto size = m_sizes.find(number);
    return size == m_sizes.end() ? -1 : size->second;
}

bool ImapMailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_count)
        return true;
    setError(error, MailboxFailure::Command, QStringLiteral("There is no message %1 in the folder.").arg(number));
    return false;
}

std::optional<QByteArray> ImapMailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || tooLargeToRead(number, announcedSize(number), error))
        return std::nullopt;
    // A message asked for ahead: its reply comes in order with the others of its batch. What is
    // read for it is one reply, bounded from here on.
    m_channel.beginReply("FETCH " + QByteArray::number(number));
    for (;;) {
        if (std::optional<QByteArray> message = takeReceived(number))
            return message;
        const bool pending = std::any_of(m_batches.cbegin(), m_batches.cend(), [number](const Batch& batch) {
            return number >= batch.first && number <= batch.last;
        });
        if (!pending)
            break;
        QByteArray line;
        if (!readResponseLine(&line, error))
            return std::nullopt;
        if (line.startsWith(m_batches.front().tag + ' '))
            m_batches.pop_front();
    }
    // PEEK: a message that stays in the folder is not marked as read, and the server writes nothing.
    if (!command("FETCH " + QByteArray::number(number) + " BODY.PEEK[]", MailboxFailure::Command, nullptr, error))
        return std::nullopt;
    // Never handle (and then delete) a message that did not come.
    std::optional<QByteArray> message = takeReceived(number);
    if (!message)
        setError(error, MailboxFailure::Command, QStringLiteral("The server sent no message %1.").arg(number));
    return message;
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
    QByteArray set;
    auto it = m_deleted.cbegin();
    while (it != m_deleted.cend()) {
        const int first = *it;
        int last = first;
        while (++it != m_deleted.cend() && *it == last + 1)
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
    bool ok = true;
    if (!m_deleted.empty()) {
        const QByteArray store = "STORE " + deletedSet() + " +FLAGS.SILENT (\\Deleted)";
        ok = command(store, MailboxFailure::Command, nullptr, error);
    }
    if (ok && m_selected)
        // A line for each message expunged, those other clients flagged too: a listing.
        ok = command("EXPUNGE", MailboxFailure::Command, nullptr, error, CommandChannel::maxListingBytes);
    m_deleted.clear();
    m_received.clear();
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
    m_received.clear();
    m_session.reset();
}

std::unique_ptr<Mailbox> makeImapMailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<ImapMailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
