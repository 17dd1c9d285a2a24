#include "platform/mail/ImapMailbox.h"

#include "platform/mail/MailboxSupport.h"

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
{
}

ImapMailbox::~ImapMailbox() = default;

bool ImapMailbox::readReply(
    const QByteArray& tag, QByteArray* untagged, QByteArray* literal, QByteArray* done, MailboxError* error)
{
    MailboxError failure;
    QByteArray line;
    for (;;) {
        if (!m_channel.readLine(&line, &failure))
            return broken(failure, error);
        if (line.startsWith(tag + ' ')) {
            *done = line;
            return true;
        }
        if (untagged)
            *untagged += line + '\n';
        // Literals are read whole, so no byte of a message is ever taken for a reply.
        const qsizetype size = literalSize(line);
        if (size >= 0) {
            QByteArray bytes;
            if (!m_channel.readBytes(size, &bytes, &failure))
                return broken(failure, error);
            if (literal && line.startsWith("* ") && line.toUpper().contains(" FETCH ") &&
                line.toUpper().contains("BODY[]"))
                *literal = std::move(bytes);
        }
    }
}

namespace {
bool isOk(const QByteArray& tag, const QByteArray& done)
{
    const QByteArray status = done.mid(tag.size() + 1).toUpper();
    return status == "OK" || status.startsWith("OK ");
}
} // namespace

bool ImapMailbox::command(const QByteArray& command,
                          MailboxFailure refused,
                          QByteArray* untagged,
                          QByteArray* literal,
                          MailboxError* error)
{
    if (!usable(error))
        return false;
    const QByteArray tag = "M" + QByteArray::number(++m_tag);
    MailboxError failure;
    if (!m_channel.send(tag + ' ' + command, &failure))
        return broken(failure, error);
    // The reply to a FETCH sent ahead comes first.
    collectAhead();
    if (!usable(error))
        return false;
    QByteArray done;
    if (!readReply(tag, untagged, literal, &done, error))
        return false;
    if (isOk(tag, done))
        return true;
    setError(error, refused, CommandChannel::refusedText(done));
    return false;
}

void ImapMailbox::fetchAhead(int number)
{
    if (hasAhead() || !checkNumber(number, nullptr) || !usable(nullptr))
        return;
    const QByteArray tag = "M" + QByteArray::number(++m_tag);
    MailboxError failure;
    if (!m_channel.send(tag + " FETCH " + QByteArray::number(number) + " BODY.PEEK[]", &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_aheadTag = tag;
    aheadSent(number);
}

bool ImapMailbox::readAheadReply(QByteArray* message, MailboxError* error)
{
    QByteArray done;
    if (!readReply(m_aheadTag, nullptr, message, &done, error))
        return false;
    if (isOk(m_aheadTag, done))
        return true;
    setError(error, MailboxFailure::Command, CommandChannel::refusedText(done));
    return false;
}

bool ImapMailbox::openFolder(const QString& folder, MailboxError* error)
{
    m_count = 0;
    m_folder = folder.isEmpty() ? QStringLiteral("INBOX") : folder;
    if (m_folder.contains('\r') || m_folder.contains('\n') || m_folder.contains(QChar(0))) {
        setError(error, MailboxFailure::Folder, QStringLiteral("The folder name holds a line break."));
        return false;
    }
    if (!command("SELECT " + mailboxName(m_folder), MailboxFailure::Folder, nullptr, nullptr, error))
        return false;
    m_selected = true;
    // The search gives the sequence numbers.
    QByteArray listing;
    if (!command("SEARCH ALL", MailboxFailure::Folder, &listing, nullptr, error))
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
    return true;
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
    if (!checkNumber(number, error))
        return std::nullopt;
    if (std::optional<std::optional<QByteArray>> ahead = takeAhead(number, error))
        return std::move(*ahead);
    // PEEK: a message that stays in the folder is not marked as read, and the server writes nothing.
    QByteArray message;
    if (!command("FETCH " + QByteArray::number(number) + " BODY.PEEK[]",
                 MailboxFailure::Command,
                 nullptr,
                 &message,
                 error))
        return std::nullopt;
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
        ok = command(store, MailboxFailure::Command, nullptr, nullptr, error);
    }
    if (ok && m_selected)
        ok = command("EXPUNGE", MailboxFailure::Command, nullptr, nullptr, error);
    m_deleted.clear();
    m_session.reset(); // LOGOUT
    return ok;
}

std::unique_ptr<Mailbox> makeImapMailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<ImapMailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
