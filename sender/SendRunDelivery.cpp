// One message of a send run: paced, merged, built, sent, and what the server said.
#include "common/core/Base64.h"
#include "common/core/LocaleText.h"
#include "sender/MessageStep.h"
#include "sender/SendRun.h"
#include "sender/SendRunRecipients.h"
#include "sender/SenderTrace.h"

namespace sender {

// One recipient's subject and bodies, merged, and the pictures of its HTML.
struct SendRun::Message
{
    QString subject;
    QString html;
    QString plain;
    QList<EmbeddedPicture> pictures;
};

// A recipient not sent yet, at its time: an empty address is counted, an invalid one marked
// bounced, any other gets its message (without a copy address that is not valid).
std::optional<SendRun::ListEnd> SendRun::reach(Recipient& recipient)
{
    if (recipient.tries > 0)
        ++m_pacing.retrySends;
    // The status names this row, also while it waits for its turn: never the reason of the row before.
    const QString row = QString::number(m_counters.rowsRead);
    if (recipient.display.isEmpty())
        showProgress(QStringLiteral("Passing over email #%1: the address is empty").arg(row), RowLine::EmptyAddress);
    else if (!recipient.addressValid)
        showProgress(QStringLiteral("Passing over email #%1: the address is not valid (marked bounced)").arg(row),
                     RowLine::InvalidAddress);
    else
        showProgress(m_window.statusPrefix + row, RowLine::Sending);
    if (const std::optional<ListEnd> end = keepPace())
        return end;
    if (recipient.display.isEmpty()) {
        ++m_counters.empty;
        return std::nullopt;
    }
    if (!recipient.addressValid)
        return markBounced(recipient);

    if (!recipient.cc.isEmpty() && !recipient.ccValid) {
        // A bad copy address must not cost the recipient the message.
        WriteTraceSmtp(QStringLiteral("CC address left out, it is not valid: ") + recipient.cc +
                           QStringLiteral(" (to ") + recipient.address + u')',
                       true);
        recipient.cc.clear();
    }
    Message message;
    if (const std::optional<ListEnd> end = compose(recipient, message))
        return end;
    m_firstMessageBuilt = true;
    return deliver(recipient, build(recipient, message));
}

// Waits until the next message is due at the campaign's rate.
std::optional<SendRun::ListEnd> SendRun::keepPace()
{
    if (m_pacing.interval <= 0)
        return std::nullopt;
    const qint64 due =
        m_pacing.startTick + m_pacing.interval * (m_counters.rowsRead - m_counters.skipped + m_pacing.retrySends);
    if (!writeMarksDue(due))
        return ListEnd::Stopped;
    if (!waitUntil(due))
        return stop();
    return std::nullopt;
}

bool SendRun::waitUntil(qint64 due)
{
    if (due > m_env.clock->tickMs())
        showLastProgress();
    // Short sleeps, so a stop is seen within moments rather than after the wait.
    for (qint64 wait = due - m_env.clock->tickMs(); wait > 0;) {
        const qint64 slice = std::min(wait, pacingSliceMs);
        m_env.clock->sleepMs(slice);
        wait -= slice;
        if (wait > 0) {
            m_env.view->processEvents();
            if (*m_env.stopRequested)
                return false;
        }
    }
    return true;
}

// The window's status line shows the latest count a few times a second, not for every message:
// painting it cost more than sending one. A line that says something else than the last one (a
// row passed over after one sent) is shown at once, so no row is shown with another's reason.
void SendRun::showProgress(const QString& text, RowLine line)
{
    m_window.unshownStatus = text;
    const bool sameKind = line == m_window.lastLine;
    m_window.lastLine = line;
    if (sameKind && m_window.statusShown.isValid() && m_window.statusShown.elapsed() < progressIntervalMs)
        return;
    m_window.statusShown.start();
    m_env.view->setStatus(m_window.unshownStatus);
    m_window.unshownStatus.clear();
}

// Before a wait: the line is brought up to date, and the next row's line, after whatever the wait
// shows, goes at once.
void SendRun::showLastProgress()
{
    if (!m_window.unshownStatus.isEmpty())
        m_env.view->setStatus(m_window.unshownStatus);
    m_window.unshownStatus.clear();
    m_window.lastLine = RowLine::None;
}

// The subject and bodies with the recipient's values merged in.
std::optional<SendRun::ListEnd> SendRun::compose(const Recipient& recipient, Message& message)
{
    message.subject = m_campaign.text("Subject");
    message.html = m_campaign.htmlBody;
    message.plain = m_campaign.plainBody;
    const QString encodedId = Base64_encode(recipient.uniqueId, QStringLiteral("A"));
    const QString returnPath = m_settings.returnPath.isEmpty() ? m_campaign.text("FromAddress") : m_settings.returnPath;
    // The included files go in once a run, and their pictures are taken then, before any list value
    // is merged: every message has the same files.
    if (m_campaign.htmlIncludes && !m_campaign.includesTaken) {
        QString html = m_campaign.htmlBody;
        if (const std::optional<ListEnd> end = mergeEnd(m_merge->ExpandIncludes(html), recipient.listName))
            return end;
        // No message can be made of this body: the run ends on it, nobody counted failed.
        if (QString line; !takePictures(html, m_campaign.pictures, &line)) {
            log(line);
            return ListEnd::Stopped;
        }
        m_campaign.htmlBody = std::move(html);
        m_campaign.includesTaken = true;
        message.html = m_campaign.htmlBody;
    }
    message.pictures = m_campaign.pictures;
    for (const auto& [fields, text, plainText] : {std::tuple{m_campaign.subjectFields, &message.subject, true},
                                                  std::tuple{m_campaign.bodyFields, &message.html, false},
                                                  std::tuple{m_campaign.bodyFields, &message.plain, true}}) {
        if (!fields)
            continue;
        // A marked page has its included files in, or none.
        const bool page = text == &message.html && (m_campaign.htmlIncludes || m_campaign.htmlCharsetMarked);
        const MergeResult merged =
            page ? m_merge->MergeValues(recipient.row,
                                        *text,
                                        encodedId,
                                        recipient.uniqueId,
                                        plainText,
                                        returnPath,
                                        m_campaign.htmlCharsetMarked)
                 : m_merge->MergeText(recipient.row, *text, encodedId, recipient.uniqueId, plainText, returnPath);
        if (const std::optional<ListEnd> end = mergeEnd(merged, recipient.listName))
            return end;
    }
    return std::nullopt;
}

// A merge that did not succeed ends the program (a {FILE:} that names no file) or sends nothing
// more from this list.
std::optional<SendRun::ListEnd> SendRun::mergeEnd(const MergeResult& result, const QString& listName)
{
    if (result.outcome == MergeOutcome::MissingFile) {
        log(QStringLiteral("Sending halted, filename in the FILE merge field not found: ") + result.missingPath);
        return ListEnd::ProgramEnds;
    }
    if (result.outcome == MergeOutcome::Failed) {
        log(QStringLiteral("The message could not be merged; list not sent further: ") + listName +
            QStringLiteral(" (") + result.error + u')');
        return ListEnd::ListStopped;
    }
    return std::nullopt;
}

// The message step: addresses, headers, pictures, bodies and attachment.
OutgoingMail SendRun::build(const Recipient& recipient, const Message& message)
{
    WriteTraceSmtp(QStringLiteral("Create maildesk object"), false);
    WriteTraceSmtp(QStringLiteral("Create email object"), false);
    showProgress(m_window.statusPrefix + QString::number(m_counters.rowsRead), RowLine::Sending);
    MessageInput input;
    input.address = recipient.address;
    input.cc = recipient.cc;
    input.replyTo = m_campaign.text("ReplyToAddress");
    input.from = m_campaign.text("FromAddress");
    input.returnPath = m_settings.returnPath.isEmpty() ? input.from : m_settings.returnPath;
    input.subject = message.subject;
    input.htmlBody = message.html;
    input.plainBody = message.plain;
    input.attachment = m_campaign.text("AttachmentFileName").trimmed();
    input.fromName = m_campaign.text("FromName");
    input.charset = m_campaign.text("CharacterSet");
    input.htmlCharsetMarked = m_campaign.htmlCharsetMarked;
    input.plainTextOnly = m_campaign.number("PlainTextOnly") != 0;
    WriteTraceSmtp(QStringLiteral("Xtract embedded images"), false);
    OutgoingMail mail = buildMessage(input, message.pictures);
    mail.copyOnly = recipient.copyOnly;
    return mail;
}

QList<EmbeddedPicture> SendRun::embeddable(const QStringList& images)
{
    QList<EmbeddedPicture> pictures;
    for (const QString& reference : images) {
        // With included files every message names its pictures again: each file is looked at once a run.
        auto checked = m_pictureChecks.constFind(reference);
        if (checked == m_pictureChecks.cend()) {
            QStringList leftOut;
            const QList<EmbeddedPicture> found = embeddablePictures({reference}, m_env.dataPath, &leftOut);
            for (const QString& reason : std::as_const(leftOut)) {
                if (m_picturesLeftOut.contains(reason))
                    continue;
                m_picturesLeftOut.insert(reason);
                WriteTraceSmtp(QStringLiteral("Embeded error: ") + reason, true);
                log(QStringLiteral("Embedded picture error: ") + reason);
            }
            checked =
                m_pictureChecks.insert(reference, found.isEmpty() ? std::nullopt : std::optional(found.constFirst()));
        }
        if (*checked)
            pictures.append(**checked);
    }
    return pictures;
}

// Sends the message once its resume record has room, then records what the server said.
std::optional<SendRun::ListEnd> SendRun::deliver(const Recipient& recipient, const OutgoingMail& mail)
{
    // Room for this message's record first: a full disk ends the run before the message.
    QString error;
    if (!m_files.resume.reserve(&error))
        return resumeFailed(error);
    if (!m_files.endGate && !resumeWritten())
        return resumeFailed(m_files.resumeError);
    // A server that refused the last connection for now gets its pause before the next one.
    if (m_setbacks.reconnectTick > m_env.clock->tickMs()) {
        showLastProgress();
        m_env.view->setCurrentAction(phrase(Phrase::Waiting));
        m_env.view->setStatus(
            QStringLiteral("Connecting again at %1 (refused for now)")
                .arg(LongTimeText(
                    m_env.clock->now().addMSecs(m_setbacks.reconnectTick - m_env.clock->tickMs()).time())));
        if (!writeMarksDue(m_setbacks.reconnectTick))
            return ListEnd::Stopped;
        if (!waitUntil(m_setbacks.reconnectTick))
            return stop();
        m_env.view->setCurrentAction(QStringLiteral("Sending Email"));
    }
    const SendOutcome outcome = m_env.smtp->send(smtpSettings(), mail);
    if (m_env.debugMode)
        WriteTraceSmtp(QStringLiteral("SMTP last error: ") + m_env.smtp->lastErrorText(), true);
    // Before any word of the login's outcome: the secret went whatever the server answered.
    if (outcome.secretWithoutTls && !m_secretWithoutTlsLogged) {
        m_secretWithoutTlsLogged = true;
        // A CRAM-MD5 login sends the user name and a digest: the password stays off the wire.
        const QString what = outcome.passwordWithoutTls
                                 ? QStringLiteral("the user name and password are sent as plain text")
                             : outcome.loginMechanism.isEmpty()
                                 ? QStringLiteral("the user name is sent as plain text (the password is not)")
                                 : QStringLiteral("the user name is sent as plain text (the password is not: the login "
                                                  "uses %1)")
                                       .arg(outcome.loginMechanism);
        log(QStringLiteral("Warning: the server offers no encryption; ") + what);
    }
    if (outcome.loginNotOffered && !m_noLoginLogged) {
        m_noLoginLogged = true;
        log(QStringLiteral("Warning: the server offers no login, so no login was made"));
    }
    if (outcome.status != SendStatus::Accepted) {
        if (const std::optional<ListEnd> end = abandoned(recipient, outcome))
            return end;
    }
    if (outcome.status == SendStatus::SessionRefused)
        return sessionRefused(outcome);
    const bool refusedForNow =
        outcome.status == SendStatus::Deferred && (outcome.code == 421 || outcome.connectionRefusedForNow);
    if (outcome.status != SendStatus::Unreachable) {
        m_setbacks.unreachableInRow = 0;
        if (!refusedForNow)
            m_setbacks.refusalsInRow = 0;
    }
    if (refusedForNow) {
        const qint64 now = m_env.clock->tickMs();
        if (m_setbacks.refusalsInRow++ == 0)
            m_setbacks.firstRefusalTick = now;
        const qint64 pause = std::min(retryPauseMs << std::min(m_setbacks.refusalsInRow - 1, 16), maxRefusalSpanMs);
        m_setbacks.reconnectTick = now + pause;
        log(QStringLiteral("Refused for now (%1) by the server; the next connection waits %2 s.")
                .arg(outcome.reply.isEmpty() ? QString::number(outcome.code) : outcome.reply)
                .arg(pause / 1000));
    }
    if (const std::optional<ListEnd> end =
            recipient.copyOnly ? recordCopy(recipient, outcome) : record(recipient, outcome))
        return end;
    if (refusedForNow && m_env.clock->tickMs() - m_setbacks.firstRefusalTick >= maxRefusalSpanMs) {
        log(QStringLiteral("The SMTP server refused connections for now for %1 minutes in a row; the run ends.")
                .arg((m_env.clock->tickMs() - m_setbacks.firstRefusalTick) / 60000));
        return ListEnd::Stopped;
    }
    if (outcome.status == SendStatus::Unreachable && ++m_setbacks.unreachableInRow >= maxUnreachableInRow) {
        log(QStringLiteral("The SMTP server could not be reached for %1 messages in a row; the run ends.")
                .arg(maxUnreachableInRow));
        return ListEnd::Stopped;
    }
    return std::nullopt;
}

// A message the run gave up on itself (a resume record that failed, a stop): nothing to count
// against the recipient.
std::optional<SendRun::ListEnd> SendRun::abandoned(const Recipient& recipient, const SendOutcome& outcome)
{
    if (!m_files.resumeError.isEmpty()) {
        m_env.smtp->closeConnection();
        return resumeFailed(m_files.resumeError);
    }
    if (*m_env.stopRequested) {
        m_env.smtp->closeConnection();
        // Not recorded as sent: a message lost would be worse than one sent twice.
        if (outcome.mayHaveArrived)
            log(QStringLiteral("Stopped while the server was confirming the message to ") + recipient.address +
                QStringLiteral("; it may have arrived and may be sent again by the next run."));
        return stop();
    }
    return std::nullopt;
}

std::optional<SendRun::ListEnd> SendRun::record(const Recipient& recipient, const SendOutcome& outcome)
{
    switch (outcome.status) {
    case SendStatus::Accepted:
        return recordSent(recipient, outcome);
    case SendStatus::Rejected:
        // Without a reply code the reason says why (an address that needs SMTPUTF8, for example).
        log(QStringLiteral("Error sending: ") + recipient.display + QStringLiteral(" code: ") +
            QString::number(outcome.code) +
            (outcome.code == 0 && !outcome.errorText.isEmpty() ? QStringLiteral(" - ") + outcome.errorText
                                                               : QString()));
        closeSmtp();
        return countFailure();
    case SendStatus::Unreachable:
        // A server that cannot be reached fails the message; its address stays out of the resume
        // file, which the run then keeps, so a later run sends it.
        m_env.view->setError(phrase(Phrase::ConnectTimedOut) + u' ' + recipient.display);
        m_env.smtp->closeConnection(); // nothing was open to close cleanly
        if (outcome.mayHaveArrived)
            log(QStringLiteral("The connection was lost after the whole message to ") + recipient.address +
                QStringLiteral(" went to the server; it may have arrived and may be sent again by the next run."));
        ++m_setbacks.connectionFailures;
        return recipientFailed(outcome.errorText, 10060, recipient.address);
    case SendStatus::Deferred:
        // Not a failure: tried again after the others, or left unsent for the next run.
        closeSmtp();
        defer(recipient, outcome.code);
        return std::nullopt;
    case SendStatus::SessionRefused:
        break; // the run ended before the outcome is recorded
    }
    return std::nullopt;
}

std::optional<SendRun::ListEnd> SendRun::recordCopy(const Recipient& recipient, const SendOutcome& outcome)
{
    const QString sentTo = QStringLiteral(" - sent to ") + recipient.address;
    switch (outcome.status) {
    case SendStatus::Accepted:
        ++m_counters.copiesSent;
        log(QStringLiteral("CC copy sent: ") + recipient.cc + sentTo);
        return settleCopy(recipient);
    case SendStatus::Rejected:
        log(QStringLiteral("CC address refused by the server: %1 (%2)")
                .arg(recipient.cc, outcome.reply.isEmpty() ? QString::number(outcome.code) : outcome.reply) +
            sentTo);
        closeSmtp();
        return settleCopy(recipient);
    case SendStatus::Unreachable:
        m_env.smtp->closeConnection(); // nothing was open to close cleanly
        defer(recipient, outcome.code);
        break;
    case SendStatus::Deferred:
        closeSmtp();
        defer(recipient, outcome.code);
        break;
    case SendStatus::SessionRefused:
        break;
    }
    return std::nullopt;
}

// Refused before any mail, for good: no recipient is to blame and no other message would fare
// better, so the run ends with everyone not sent still due.
SendRun::ListEnd SendRun::sessionRefused(const SendOutcome& outcome)
{
    // A certificate that does not verify, or TLS that cannot be set up safely, is this side's
    // refusal, not the server's.
    const QString text =
        (outcome.certificateUnverified
             ? QStringLiteral("The server's certificate could not be verified, so the run ends: ")
         : outcome.endedHere ? QStringLiteral("The SMTP session was ended by this program, so the run ends: ")
                             : QStringLiteral("The SMTP server refused the session, so the run ends: ")) +
        outcome.errorText;
    WriteTraceSmtp(text, true);
    log(text);
    m_env.view->setError(text);
    m_env.smtp->closeConnection();
    return ListEnd::Stopped;
}

std::optional<SendRun::ListEnd> SendRun::recipientFailed(const QString& description, int number, const QString& address)
{
    if (!m_firstMessageBuilt) {
        logMergeError(description);
        return ListEnd::Stopped;
    }
    if (const std::optional<ListEnd> end = countFailure())
        return end;
    log(phrase(Phrase::SendError) + QStringLiteral(" (") + description + u'-' + QString::number(number) +
        QStringLiteral("-0): ") + address);
    return std::nullopt;
}

std::optional<SendRun::ListEnd> SendRun::countFailure()
{
    if (++m_counters.failures >= failureLimit)
        return ListEnd::Stopped;
    return std::nullopt;
}

SmtpSettings SendRun::smtpSettings() const
{
    return smtpSettingsOf(m_settings.smtpServer,
                          m_settings.smtpSsl,
                          m_settings.smtpUser,
                          m_settings.smtpPassword,
                          m_settings.heloName,
                          m_env.debugMode);
}

void SendRun::closeSmtp()
{
    if (!m_env.smtp->closeConnection())
        log(QStringLiteral("Error: Connection to SMTP server not closed cleanly."));
}

// Asked by the mail component while it waits on the server: the window's events (the Stop
// button, SIGTERM) are handled meanwhile, so a stop ends even a stalled command.
bool SendRun::interrupted()
{
    if (!m_window.eventsHandled.isValid() || m_window.eventsHandled.elapsed() >= 100) {
        m_window.eventsHandled.start();
        m_env.view->processEvents();
    }
    if (!*m_env.stopRequested)
        return false;
    // The completion mail still goes after a stop, within the time a stop may take.
    return !m_window.finishing.isValid() || m_window.finishing.elapsed() > 1500;
}

} // namespace sender
