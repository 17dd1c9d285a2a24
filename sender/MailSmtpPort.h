#pragma once

#include "platform/mail/Email.h"
#include "platform/mail/SmtpClient.h"
#include "sender/SmtpPort.h"

#include <QHash>

#include <memory>

namespace sender {

// The run's mail component over platform/mail: one client, its connection kept across messages.
class MailSmtpPort final : public SmtpPort
{
public:
    explicit MailSmtpPort(std::unique_ptr<mail::SmtpClient> client);

    SendOutcome send(const SmtpSettings& settings, const OutgoingMail& message) override;
    bool closeConnection() override;
    SendOutcome sendSimple(const SmtpSettings& settings,
                           const QString& from,
                           const QString& to,
                           const QString& subject,
                           const QString& body) override;
    QString lastErrorText() const override;
    bool setMessageEndGate(std::function<bool()> gate) override;
    void setInterruptCheck(std::function<bool()> check) override;

    static mail::SmtpSettings mailSettings(const SmtpSettings& settings);

private:
    SendOutcome outcome(bool accepted) const;

    std::unique_ptr<mail::SmtpClient> m_client;
    bool m_traceOn = false;
    QHash<QString, mail::Email::Picture> m_pictures; // by path, read at their first message
};

// The plain address of "<address>" or "Name <address>".
QString bareAddress(const QString& text);

} // namespace sender
