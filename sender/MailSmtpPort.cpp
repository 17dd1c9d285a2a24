/*
 * Adapts platform/mail's SmtpClient to the SmtpPort the run uses. send fills a mail::Email from an
 * OutgoingMail, sends it with the kept client, and turns the client's last state into a
 * SendOutcome through outcome(). Embedded pictures are cached by path across messages.
 */
#include "sender/MailSmtpPort.h"

#include "platform/mail/Email.h"
#include "sender/SenderTrace.h"

namespace sender {

QString bareAddress(const QString& text)
{
    const qsizetype open = text.indexOf(u'<');
    const qsizetype close = text.lastIndexOf(u'>');
    if (open >= 0 && close > open)
        return text.mid(open + 1, close - open - 1).trimmed();
    return text.trimmed();
}

MailSmtpPort::MailSmtpPort(std::unique_ptr<mail::SmtpClient> client)
    : m_client(std::move(client))
{}

mail::SmtpSettings MailSmtpPort::mailSettings(const SmtpSettings& settings)
{
    mail::SmtpSettings out;
    out.host = settings.host;
    out.port = settings.port;
    out.user = settings.user;
    out.password = settings.password;
    out.ssl = settings.ssl;
    out.startTls = settings.startTls;
    out.heloName = settings.heloName;
    return out;
}

SendOutcome MailSmtpPort::outcome(bool accepted) const
{
    // The login facts are copied into both accepted and failed outcomes.
    const auto withLogin = [this](SendOutcome out) {
        out.secretWithoutTls = m_client->sentSecretWithoutTls();
        out.passwordWithoutTls = m_client->sentPasswordWithoutTls();
        out.loginMechanism = m_client->loginMechanism();
        out.loginNotOffered = m_client->loginNotOffered();
        return out;
    };
    if (accepted) {
        // The message counts as accepted even when some copies were refused or deferred; these are
        // reported beside it.
        SendOutcome sent(SendStatus::Accepted);
        sent.refusedCopies = m_client->refusedRecipients();
        sent.deferredCopies = m_client->deferredRecipients();
        return withLogin(std::move(sent));
    }
    // A failure starts as Rejected with the client's code and text, and the switch below refines
    // the status by the kind of failure.
    SendOutcome failed = withLogin({SendStatus::Rejected, m_client->lastStatus(), m_client->lastErrorText()});
    failed.mayHaveArrived = m_client->lastSendMayHaveArrived();
    failed.reply = m_client->lastReply();
    failed.certificateUnverified = m_client->lastCertificateUnverified();
    switch (m_client->lastFailure()) {
    case mail::FailureKind::Connect:
    case mail::FailureKind::Timeout:
        failed.status = SendStatus::Unreachable;
        break;
    case mail::FailureKind::Tls:
        failed.status = SendStatus::SessionRefused;
        // Only a TLS failure marks the session as ended here; a login or session refusal keeps the
        // same status without that mark.
        failed.endedHere = true;
        break;
    case mail::FailureKind::Login:
    case mail::FailureKind::SessionRefused:
        failed.status = SendStatus::SessionRefused;
        break;
    case mail::FailureKind::Rejected:
        // A 4xx reply (a greylisting server, a full queue, 421 at any command) is not a verdict.
        if (failed.code / 100 == 4) {
            failed.status = SendStatus::Deferred;
            failed.connectionRefusedForNow = failed.code == 421 || m_client->lastRefusedConnectionForNow();
        }
        break;
    // Every other failure kind keeps Rejected.
    default:
        break;
    }
    return failed;
}

SendOutcome MailSmtpPort::send(const SmtpSettings& settings, const OutgoingMail& message)
{
    // The trace function is replaced only when the debug flag changes, not rebuilt for every
    // message.
    if (settings.debug != m_traceOn) {
        m_traceOn = settings.debug;
        m_client->setTrace(settings.debug
                               ? mail::TraceFunction([](const QString& line) { WriteTraceSmtp(line, false); })
                               : mail::TraceFunction());
    }
    m_client->setSettings(mailSettings(settings));

    mail::Email email;
    email.setBounceAddress(bareAddress(message.bounceAddress));
    email.setSubject(message.subject);
    email.setReplyTo(message.replyTo);
    email.setFromName(message.fromName);
    email.setFromAddress(message.fromAddress);
    email.setCharset(message.charset);
    email.addMultipleTo(message.to);
    for (const auto& [name, value] : message.headers)
        email.addHeaderField(name, value);
    if (!message.cc.isEmpty())
        email.addMultipleCc(message.cc);
    for (const RelatedFile& file : message.related) {
        // Every message of the run names the same pictures: each file is read once.
        auto picture = m_pictures.constFind(file.path);
        // Once a path is cached, a later change to that file on disk is not read again during this
        // run.
        if (picture == m_pictures.cend())
            picture = m_pictures.insert(file.path, mail::Email::readPicture(file.path));
        if (email.addRelatedPicture(*picture, file.contentId).isEmpty())
            WriteTraceSmtp(QStringLiteral("Embeded error: ") + email.lastErrorText(), true);
    }
    email.dropAttachments();
    if (!message.attachment.isEmpty())
        email.addFileAttachment(message.attachment);
    if (message.plainOnly) {
        email.setTextBody(message.plainBody, QStringLiteral("text/plain"));
    } else {
        // With a marked charset, the places are passed so the body's charset marks can be filled
        // in.
        if (message.htmlCharsetMarked)
            email.setHtmlBody(message.htmlBody, message.htmlCharsetPlaces);
        else
            email.setHtmlBody(message.htmlBody);
        email.addPlainTextAlternativeBody(message.plainBody);
    }
    // A copy-only message goes just to the bare Cc address through sendTo instead of to its To
    // recipients.
    if (message.copyOnly)
        return outcome(m_client->sendTo(email, {bareAddress(message.cc)}));
    return outcome(m_client->send(email));
}

bool MailSmtpPort::closeConnection()
{
    return m_client->closeConnection();
}

SendOutcome MailSmtpPort::sendSimple(
    const SmtpSettings& settings, const QString& from, const QString& to, const QString& subject, const QString& body)
{
    // The one-off message uses the given settings through quickSend, and its result is read from
    // the same client as send's.
    return outcome(m_client->quickSend(mailSettings(settings), from, to, subject, body));
}

QString MailSmtpPort::lastErrorText() const
{
    return m_client->lastErrorText();
}

bool MailSmtpPort::setMessageEndGate(std::function<bool()> gate)
{
    return m_client->setMessageEndGate(std::move(gate));
}

void MailSmtpPort::setInterruptCheck(std::function<bool()> check)
{
    m_client->setInterruptCheck(std::move(check));
}

} // namespace sender
