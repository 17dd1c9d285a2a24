#include "mailsift/MessageLoop.h"

#include "common/core/Misc.h"
#include "mailsift/BounceWriteBack.h"
#include "mailsift/UnsubscribeHandler.h"
#include "platform/mail/Mailbox.h"

namespace mailsift {

namespace {
const QString badMessageLine = QStringLiteral("frmMailsift/Form_Load: Bad email format or procedure");
} // namespace

MessageLoop::MessageLoop(mail::Mailbox* mailbox,
                         bool pop3,
                         MessageContext& context,
                         const BounceAnalyzer& analyzer,
                         std::function<void()> yield)
    : m_mailbox(mailbox)
    , m_pop3(pop3)
    , m_context(context)
    , m_analyzer(analyzer)
    , m_yield(std::move(yield))
{}

void MessageLoop::writeOff() const
{
    m_context.log.trace(badMessageLine, true);
}

void MessageLoop::failure(const QString& text)
{
    writeOff();
    m_failed = true;
    m_context.log.logStatus(text);
    if (!m_context.log.debugMode())
        m_context.log.trace(text, true); // a debug run traces its status lines already
}

void MessageLoop::staysInMailbox(int number, const QString& why)
{
    m_saidToStay.insert(number);
    failure(QStringLiteral("Database write failed: message #") + QString::number(number) +
            QStringLiteral(" stays in the mailbox: ") + why);
}

void MessageLoop::run()
{
    const RunLog& log = m_context.log;
    m_count = m_mailbox ? qMin(m_mailbox->messageCount(), maxMessages) : 0;
    if (m_count > 0)
        m_mailbox->fetchAhead(1, m_count);
    m_context.statements.setGrouping(true);
    m_committedCounters = m_context.counters;
    for (int number = 1; number <= m_count && !m_connectionLost; ++number) {
        if (m_handled.empty() && !m_context.statements.hasOpenGroup())
            m_groupAge.start();
        handleMessage(number);
        if (m_handled.size() >= size_t(maxGroupMessages) || m_groupAge.elapsed() >= maxGroupMs ||
            m_context.statements.groupLost())
            commitGroup();
    }
    commitGroup();
    m_context.statements.setGrouping(false);

    closeMailbox();
    const RunCounters& counters = m_context.counters;
    log.logStatus(QStringLiteral("Closing Email account"));
    log.logStatus(QStringLiteral("Hard bounced emails : ") + QString::number(counters.hardBounces));
    log.logStatus(QStringLiteral("Soft bounced emails : ") + QString::number(counters.softBounces));
    log.logStatus(QStringLiteral("Unsubscribed emails : ") + QString::number(counters.unsubscribed));
    log.logStatus(QStringLiteral("Unable to process   : ") + QString::number(counters.unprocessed));
}

void MessageLoop::closeMailbox()
{
    const RunLog& log = m_context.log;
    if (QString why; m_beforeClose && !m_beforeClose(&why) && m_mailbox) {
        // A crash or power cut could still lose records the server would no longer hold: this run
        // deletes nothing, and the next run handles every message again.
        failure(QStringLiteral("The records of this run could not be put on the disk, so every message stays in "
                               "the mailbox: ") +
                why);
        m_mailbox->closeKeepingAll();
        return;
    }
    if (m_mailbox) {
        mail::MailboxError error;
        if (!m_mailbox->close(&error)) {
            // A close that left only messages the server says are gone went well: they are named
            // below, and the check is not failed for them.
            if (error.failure != mail::MailboxFailure::Unreadable || error.kept.empty())
                m_failed = true;
            // Without a clean close the deletions of this run are not made: say so, unless the
            // lost connection that kept them from being made was said already, or each message
            // the close left is named below with why. A close that left only messages it could
            // not tell apart went well otherwise.
            if (!m_connectionLost && error.failure != mail::MailboxFailure::Unreadable && error.kept.empty()) {
                writeOff();
                log.logStatus(QStringLiteral("Closing the mailbox failed: ") + error.text);
            }
            m_notDeleted.insert(error.kept.cbegin(), error.kept.cend());
            m_mayBeGone.insert(error.mayBeGone.cbegin(), error.mayBeGone.cend());
            m_gone.insert(error.gone.cbegin(), error.gone.cend());
        }
        nameTaken();
    }
    nameKept(m_notDeleted);
    // Handled messages left in the mailbox (or that may be) end the check on an error.
    for (const auto& [number, why] : m_notDeleted) {
        if (!m_gone.count(number))
            m_failed = true;
    }
}

void MessageLoop::nameTaken() const
{
    for (const auto& [number, taken] : m_mailbox->takenByClose()) {
        if (!m_saidToStay.count(number))
            continue;
        const QString text = (taken.sure ? QStringLiteral("message #%1 is no longer in the mailbox: %2")
                                         : QStringLiteral("message #%1 may no longer be in the mailbox: %2"))
                                 .arg(number)
                                 .arg(taken.why);
        m_context.log.logStatus(text);
        if (!m_context.log.debugMode())
            m_context.log.trace(text, true);
    }
}

void MessageLoop::nameKept(const std::map<int, QString>& kept) const
{
    // Handled and recorded, yet still in the mailbox: the next check handles them again. One line
    // for each reason. Where the server may have deleted a message after all, the words say no more;
    // where it says the message is gone, they say that.
    enum class Left
    {
        Stays,
        MayStay,
        Gone,
    };
    std::map<std::pair<Left, QString>, QList<int>> byReason;
    for (const auto& [number, why] : kept) {
        const Left left = m_gone.count(number) ? Left::Gone : m_mayBeGone.count(number) ? Left::MayStay : Left::Stays;
        byReason[{left, why}] << number;
    }
    for (const auto& [reason, numbers] : byReason) {
        const auto& [left, why] = reason;
        QStringList names;
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            qsizetype last = i;
            while (last + 1 < numbers.size() && numbers.at(last + 1) == numbers.at(last) + 1)
                ++last;
            names << (last > i + 1 ? QStringLiteral("#%1 to #%2").arg(numbers.at(i)).arg(numbers.at(last))
                                   : QStringLiteral("#%1").arg(numbers.at(i)));
            if (last == i + 1)
                names << QStringLiteral("#%1").arg(numbers.at(last));
            i = last;
        }
        const bool one = numbers.size() == 1;
        const QString stay = left == Left::Gone
                                 ? (one ? QStringLiteral("is no longer") : QStringLiteral("are no longer"))
                             : left == Left::MayStay ? QStringLiteral("may stay")
                                                     : (one ? QStringLiteral("stays") : QStringLiteral("stay"));
        const QString text = QStringLiteral("%1 %2 %3 in the mailbox%4: %5")
                                 .arg(one ? QStringLiteral("message") : QStringLiteral("messages"),
                                      names.join(QStringLiteral(", ")),
                                      stay,
                                      left == Left::Gone ? QString() : QStringLiteral(", though handled"),
                                      why);
        m_context.log.logStatus(text);
        if (!m_context.log.debugMode())
            m_context.log.trace(text, true);
    }
}

void MessageLoop::handleMessage(int number)
{
    const RunLog& log = m_context.log;
    log.logStatus(QStringLiteral("Processing message #") + QString::number(number));
    // The window serves its events while no write lock is held: other programs may write the
    // lists meanwhile, and this message sees what they wrote.
    if (m_yield && !m_context.statements.hasOpenGroup())
        m_yield();

    log.trace(QStringLiteral("Retrieve message begin"));
    mail::MailboxError error;
    const std::optional<QByteArray> message = m_mailbox->fetch(number, &error);
    if (!message && error.failure == mail::MailboxFailure::Unreadable) {
        // Refused, too large or sent past its bound: left alone, named with why, and the check goes
        // on with the next. One the server says is gone is not said to stay.
        const bool gone = error.gone.count(number) > 0;
        const QString text =
            QStringLiteral("message #%1 %2: %3")
                .arg(number)
                .arg(gone ? QStringLiteral("is no longer in the mailbox") : QStringLiteral("stays in the mailbox"),
                     error.text);
        if (!gone)
            m_saidToStay.insert(number);
        log.logStatus(text);
        if (!log.debugMode())
            log.trace(text, true);
        return;
    }
    if (!message && error.failure == mail::MailboxFailure::Connect) {
        // No message was read: the reason goes to the status and the log, and the check ends
        // with every message not yet deleted left for the next.
        const QString text = QStringLiteral("Connection to the mail server lost: ") + error.text;
        m_failed = true;
        m_connectionLost = true;
        log.logStatus(text);
        if (!log.debugMode())
            log.trace(text, true);
        return;
    }
    if (!message) {
        // A message that was never read is not deleted: the next run tries it again.
        writeOff();
        m_failed = true;
        return;
    }
    // The server prepares the next messages while this one is handled.
    if (number < m_count)
        m_mailbox->fetchAhead(number + 1, m_count);
    // One character per byte, so the text keeps the message's bytes and lengths.
    const QString messageText = QString::fromLatin1(*message);
    log.trace(QStringLiteral("Retrieve message end"));
    log.trace(QStringLiteral("Extract subject"));
    const QString subject = TextBetween(messageText, QStringLiteral("\r\nSubject:"), QStringLiteral("\r"));

    HandleResult result;
    if (subject.toUpper().contains(QLatin1String("UNSUBSCRIBE-"))) {
        log.trace(QStringLiteral("Unsubcribed detected"));
        if (m_context.settings.enableUnsubscribe)
            result = HandleUnsubscribe(m_context, subject, messageText);
    } else {
        result = HandleBounce(m_context, m_analyzer, messageText);
    }
    if (result.outcome == Outcome::Failed)
        writeOff();
    if (result.outcome == Outcome::Keep) {
        staysInMailbox(number, result.error);
        return;
    }

    m_handled.push_back(number);
    if (!result.recorded.isEmpty())
        m_recorded.append(result.recorded);
}

void MessageLoop::commitGroup()
{
    const RunLog& log = m_context.log;
    QString failure;
    if (!m_context.statements.commitGroup(&failure)) {
        // None of the group's writes count: its messages stay for the next run, which handles them
        // again, and this run's summary does not count them.
        for (const int number : m_handled)
            staysInMailbox(number, failure);
        m_context.counters = m_committedCounters;
        m_handled.clear();
        m_recorded.clear();
        return;
    }
    m_committedCounters = m_context.counters;
    for (const QString& line : std::as_const(m_recorded))
        log.logStatus(line);
    m_recorded.clear();
    for (const int number : m_handled) {
        if (m_connectionLost) {
            m_notDeleted.emplace(number,
                                 QStringLiteral("the connection to the mail server was lost before its deletion"));
            continue;
        }
        if (m_pop3)
            log.trace(QStringLiteral("Deleting POP email"));
        mail::MailboxError error;
        if (!m_mailbox->remove(number, &error)) {
            m_failed = true;
            m_notDeleted.emplace(number, error.text);
            log.trace((m_pop3 ? QStringLiteral("POP delete record failed: ")
                              : QStringLiteral("IMAP delete record failed: ")) +
                      error.text);
            if (error.failure == mail::MailboxFailure::Connect) {
                m_connectionLost = true;
                log.logStatus(QStringLiteral("Connection to the mail server lost: ") + error.text);
            }
        }
    }
    m_handled.clear();
}

} // namespace mailsift
