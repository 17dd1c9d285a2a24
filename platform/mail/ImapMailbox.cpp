#include "platform/mail/ImapMailbox.h"

#include "platform/mail/MailboxSupport.h"

#include <algorithm>
#include <bit>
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

// A tagged reply's status (without the tag) that says messages asked for were expunged (RFC 5530):
// "OK [EXPUNGEISSUED] ...", "NO [EXPUNGEISSUED] ...".
bool saysExpunged(const QByteArray& status)
{
    const QByteArray upper = status.toUpper();
    return upper.startsWith("OK [EXPUNGEISSUED]") || upper.startsWith("NO [EXPUNGEISSUED]");
}

// Why a message an "* n EXPUNGE" told of is no longer in the mailbox.
QString reportedExpunged()
{
    return QStringLiteral("the server reported it expunged");
}

// Reads the items of a FETCH response piece by piece (the text between its literals) and tells
// which value is the message: the one that directly follows BODY[] (or BODY[]<0>) in the item list,
// wherever it stands. Every other value, a literal too, is data of the reply.
class FetchItems
{
public:
    // `piece` ends before a literal's announcement when `literal` is true: true when that literal
    // is the message.
    bool feed(QByteArrayView piece, bool literal)
    {
        const qsizetype size = piece.size();
        qsizetype i = 0;
        while (i < size) {
            const char c = piece[i];
            if (c == ' ') {
                ++i;
            } else if (c == '(') {
                ++i;
                if (m_depth == 1 && !m_name) {
                    m_bodyNext = false; // a list is never the message
                    m_uidNext = false;
                }
                ++m_depth;
            } else if (c == ')') {
                ++i;
                if (m_depth > 0 && --m_depth == 1)
                    m_name = true; // a list value has ended
            } else if (c == '"') {
                QByteArray text;
                qsizetype j = i + 1;
                while (j < size && piece[j] != '"') {
                    if (piece[j] == '\\' && j + 1 < size)
                        ++j;
                    text += piece[j++];
                }
                i = j + 1;
                token(true, text);
            } else {
                // A section in brackets ("BODY[HEADER.FIELDS (FROM)]") belongs to its atom, blanks and all.
                qsizetype j = i;
                int brackets = 0;
                for (; j < size; ++j) {
                    const char d = piece[j];
                    if (d == '[')
                        ++brackets;
                    else if (d == ']')
                        brackets = qMax(0, brackets - 1);
                    else if (brackets == 0 && (d == ' ' || d == '(' || d == ')'))
                        break;
                }
                token(false, piece.sliced(i, j - i).toByteArray());
                i = j;
            }
        }
        if (!literal || m_depth != 1 || m_name)
            return false;
        const bool body = m_bodyNext;
        m_bodyNext = false;
        m_name = true;
        return body;
    }

    // The message as a quoted string ("" too), once it has come.
    std::optional<QByteArray> takeQuoted() { return std::exchange(m_quoted, std::nullopt); }
    // The UID the response gives, once it has come.
    std::optional<qint64> uid() const { return m_uid; }

private:
    void token(bool quoted, const QByteArray& text)
    {
        if (m_depth != 1)
            return; // before the list, or inside a value's list
        if (m_name) {
            const QByteArray name = text.toUpper();
            m_bodyNext = !quoted && (name == "BODY[]" || name == "BODY[]<0>");
            m_uidNext = !quoted && name == "UID";
            m_name = false;
            return;
        }
        if (m_bodyNext && quoted)
            m_quoted = text;
        if (m_uidNext && !quoted) {
            bool ok = false;
            const qint64 uid = text.toLongLong(&ok);
            if (ok && uid > 0)
                m_uid = uid;
        }
        m_bodyNext = false;
        m_uidNext = false;
        m_name = true;
    }

    int m_depth = 0; // 1 inside the item list
    bool m_name = true; // the next token at depth 1 names an item
    bool m_bodyNext = false; // the value coming is the message's
    bool m_uidNext = false; // the value coming is the UID
    std::optional<QByteArray> m_quoted;
    std::optional<qint64> m_uid;
};

// The sequence number of "* n FETCH ...", else 0; `items` is where its item list starts.
int fetchedNumber(const QByteArray& line, qsizetype* items)
{
    if (!line.startsWith("* "))
        return 0;
    const qsizetype blank = line.indexOf(' ', 2);
    if (blank < 0 || line.mid(blank + 1, 6).toUpper() != "FETCH ")
        return 0;
    bool ok = false;
    const int number = line.mid(2, blank - 2).toInt(&ok);
    *items = blank + 7;
    return ok && number > 0 ? number : 0;
}

// The sequence number of "* n EXPUNGE", else 0.
int expungedNumber(const QByteArray& line)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() != 3 || words.at(0) != "*" || words.at(2).toUpper() != "EXPUNGE")
        return 0;
    bool ok = false;
    const int number = words.at(1).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

// The capabilities a reply lists ("* CAPABILITY ..." or "[CAPABILITY ...]"), nullopt without.
std::optional<QList<QByteArray>> listedCapabilities(const QByteArray& reply)
{
    for (const QByteArray& line : reply.split('\n')) {
        QByteArray upper = line.toUpper();
        if (upper.startsWith("* CAPABILITY "))
            return upper.mid(13).simplified().split(' ');
        const qsizetype code = upper.indexOf("[CAPABILITY ");
        if (code < 0)
            continue;
        upper = upper.mid(code + 12);
        upper.truncate(qMax<qsizetype>(0, upper.indexOf(']')));
        return upper.simplified().split(' ');
    }
    return std::nullopt;
}

// An IMAP set of UIDs ("1:3,7").
QByteArray uidSet(const std::set<qint64>& uids)
{
    QByteArray set;
    auto it = uids.cbegin();
    while (it != uids.cend()) {
        const qint64 first = *it;
        qint64 last = first;
        while (++it != uids.cend() && *it == last + 1)
            last = *it;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(first);
        if (last != first)
            set += ':' + QByteArray::number(last);
    }
    return set;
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

bool ImapMailbox::readResponse(QByteArray* text, MailboxError* error)
{
    MailboxError failure;
    QByteArray line;
    if (!m_channel.readLine(&line, &failure))
        return broken(failure, error);
    const QString replyName = QString::fromUtf8(m_channel.replyName());
    const auto drop = [&](const QString& why) {
        m_channel.dropped(why, &failure);
        return broken(failure, error);
    };
    // Only a login challenge or a literal of ours is continued, and this session sends no literal.
    if (line == "+" || line.startsWith("+ "))
        return drop(QStringLiteral("The server asked for more of %1 (%2), which has no more to "
                                   "send, so the connection was dropped.")
                        .arg(replyName, QString::fromUtf8(line.left(CommandChannel::maxShownReply))));
    // The server closes the connection after a BYE: its words say why.
    if (line.toUpper().startsWith("* BYE"))
        return drop(QStringLiteral("The server ended the session in its reply to %1: %2")
                        .arg(replyName, QString::fromUtf8(line.mid(5).trimmed().left(CommandChannel::maxShownReply))));
    // Another client's expunge (or ours) moves the numbers after it, wherever it comes: the lines
    // after it number the messages anew.
    if (const int gone = expungedNumber(line)) {
        expunged(gone);
        *text = line;
        return true;
    }
    qsizetype itemsFrom = 0;
    const int sequenceNumber = fetchedNumber(line, &itemsFrom);
    const auto numbered = m_numberOf.find(sequenceNumber);
    const int number = numbered == m_numberOf.end() ? 0 : numbered->second;
    FetchItems items;
    // The message's value, taken at the response's end only when the response gives the UID listed
    // for the number: a server that numbers a message otherwise than we do never hands us another.
    std::optional<QByteArray> body;
    *text = line;
    // Literals are read whole, so no byte of a message is ever taken for a reply; the response goes
    // on after each.
    for (;;) {
        const qsizetype size = literalSize(line);
        bool isBody = false;
        if (sequenceNumber) {
            const qsizetype end = size < 0 ? line.size() : line.lastIndexOf('{');
            isBody = items.feed(QByteArrayView(line).sliced(itemsFrom, qMax<qsizetype>(0, end - itemsFrom)), size >= 0);
            if (std::optional<QByteArray> quoted = items.takeQuoted(); quoted && number && m_awaited.count(number))
                body = std::move(*quoted);
        }
        if (size < 0) {
            if (body && m_awaited.count(number)) {
                if (items.uid() == m_uids.at(number - 1))
                    takeBody(number, std::move(*body));
                else
                    m_otherUid.insert(number);
            }
            return true;
        }
        if (!m_loggedIn)
            return drop(QStringLiteral("The server sent a literal of %1 bytes in its reply to %2, "
                                       "before the login, so the connection was dropped.")
                            .arg(size)
                            .arg(replyName));
        QByteArray bytes;
        if (isBody && number && m_awaited.count(number)) {
            // A message asked for may take its announced size and a margin; the reply's bound and
            // deadline grow to hold it.
            const qint64 announced = announcedSize(number);
            const qsizetype bound = CommandChannel::messageBound(announced);
            if (size > bound)
                return cut(number, pastItsBound(size, bound, announced), error);
            m_channel.allowMore(size, CommandChannel::transferMs(size));
            if (!m_channel.readBytes(size, &bytes, &failure))
                return broken(failure, error);
            body = std::move(bytes);
        } else {
            // Any other literal, a body nobody asked for too, is data of the reply and takes its bound.
            if (size > m_channel.replyLeft())
                return drop(
                    QStringLiteral("The server's reply to %1 ran past %2 bytes with a literal of %3 bytes%4, "
                                   "so the connection was dropped.")
                        .arg(replyName, countText(m_channel.replyLeft()), countText(size))
                        .arg(isBody ? QStringLiteral(" for message %1, which was not asked for").arg(sequenceNumber)
                                    : QString()));
            if (!m_channel.readBytes(size, &bytes, &failure))
                return broken(failure, error);
        }
        if (!m_channel.readLine(&line, &failure))
            return broken(failure, error);
        *text += line;
        itemsFrom = 0;
    }
}

void ImapMailbox::expunged(int sequenceNumber)
{
    ++m_expungeLines;
    m_numberOf.clear();
    for (qsizetype i = 0; i < m_sequence.size(); ++i) {
        int& now = m_sequence[i];
        if (now == sequenceNumber) {
            now = 0;
            m_toldGone.insert(int(i + 1));
        } else if (now > sequenceNumber)
            --now;
        if (now)
            m_numberOf[now] = int(i + 1);
    }
}

void ImapMailbox::takeBody(int number, QByteArray bytes)
{
    m_awaited.erase(number);
    const qint64 announced = announcedSize(number);
    if (bytes.isEmpty() && announced > 0)
        m_unreadable[number] = MailboxError{MailboxFailure::Unreadable, sentEmpty(announced)};
    else
        m_received[number] = std::move(bytes);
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
        if (!readResponse(&line, error))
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
    m_status = done.mid(tag.size() + 1);
    if (isOk(tag, done))
        return true;
    setError(error, refused, CommandChannel::refusedText(done));
    return false;
}

bool ImapMailbox::logIn(MailboxError* error)
{
    m_loggedIn = false;
    m_knowsCapabilities = false;
    m_uidPlus = false;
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
        untagged.clear();
        if (!readReply(tag, &untagged, &done, error))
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
    // The capabilities after the login (UIDPLUS among them) come with its reply, or are asked for
    // when the close needs them.
    const std::optional<QList<QByteArray>> capabilities = listedCapabilities(untagged + done);
    m_knowsCapabilities = capabilities.has_value();
    m_uidPlus = capabilities && capabilities->contains("UIDPLUS");
    return true;
}

bool ImapMailbox::askCapabilities(MailboxError* error)
{
    QByteArray untagged;
    if (!command("CAPABILITY", MailboxFailure::Command, &untagged, error))
        return false;
    m_knowsCapabilities = true;
    m_uidPlus = listedCapabilities(untagged).value_or(QList<QByteArray>()).contains("UIDPLUS");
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
    // Messages too large, gone, without a UID of their own or read already are not asked for: fetch
    // says why, or gives them.
    const auto wanted = [this](int n) {
        return !tooLargeToRead(announcedSize(n), nullptr) && sequence(n) != 0 && m_uids.at(n - 1) > 0 &&
               !m_shared.count(n) && !m_received.count(n) && !m_unreadable.count(n);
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
    if (!m_channel.send(tag + " FETCH " + set + " (UID BODY.PEEK[])", &failure)) {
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

bool ImapMailbox::listing(const QByteArray& command,
                          int lines,
                          const std::function<void(int, qint64, qint64)>& each,
                          MailboxError* error,
                          const std::function<void(int)>& expunged)
{
    // A line for each message: its bound and wait grow with their number, as a message's do.
    const qsizetype bound = CommandChannel::listingBound(lines);
    QByteArray untagged;
    if (!this->command(command,
                       MailboxFailure::Folder,
                       &untagged,
                       error,
                       bound,
                       m_channel.idleMs() + CommandChannel::transferMs(bound)))
        return false;
    for (const QByteArray& line : untagged.split('\n')) {
        const QList<QByteArray> words = line.simplified().toUpper().replace('(', "( ").replace(')', " )").split(' ');
        if (words.size() < 3 || words.at(0) != "*")
            continue;
        bool ok = false;
        const int sequenceNumber = words.at(1).toInt(&ok);
        if (!ok || sequenceNumber < 1)
            continue;
        if (words.at(2) == "FETCH")
            each(sequenceNumber, itemValue(words, "UID"), itemValue(words, "RFC822.SIZE"));
        else if (words.at(2) == "EXPUNGE" && expunged)
            expunged(sequenceNumber);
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
    m_shared.clear();
    m_resized.clear();
    m_otherUid.clear();
    m_unlisted.clear();
    m_toldGone.clear();
    if (!select(&m_count, &m_uidValidity, error))
        return false;
    // Only the messages this session may read are listed: their sizes bound what a fetch may
    // bring, their UIDs find them again in a new session.
    const int listed = qMin(m_count, qMax(0, m_account.maxMessages));
    for (int n = 1; n <= listed; ++n) {
        m_sequence << n;
        m_numberOf[n] = n;
    }
    m_uids.fill(0, listed);
    m_sizes.fill(-1, listed);
    // The message each sequence number stands for while the listing comes: an expunge told among
    // its lines moves the numbers after it.
    QList<int> messageAt = m_sequence;
    if (listed > 0 && !listing(
                          "FETCH 1:" + QByteArray::number(listed) + " (UID RFC822.SIZE)",
                          listed,
                          [&](int sequenceNumber, qint64 uid, qint64 size) {
                              if (sequenceNumber > messageAt.size())
                                  return;
                              // A line is read by its items: one that tells of another client's
                              // flags gives neither and changes nothing.
                              const int number = messageAt.at(sequenceNumber - 1);
                              if (uid > 0)
                                  m_uids[number - 1] = uid;
                              if (size >= 0)
                                  m_sizes[number - 1] = size;
                          },
                          error,
                          [&](int expungedNumber) {
                              if (expungedNumber <= messageAt.size())
                                  messageAt.removeAt(expungedNumber - 1);
                          }))
        return false;
    m_numberOf.clear();
    m_sequence.fill(0, listed);
    for (qsizetype at = 0; at < messageAt.size(); ++at) {
        m_sequence[messageAt.at(at) - 1] = int(at + 1);
        m_numberOf[int(at + 1)] = messageAt.at(at);
    }
    // A UID two messages have finds neither.
    std::map<qint64, int> first;
    for (int n = 1; n <= listed; ++n) {
        const qint64 uid = m_uids.at(n - 1);
        if (uid <= 0)
            continue;
        const auto [found, added] = first.emplace(uid, n);
        if (!added) {
            m_shared.insert(found->second);
            m_shared.insert(n);
        }
    }
    return true;
}

bool ImapMailbox::reopen(MailboxError* error)
{
    int count = 0;
    QByteArray uidValidity;
    if (!select(&count, &uidValidity, error))
        return false;
    if (uidValidity.isEmpty() || uidValidity != m_uidValidity) {
        setError(error,
                 MailboxFailure::Folder,
                 QStringLiteral("The folder's UIDs changed (UIDVALIDITY), so its messages cannot be found again."));
        return false;
    }
    // Found by their UIDs wherever they stand now: another client may have expunged messages, added
    // others or reordered them.
    std::set<qint64> uids;
    for (const qint64 uid : std::as_const(m_uids)) {
        if (uid > 0)
            uids.insert(uid);
    }
    std::map<qint64, int> sequenceOf;
    std::map<qint64, qint64> sizeOf;
    std::set<qint64> twice;
    std::set<qint64> toldGone;
    // The first session's numbers mean nothing here: an expunge told in the listing is placed by UID
    // below, never by one of them.
    m_sequence.fill(0);
    m_numberOf.clear();
    if (!uids.empty() && !listing(
                             "UID FETCH " + uidSet(uids) + " (UID RFC822.SIZE)",
                             int(uids.size()),
                             [&](int sequenceNumber, qint64 uid, qint64 size) {
                                 if (uid <= 0)
                                     return; // a line of flags, say
                                 const auto [found, added] = sequenceOf.emplace(uid, sequenceNumber);
                                 if (!added && found->second != sequenceNumber)
                                     twice.insert(uid);
                                 if (size >= 0)
                                     sizeOf[uid] = size;
                             },
                             error,
                             // A UID command may tell of another client's expunges: the numbers after
                             // move down.
                             [&](int expungedNumber) {
                                 for (auto it = sequenceOf.begin(); it != sequenceOf.end();) {
                                     if (it->second == expungedNumber) {
                                         toldGone.insert(it->first);
                                         it = sequenceOf.erase(it);
                                         continue;
                                     }
                                     if (it->second > expungedNumber)
                                         --it->second;
                                     ++it;
                                 }
                             }))
        return false;
    m_numberOf.clear();
    m_unlisted.clear();
    for (qsizetype i = 0; i < m_sequence.size(); ++i) {
        const qint64 uid = m_uids.at(i);
        const auto found = uid > 0 ? sequenceOf.find(uid) : sequenceOf.end();
        m_sequence[i] = found == sequenceOf.end() ? 0 : found->second;
        // Not listed, and no expunge told of it: gone, or the server lists it under another UID.
        if (uid > 0 && found == sequenceOf.end()) {
            if (toldGone.count(uid))
                m_toldGone.insert(int(i + 1));
            else if (!m_toldGone.count(int(i + 1)))
                m_unlisted.insert(int(i + 1));
        } else if (found != sequenceOf.end()) {
            m_toldGone.erase(int(i + 1)); // listed after all
        }
        // A UID two messages have finds neither.
        if (m_sequence.at(i) && twice.count(uid)) {
            m_sequence[i] = 0;
            m_shared.insert(int(i + 1));
        }
        m_resized.erase(int(i + 1));
        // Listed with another size than the first session gave, it is not taken for ours: a server
        // that gave two messages each other's UIDs is seen so.
        const auto size = sizeOf.find(uid);
        if (m_sequence.at(i) && size != sizeOf.end() && m_sizes.at(i) >= 0 && size->second != m_sizes.at(i)) {
            m_sequence[i] = 0;
            m_resized[int(i + 1)] = size->second;
        }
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
    // A message asked for ahead: its reply comes in order with the others of its batch. What is
    // read for it is one reply, bounded from here on.
    if (m_awaited.count(number) && !m_batches.empty()) {
        m_channel.beginReply("FETCH " + QByteArray::number(sequence(number)));
        m_channel.keepLeastRate();
    }
    while (m_awaited.count(number) && !m_batches.empty()) {
        QByteArray line;
        if (!readResponse(&line, error))
            return false;
        if (line.startsWith(m_batches.front().tag + ' '))
            endBatch();
    }
    if (m_received.count(number) || m_unreadable.count(number))
        return true;
    // The replies still on their way come first: an expunge told among them moves the number the
    // message is asked by.
    while (!m_batches.empty()) {
        if (!finishBatch(error))
            return false;
    }
    if (sequence(number) == 0) {
        MailboxError& stays = m_unreadable[number] = MailboxError{MailboxFailure::Unreadable, notListed(number)};
        if (reportedGone(number))
            stays.gone = {number};
        return true;
    }
    // Not asked for ahead, or its batch came without it: asked alone.
    const QByteArray name = "FETCH " + QByteArray::number(sequence(number));
    const QByteArray tag = nextTag();
    MailboxError failure;
    // PEEK: a message that stays in the folder is not marked as read, and the server writes nothing.
    if (!m_channel.send(tag + ' ' + name + " (UID BODY.PEEK[])", &failure))
        return broken(failure, error);
    m_awaited.insert(number);
    m_otherUid.erase(number);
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
    } else if (!m_received.count(number) && !m_unreadable.count(number)) {
        m_unreadable[number] = MailboxError{
            MailboxFailure::Unreadable,
            m_otherUid.count(number)
                ? QStringLiteral("the server answered %1 with a body, but not under the message's UID (%2)")
                      .arg(QString::fromUtf8(name), reply)
                : QStringLiteral("the server answered %1 without the message (%2)")
                      .arg(QString::fromUtf8(name), reply)};
    } else {
        return true;
    }
    // Refused or answered without it, for another client expunged it.
    if (!m_otherUid.count(number) && saysExpunged(done.mid(tag.size() + 1)))
        m_unreadable[number].gone = {number};
    return true;
}

QString ImapMailbox::notListed(int number) const
{
    if (m_shared.count(number))
        return sharedId("UID");
    if (const auto resized = m_resized.find(number); resized != m_resized.end())
        return otherSize("UID", resized->second, announcedSize(number));
    if (m_unlisted.count(number))
        return QStringLiteral("a new session does not list its UID: another client may have removed it");
    if (reportedGone(number))
        return reportedExpunged();
    return QStringLiteral("the server no longer lists it");
}

bool ImapMailbox::reportedGone(int number) const
{
    return sequence(number) == 0 && m_toldGone.count(number) && !m_shared.count(number) && !m_resized.count(number) &&
           !m_unlisted.count(number);
}

std::optional<QByteArray> ImapMailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error) || tooLargeToRead(announcedSize(number), error))
        return std::nullopt;
    if (m_uids.at(number - 1) <= 0) {
        // Expunged before its line of the listing came, it has none.
        const bool gone = reportedGone(number);
        setError(error,
                 MailboxFailure::Unreadable,
                 gone ? reportedExpunged() : QStringLiteral("the server gives no UID for it"));
        if (gone && error)
            error->gone = {number};
        return std::nullopt;
    }
    // A reply cut off opens a new session; each cut leaves one more message out, so this ends.
    for (;;) {
        // Its UID finds no one message: were it handled, it could not be deleted.
        if (m_shared.count(number)) {
            m_received.erase(number);
            m_unreadable.erase(number);
            setError(error, MailboxFailure::Unreadable, sharedId("UID"));
            return std::nullopt;
        }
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
    // Flagged at the close in one command by UID: a flag per message costs the server a maildir
    // rename and an index sync each.
    m_deleted.insert(number);
    return true;
}

bool ImapMailbox::expungeRemoved(MailboxError* error)
{
    // By UID, found once in this session's listing: never by a number from another session.
    std::map<qint64, int> numberOf;
    for (const int number : m_deleted) {
        if (m_shared.count(number) || m_resized.count(number)) {
            m_kept.emplace(number, notListed(number));
        } else if (m_unlisted.count(number)) {
            m_kept.emplace(number, notListed(number));
            m_mayBeGone.insert(number);
        } else if (sequence(number)) {
            numberOf.emplace(m_uids.at(number - 1), number);
        }
        // Else an expunge told of it: another client expunged it.
    }
    if (numberOf.empty())
        return true;
    if (!m_knowsCapabilities && !askCapabilities(error))
        return false;
    std::set<qint64> flagged;
    if (!flagDeleted(numberOf, &flagged, error))
        return false;
    if (flagged.empty())
        return true;
    std::vector<int> present;
    std::vector<int> unplaced;
    for (int number = 1; number <= int(m_sequence.size()); ++number) {
        if (sequence(number))
            present.push_back(number);
        else if (!m_toldGone.count(number))
            unplaced.push_back(number);
    }
    m_expungeLines = 0;
    // A line for each message expunged (without UIDPLUS, those other clients flagged too): a listing.
    m_expungeAsked = true;
    MailboxError reply;
    const bool expunged = command(m_uidPlus ? "UID EXPUNGE " + uidSet(flagged) : QByteArray("EXPUNGE"),
                                  MailboxFailure::Command,
                                  nullptr,
                                  &reply,
                                  CommandChannel::maxListingBytes);
    if (!m_uidPlus)
        noteTaken(present, unplaced, flagged, expunged ? MailboxError() : reply);
    if (!expunged && error)
        *error = reply;
    return expunged;
}

void ImapMailbox::noteTaken(const std::vector<int>& present,
                            const std::vector<int>& unplaced,
                            const std::set<qint64>& flagged,
                            const MailboxError& reply)
{
    const bool lost = reply.failure == MailboxFailure::Connect;
    const QString lostWhy = QStringLiteral("the server's EXPUNGE may have removed it (if another client had marked it "
                                           "deleted), for its reply did not come: ") +
                            reply.text;
    // Taken, or maybe: a removed message whose flag was refused is named no more, or as one that may
    // be gone; any other is told to the caller.
    const auto take = [this](int number, bool sure, const QString& why) {
        if (m_kept.count(number)) {
            if (sure)
                m_kept.erase(number); // gone all the same, as the check meant it to
            else
                m_mayBeGone.insert(number);
        } else {
            m_taken[number] = TakenByClose{sure, why};
        }
    };
    int placed = 0;
    for (const int number : present) {
        if (sequence(number) == 0)
            ++placed;
        if (flagged.count(m_uids.at(number - 1)))
            continue;
        if (sequence(number) == 0)
            take(
                number, true, QStringLiteral("the server's EXPUNGE removed it (another client had marked it deleted)"));
        else if (lost)
            take(number, false, lostWhy);
    }
    // Lines for messages it cannot number: one of those may be the check's.
    if (lost || m_expungeLines > placed) {
        for (const int number : unplaced)
            take(number,
                 false,
                 lost ? lostWhy
                      : QStringLiteral("the server's EXPUNGE removed messages another client had marked deleted, "
                                       "and this session cannot tell whether it was one of them"));
    }
}

bool ImapMailbox::flagDeleted(const std::map<qint64, int>& numberOf, std::set<qint64>* flagged, MailboxError* error)
{
    std::vector<qint64> uids;
    for (const auto& [uid, number] : numberOf)
        uids.push_back(uid);
    struct Refused
    {
        std::span<const qint64> uids;
        QString why;
        QByteArray status; // the tagged reply, without its tag
    };
    // One STORE: flagged, refused (to `refused`), or the session failed (false).
    const auto store = [&](std::span<const qint64> set, std::vector<Refused>* refused) {
        const std::set<qint64> ordered(set.begin(), set.end());
        MailboxError failure;
        if (command("UID STORE " + uidSet(ordered) + " +FLAGS.SILENT (\\Deleted)",
                    MailboxFailure::Command,
                    nullptr,
                    &failure)) {
            flagged->insert(ordered.cbegin(), ordered.cend());
            return true;
        }
        if (failure.failure != MailboxFailure::Command || !usable(nullptr)) {
            if (error)
                *error = failure;
            return false;
        }
        refused->push_back(Refused{set, failure.text, m_status});
        return true;
    };
    // Left with the server's words; one the server says is gone does not stay, and where the words
    // say that of some message of a set, each may be gone.
    const auto keep = [&](const Refused& set) {
        const bool expunged = saysExpunged(set.status);
        for (const qint64 uid : set.uids) {
            const int number = numberOf.at(uid);
            if (reportedGone(number)) {
                m_kept.emplace(number, reportedExpunged());
                m_gone.insert(number);
            } else if (expunged && set.uids.size() == 1) {
                m_kept.emplace(number, QString::fromUtf8(set.status.left(CommandChannel::maxShownReply)));
                m_gone.insert(number);
            } else {
                m_kept.emplace(number, set.why);
                if (expunged)
                    m_mayBeGone.insert(number);
            }
        }
    };
    // A refused set is flagged in halves, down to the one message the server refuses, which stays with
    // its words while the others go. The halvings are paid for by the flags they make: a few to find
    // the first refusals, and as many for each message flagged as it takes to find one UID among all.
    // A server that refuses every flag (a folder it keeps read-only) costs a few round trips, and a set
    // past that stays whole.
    const qsizetype perMessage = std::bit_width(uids.size());
    const auto budget = [&] { return perMessage * (2 + qsizetype(flagged->size())); };
    qsizetype halvings = 0;
    std::vector<Refused> toHalve;
    std::vector<Refused> waiting; // refused sets past the budget, halved once flags pay for them
    if (!store(uids, &toHalve))
        return false;
    for (;;) {
        // Depth first: a refused set's first half before its second.
        while (!toHalve.empty()) {
            const Refused set = toHalve.back();
            toHalve.pop_back();
            if (set.uids.size() == 1) {
                keep(set);
                continue;
            }
            if (halvings >= budget()) {
                waiting.push_back(set);
                continue;
            }
            ++halvings;
            const std::size_t half = set.uids.size() / 2;
            std::vector<Refused> halves;
            if (!store(set.uids.first(half), &halves) || !store(set.uids.subspan(half), &halves))
                return false;
            toHalve.insert(toHalve.end(), halves.rbegin(), halves.rend());
        }
        if (waiting.empty() || halvings >= budget())
            break;
        toHalve.assign(waiting.rbegin(), waiting.rend());
        waiting.clear();
    }
    for (const Refused& set : waiting)
        keep(set);
    return true;
}

bool ImapMailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    m_taken.clear();
    // The replies still on their way come first; one cut off among them leaves the rest to a new
    // session.
    while (!m_batches.empty() && usable(nullptr))
        (void)finishBatch(nullptr);
    MailboxError failure;
    m_expungeAsked = false;
    bool ok = m_deleted.empty() || (ready(&failure) && expungeRemoved(&failure));
    std::set<int> mayBeGone = std::exchange(m_mayBeGone, {});
    if (!ok && m_expungeAsked && failure.failure == MailboxFailure::Connect) {
        // The server may have made the expunge before its reply was lost: the words say no more.
        const QString why =
            QStringLiteral("the server may have deleted it, for its reply to EXPUNGE did not come: ") + failure.text;
        for (const int number : m_deleted) {
            if (m_kept.emplace(number, why).second)
                mayBeGone.insert(number);
        }
    }
    if (!ok) {
        for (const int number : m_deleted)
            m_kept.emplace(number, failure.text);
    }
    m_deleted.clear();
    m_received.clear();
    m_unreadable.clear();
    m_session.reset(); // LOGOUT
    std::set<int> gone;
    for (const int number : std::exchange(m_gone, {})) {
        if (m_kept.count(number))
            gone.insert(number);
    }
    if (ok && m_kept.empty())
        return true;
    if (ok) {
        const auto stay = qsizetype(m_kept.size() - gone.size());
        failure = MailboxError{MailboxFailure::Unreadable,
                               stay > 0 ? QStringLiteral("%1 removed messages stay in the mailbox").arg(stay)
                                        : QStringLiteral("%1 removed messages were gone already").arg(m_kept.size())};
    }
    failure.kept = std::exchange(m_kept, {});
    failure.mayBeGone = std::move(mayBeGone);
    failure.gone = std::move(gone);
    if (error)
        *error = failure;
    return false;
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
