#include "platform/mail/Pop3Mailbox.h"

#include "platform/mail/MailboxSupport.h"

#include <utility>

namespace mail {

Pop3Mailbox::Pop3Mailbox(MailboxAccount account, TraceFunction transcript)
    : ChannelMailbox(std::move(account), std::move(transcript), "POP3", "pop3")
{
}

Pop3Mailbox::~Pop3Mailbox() = default;

bool Pop3Mailbox::command(const QByteArray& command, MailboxError* error)
{
    if (!usable(error))
        return false;
    MailboxError failure;
    if (!m_channel.send(command, &failure))
        return broken(failure, error);
    // The reply to a RETR sent ahead comes first.
    collectAhead();
    return usable(error) && readStatus(error);
}

bool Pop3Mailbox::readStatus(MailboxError* error)
{
    QByteArray reply;
    MailboxError failure;
    if (!m_channel.readLine(&reply, &failure))
        return broken(failure, error);
    if (!reply.startsWith("+OK")) {
        setError(error, MailboxFailure::Command, CommandChannel::refusedText(reply));
        return false;
    }
    return true;
}

bool Pop3Mailbox::readMultiLine(QByteArray* body, MailboxError* error)
{
    MailboxError failure;
    QByteArray line;
    for (;;) {
        if (!m_channel.readLine(&line, &failure, false))
            return broken(failure, error);
        if (line == ".")
            return true;
        // Dot-stuffed lines lose their first dot.
        if (line.startsWith('.'))
            body->append(line.constData() + 1, line.size() - 1);
        else
            body->append(line);
        body->append("\r\n", 2);
    }
}

bool Pop3Mailbox::openFolder(const QString&, MailboxError* error)
{
    m_numbers.clear();
    m_uidls.clear();
    QByteArray listing;
    if (!command("UIDL", error) || !readMultiLine(&listing, error))
        return false;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        bool ok = false;
        const int number = words.at(0).toInt(&ok);
        if (!ok || number <= 0)
            continue;
        m_numbers << number;
        m_uidls << words.at(1);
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

void Pop3Mailbox::fetchAhead(int first, int)
{
    // One RETR ahead: it shares the round trip of the DELE before it.
    if (m_ahead || !checkNumber(first, nullptr) || !usable(nullptr))
        return;
    MailboxError failure;
    if (!m_channel.send("RETR " + QByteArray::number(m_numbers.at(first - 1)), &failure)) {
        broken(failure, nullptr);
        return;
    }
    m_ahead = first;
    m_aheadCollected = false;
    m_aheadMessage.reset();
}

void Pop3Mailbox::collectAhead()
{
    if (!m_ahead || m_aheadCollected)
        return;
    m_aheadCollected = true;
    QByteArray message;
    if (readStatus(&m_aheadError) && readMultiLine(&message, &m_aheadError))
        m_aheadMessage = std::move(message);
}

std::optional<QByteArray> Pop3Mailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return std::nullopt;
    if (m_ahead) {
        collectAhead();
        const bool asked = m_ahead == number;
        m_ahead = 0;
        std::optional<QByteArray> message = std::exchange(m_aheadMessage, std::nullopt);
        if (asked) {
            if (!message && error)
                *error = m_aheadError;
            return message;
        }
    }
    QByteArray message;
    if (!command("RETR " + QByteArray::number(m_numbers.at(number - 1)), error) || !readMultiLine(&message, error))
        return std::nullopt;
    return message;
}

bool Pop3Mailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return false;
    return command("DELE " + QByteArray::number(m_numbers.at(number - 1)), error);
}

bool Pop3Mailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    bool ok = true;
    if (m_channel.isOpen() || isBroken(nullptr)) {
        // QUIT is what commits the deletions (never RSET); its reply tells whether they were made.
        ok = command("QUIT", error);
        if (ok)
            m_channel.shutDown(); // the server has ended the session: nothing more to say to it
    }
    m_session.reset();
    return ok;
}

std::unique_ptr<Mailbox> makePop3Mailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<Pop3Mailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
