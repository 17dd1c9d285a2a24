#pragma once

#include "platform/mail/SmtpChannel.h"
#include "platform/mail/SmtpClient.h"

#include <memory>

namespace mail {

class CurlSession;

// The SMTP client over libcurl: libcurl connects, secures the connection and logs in; the mail
// transactions are ours, over that connection, until closeConnection(). Commands are pipelined
// when the server offers it, and each message goes in one write with its final ".".
class CurlSmtpClient : public SmtpClient
{
public:
    CurlSmtpClient();
    ~CurlSmtpClient() override;
    CurlSmtpClient(const CurlSmtpClient&) = delete;
    CurlSmtpClient& operator=(const CurlSmtpClient&) = delete;

    void setSettings(const SmtpSettings& settings) override;
    void setTrace(TraceFunction trace) override;
    [[nodiscard]] bool
    sendMessage(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& message) override;
    [[nodiscard]] bool send(const Email& email) override;
    FailureKind lastFailure() const override { return m_failure; }
    int lastStatus() const override { return m_status; }
    QString lastErrorText() const override { return m_errorText; }
    QString lastReply() const override { return m_reply; }
    bool lastRefusedConnectionForNow() const override { return m_refusedConnection; }
    QStringList refusedRecipients() const override { return m_refused; }
    bool lastSendMayHaveArrived() const override { return m_mayHaveArrived; }
    bool closeConnection() override;
    bool setMessageEndGate(std::function<bool()> gate) override;
    bool setInterruptCheck(std::function<bool()> check) override;
    [[nodiscard]] bool quickSend(const SmtpSettings& settings,
                                 const QString& from,
                                 const QString& to,
                                 const QString& subject,
                                 const QString& body) override;

private:
    bool openSession();
    void dropConnection();
    bool transact(const QByteArray& mailCommand,
                  const QByteArray& from,
                  const QList<QByteArray>& recipients,
                  const QByteArray& data);
    bool read(SmtpReply* reply);
    bool lost();
    bool refused(const QString& what, const SmtpReply& reply);
    bool broken(const QString& what, const SmtpReply& reply);
    void endTransaction(bool mailAccepted, const SmtpReply& dataReply);
    void fail(FailureKind kind, const QString& text, int status = 0);

    SmtpSettings m_settings;
    TraceFunction m_trace;
    std::unique_ptr<CurlSession> m_session;
    SmtpChannel m_channel;
    bool m_pipelining = false;
    bool m_offersSize = false;
    bool m_offers8BitMime = false;
    bool m_offersSmtpUtf8 = false;
    bool m_replied = false; // the current transaction had a reply
    std::function<bool()> m_messageEndGate;
    std::function<bool()> m_interruptCheck;
    QStringList m_refused;
    QString m_reply;
    bool m_refusedConnection = false;
    bool m_mayHaveArrived = false;
    bool m_lostConnection = false;

    FailureKind m_failure = FailureKind::None;
    int m_status = 0;
    QString m_errorText;
};

// A message ready for SMTP: every line end CR LF, whatever it was before.
QByteArray crlfOnly(const QByteArray& message);

// The MAIL command for a message (CR LF ended): SIZE when the server offers it, BODY=8BITMIME for
// 8-bit content when offered, SMTPUTF8 when `smtpUtf8` is set.
QByteArray
mailCommandOf(const QByteArray& from, const QByteArray& message, bool offersSize, bool offers8BitMime, bool smtpUtf8);
// True when an address or the header of the message is not ASCII (RFC 6531).
bool needsSmtpUtf8(const QByteArray& from, const QList<QByteArray>& recipients, const QByteArray& message);

} // namespace mail
