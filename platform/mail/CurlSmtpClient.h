#pragma once

#include "platform/mail/SmtpChannel.h"
#include "platform/mail/SmtpClient.h"

#include <memory>

namespace mail {

class CurlSession;

// The SMTP client: libcurl opens the TCP connection and puts TLS on it (from the first byte, or
// after our STARTTLS); the conversation is ours, from the greeting to QUIT. A server that offers
// STARTTLS is spoken to over TLS or not at all. Commands are pipelined when the server offers it,
// and each message goes in one write with its final ".".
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
    [[nodiscard]] bool sendTo(const Email& email, const QStringList& envelopeRecipients) override;
    FailureKind lastFailure() const override { return m_failure; }
    int lastStatus() const override { return m_status; }
    QString lastErrorText() const override { return m_errorText; }
    QString lastReply() const override { return m_reply; }
    bool lastRefusedConnectionForNow() const override { return m_refusedConnection; }
    QStringList refusedRecipients() const override { return m_refused; }
    QStringList deferredRecipients() const override { return m_deferred; }
    bool sentSecretWithoutTls() const override { return m_secretWithoutTls; }
    bool sentPasswordWithoutTls() const override { return m_passwordWithoutTls; }
    QString loginMechanism() const override { return m_loginMechanism; }
    bool loginNotOffered() const override { return m_loginNotOffered; }
    bool lastCertificateUnverified() const override { return m_certificateUnverified; }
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
    void clearLastSend();
    // The connection for the next message: the open one while it is still quiet, else a new one.
    // `reused`: the open one was kept.
    bool readyConnection(bool* reused);
    bool
    envelopeOf(const QString& envelopeFrom, const QStringList& recipients, QByteArray* from, QList<QByteArray>* to);
    bool deliver(const QByteArray& from, const QList<QByteArray>& to, const QByteArray& message, bool reused);
    bool openSession();
    bool connect(bool tls, curl_socket_t adopt);
    QByteArray greetingName() const;
    bool hello();
    bool startTls();
    bool logIn();
    // What a login line carries besides the protocol's own words.
    enum class Carries
    {
        Nothing,
        UserName, // the user name (with a CRAM-MD5 digest, which does not give the password away)
        Password,
    };
    bool logInStep(const QByteArray& response, Carries carries, int expected, SmtpReply* reply);
    bool command(const QByteArray& line, SmtpReply* reply);
    bool offers(const QByteArray& keyword) const;
    QByteArray offered(const QByteArray& keyword) const;
    // A refusal before any mail: the session ends with QUIT.
    bool sessionRefused(const QString& what, const SmtpReply& reply, FailureKind final);
    void quit();
    void dropConnection();
    bool transact(const QByteArray& mailCommand,
                  const QByteArray& from,
                  const QList<QByteArray>& recipients,
                  const QByteArray& data);
    bool exchange(const QList<QByteArray>& commands, QList<SmtpReply>* replies, qsizetype decidingCommands);
    bool read(SmtpReply* reply, qint64 sinceMs = 0);
    bool lost();
    bool refused(const QString& what, const SmtpReply& reply);
    bool broken(const QString& what, const SmtpReply& reply);
    bool outOfTurn(const QString& what, FailureKind kind = FailureKind::Connect);
    // The message's data did not go out whole; `writeFailed`: a write failed, else the server spoke.
    bool cutShort(bool writeFailed);
    void endTransaction(bool mailAccepted, const SmtpReply& dataReply);
    void fail(FailureKind kind, const QString& text, int status = 0);

    SmtpSettings m_settings;
    TraceFunction m_trace;
    std::unique_ptr<CurlSession> m_session;
    SmtpChannel m_channel;
    QList<QByteArray> m_extensions; // of the last EHLO reply, upper case
    bool m_tls = false;
    bool m_secretWithoutTls = false;
    bool m_passwordWithoutTls = false;
    QString m_loginMechanism;
    bool m_loginNotOffered = false;
    bool m_pipelining = false;
    bool m_replied = false; // the current transaction had a reply
    std::function<bool()> m_messageEndGate;
    std::function<bool()> m_interruptCheck;
    QStringList m_refused;
    QStringList m_deferred;
    QString m_reply;
    bool m_refusedConnection = false;
    bool m_mayHaveArrived = false;
    bool m_lostConnection = false;
    bool m_certificateUnverified = false;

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
