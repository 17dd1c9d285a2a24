/*
 * Tests the mail server settings by talking to the server over a LineConnection and listing each
 * step through DialogueOutput. For runSmtpTest, SmtpDialogue connects and reads the greeting, then
 * either says HELO or says EHLO, upgrades with STARTTLS when a plain connection offers it, and
 * logs in with AUTH LOGIN. For runMailboxTest, MailboxDialogue logs in to a POP3 or IMAP4 mailbox
 * the same way, using STLS or STARTTLS. Every ending after a connection closes it, and success is
 * listed only at the end of a full run.
 */
#include "postvane/config/ServerDialogue.h"

#include "postvane/config/SettingNumber.h"

#include <QStringList>
#include <QSysInfo>

namespace config {

namespace {

using mail::LineConnection;

// Caps the lines of one reply or capability list, so a server that never ends one cannot hold the
// test forever.
constexpr int maxReplyLines = 1000;

QString received(const QString& line)
{
    return QStringLiteral("Received: ") + line;
}

// The first words of capability lines, upper-cased ("250-STARTTLS", "STLS", "[CAPABILITY ...]").
bool offers(const QStringList& words, const char* capability)
{
    // Matches whole words in any letter case: "starttls" matches STARTTLS, but "STARTTLSX" does
    // not.
    return words.contains(QString::fromLatin1(capability), Qt::CaseInsensitive);
}

QStringList wordsOf(QString text)
{
    // Brackets become blanks, so "[CAPABILITY IMAP4rev1 STARTTLS]" splits into three words.
    text.replace(QLatin1Char('['), QLatin1Char(' ')).replace(QLatin1Char(']'), QLatin1Char(' '));
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Runs one SMTP test; it keeps references, so the connection and the output must outlive it.
class SmtpDialogue
{
public:
    SmtpDialogue(LineConnection& connection, const DialogueOutput& output)
        : m_connection(connection)
        , m_output(output)
    {}

    void run(const SmtpTestInput& input);

private:
    void list(const QString& text, bool select = false) { m_output.list(text, select); }
    void trace(const QString& text)
    {
        if (m_output.trace)
            m_output.trace(text);
    }
    // Reads one reply, listing each line; the first selected when asked. Fills the reply's lines.
    bool readLines(bool selectFirst, QStringList& lines, QString* error);
    // True when the test must stop: the command could not be sent (the reason is listed).
    bool sendCommand(const QByteArray& line);
    // True when the test must stop: a reply not beginning with 1, 2 or 3, or none at all.
    bool readSmtpReply(QStringList* lines = nullptr);
    // True when the reply's last line does not begin with 1, 2 or 3: "Error detected" is listed and
    // the session reset.
    bool refused(const QStringList& lines);
    void errorEnding(const QString& reason);
    void failureEnding() { m_connection.close(); }

    LineConnection& m_connection;
    const DialogueOutput& m_output;
};

bool SmtpDialogue::readLines(bool selectFirst, QStringList& lines, QString* error)
{
    lines.clear();
    do {
        // Checked before each read, so at most maxReplyLines lines are taken; `error` must not be
        // null here.
        if (lines.size() >= maxReplyLines) {
            *error = QStringLiteral("The server's reply has no end");
            return false;
        }
        const std::optional<QString> line = m_connection.readLine(error);
        if (!line)
            return false;
        list(received(*line), selectFirst && lines.isEmpty());
        lines << *line;
    } while (lines.last().size() >= 4 && lines.last()[3] == QLatin1Char('-'));
    return true;
}

bool SmtpDialogue::sendCommand(const QByteArray& line)
{
    QString error;
    // The sense is inverted: false when the line went out, true after listing why it did not.
    if (m_connection.send(line, &error))
        return false;
    list(error);
    return true;
}

bool SmtpDialogue::readSmtpReply(QStringList* replyLines)
{
    QStringList lines;
    QString error;
    if (!readLines(false, lines, &error)) {
        list(error);
        return true;
    }
    if (replyLines)
        *replyLines = lines;
    // A failed read has already been listed and stops the test; a reply that did arrive is judged
    // by refused.
    return refused(lines);
}

bool SmtpDialogue::refused(const QStringList& lines)
{
    // Only the last line of a multi-line reply carries the verdict: "550 denied" is refused, "354
    // go ahead" is not.
    const QString last = lines.last().trimmed();
    if (last.startsWith(QLatin1Char('1')) || last.startsWith(QLatin1Char('2')) || last.startsWith(QLatin1Char('3')))
        return false;
    list(QStringLiteral("Error detected"));
    QString error;
    // RSET and its one-line reply are best effort, and their failures are ignored because the test
    // stops anyway.
    if (m_connection.send("RSET\r\n", &error))
        (void)m_connection.readLine(&error);
    return true;
}

void SmtpDialogue::errorEnding(const QString& reason)
{
    m_connection.close();
    // An empty reason is not listed; only the general failure line is.
    if (!reason.isEmpty())
        list(reason);
    list(QStringLiteral("Error connecting to SMTP Server"), true);
}

void SmtpDialogue::run(const SmtpTestInput& input)
{
    // Line breaks in the user name or password are refused before any connection is made.
    if (holdsLineBreak(input.username) || holdsLineBreak(input.password)) {
        list(QString::fromUtf8(lineBreakRefused), true);
        return;
    }
    // The port is 465 with SSL and 25 without, unless the server text carries its own ":port".
    const ServerEndpoint endpoint = serverEndpoint(input.server, input.useSsl ? 465 : 25);
    list(QStringLiteral("Connecting to: ") + input.server, true);
    QString error;
    if (!m_connection.connectTo(endpoint.host,
                                endpoint.port,
                                input.useSsl ? LineConnection::Security::Tls : LineConnection::Security::Plain,
                                &error))
        return errorEnding(error);
    QStringList lines;
    if (!readLines(true, lines, &error))
        return errorEnding(error);
    // A server that refuses the session here refuses the campaign too: no success to report.
    if (refused(lines))
        return failureEnding();

    // With no user name, HELO is sent alone and no login follows.
    if (input.username.isEmpty()) {
        list(QStringLiteral("***No authentication specified"));
        const QString helo = QStringLiteral("HELO %1\r\n").arg(input.heloName);
        list(QStringLiteral("Sending: ") + helo, true);
        // Here send is called directly and returns true on success, unlike sendCommand.
        if (!m_connection.send(helo.toUtf8(), &error) || !readLines(true, lines, &error))
            return errorEnding(error);
        if (refused(lines))
            return failureEnding();
    } else {
        list(QStringLiteral("***Using SMTP authentication"));
        const QString ehlo = QStringLiteral("EHLO %1\r\n").arg(input.heloName);
        list(QStringLiteral("Sending: ") + ehlo, true);
        QStringList capabilities;
        // Through ||, a failed send skips the read, and either failure ends the test.
        if (sendCommand(ehlo.toUtf8()) || readSmtpReply(&capabilities))
            return failureEnding();
        QStringList words;
        for (const QString& line : capabilities)
            words << wordsOf(line.mid(4)).mid(0, 1);
        if (!m_connection.isEncrypted() && offers(words, "STARTTLS")) {
            // The server's yes comes before TLS starts; a refusal ends the test before any login.
            if (sendCommand("STARTTLS\r\n") || readSmtpReply())
                return failureEnding();
            trace(QStringLiteral("starttls"));
            list(QStringLiteral("Starting TLS protocol...standby 10 seconds"), true);
            if (!m_connection.startTls(&error))
                return errorEnding(error);
            // The session restarts under TLS, so EHLO is sent again; its capability reply is not
            // searched for words.
            trace(ehlo.trimmed());
            if (sendCommand(ehlo.toUtf8()) || readSmtpReply())
                return failureEnding();
        }
        // If the connection is still plain after the upgrade step, the warning is listed before
        // the credentials go out.
        if (!m_connection.isEncrypted())
            list(QString::fromUtf8(plainLoginWarning));
        trace(QStringLiteral("AUTH LOGIN"));
        if (sendCommand("AUTH LOGIN\r\n") || readSmtpReply())
            return failureEnding();
        // AUTH LOGIN takes the user name and then the password, each base64-encoded on its own
        // line, and neither reply may be a refusal.
        if (sendCommand(input.username.toUtf8().toBase64() + "\r\n") || readSmtpReply())
            return failureEnding();
        if (sendCommand(input.password.toUtf8().toBase64() + "\r\n") || readSmtpReply())
            return failureEnding();
    }
    // Reached only when every reply above was accepted.
    m_connection.close();
    list(QStringLiteral("Connection was successful"), true);
}

// Runs one POP3 or IMAP4 test; like SmtpDialogue, it holds references to the caller's connection
// and output.
class MailboxDialogue
{
public:
    MailboxDialogue(LineConnection& connection, const DialogueOutput& output)
        : m_connection(connection)
        , m_output(output)
    {}

    void pop3(const MailboxTestInput& input);
    void imap4(const MailboxTestInput& input);

private:
    // Mailbox listings never ask for a line to be selected.
    void list(const QString& text) { m_output.list(text, false); }
    void errorEnding(const QString& reason)
    {
        m_connection.close();
        if (!reason.isEmpty())
            list(reason);
        list(QStringLiteral("Error connecting to mail server"));
    }
    bool connect(const MailboxTestInput& input, int plainPort, int sslPort, QString* error)
    {
        // Uses sslPort with SSL and plainPort without, unless the server text gives its own port.
        const ServerEndpoint endpoint = serverEndpoint(input.server, input.useSsl ? sslPort : plainPort);
        return m_connection.connectTo(endpoint.host,
                                      endpoint.port,
                                      input.useSsl ? LineConnection::Security::Tls : LineConnection::Security::Plain,
                                      error);
    }
    // Reads lines until one begins with `tag` and a blank, collecting the untagged ones before it.
    std::optional<QString> readTagged(const QString& tag, QStringList& untagged, QString* error);

    LineConnection& m_connection;
    const DialogueOutput& m_output;
};

void MailboxDialogue::pop3(const MailboxTestInput& input)
{
    list(QStringLiteral("Connecting to: ") + input.server);
    QString error;
    if (!connect(input, 110, 995, &error))
        return errorEnding(error);
    // The POP3 greeting is one line, listed but not judged.
    std::optional<QString> line = m_connection.readLine(&error);
    if (!line)
        return errorEnding(error);
    list(received(*line));

    if (!m_connection.isEncrypted()) {
        QStringList capabilities;
        // CAPA is asked only on a plain connection, to look for STLS.
        if (!m_connection.send("CAPA\r\n", &error) || !(line = m_connection.readLine(&error)))
            return errorEnding(error);
        // A reply not starting with +OK leaves capabilities empty, so no STLS is tried; otherwise
        // a "." line ends the list.
        if (line->startsWith(QLatin1String("+OK"), Qt::CaseInsensitive)) {
            for (;;) {
                if (capabilities.size() >= maxReplyLines)
                    return errorEnding(QStringLiteral("The server's reply has no end"));
                if (!(line = m_connection.readLine(&error)))
                    return errorEnding(error);
                if (*line == QLatin1String("."))
                    break;
                capabilities << wordsOf(*line).mid(0, 1);
            }
        }
        if (offers(capabilities, "STLS")) {
            list(QStringLiteral("Sending: STLS"));
            if (!m_connection.send("STLS\r\n", &error) || !(line = m_connection.readLine(&error)))
                return errorEnding(error);
            list(received(*line));
            // TLS starts only after +OK to STLS, and capabilities are not asked for again under
            // TLS.
            if (!line->startsWith(QLatin1String("+OK"), Qt::CaseInsensitive))
                return errorEnding(QStringLiteral("The server refused to start TLS"));
            if (!m_connection.startTls(&error))
                return errorEnding(error);
        }
    }
    if (!m_connection.isEncrypted())
        list(QString::fromUtf8(plainLoginWarning));

    list(QStringLiteral("Sending: USER ") + input.username);
    if (!m_connection.send(QStringLiteral("USER %1\r\n").arg(input.username).toUtf8(), &error) ||
        !(line = m_connection.readLine(&error)))
        return errorEnding(error);
    list(received(*line));
    // +OK anywhere in the reply, in any letter case, counts as accepted, and only then is PASS
    // sent; the password itself is never listed.
    if (line->contains(QLatin1String("+OK"), Qt::CaseInsensitive)) {
        list(QStringLiteral("Sending: PASS *****"));
        if (!m_connection.send(QStringLiteral("PASS %1\r\n").arg(input.password).toUtf8(), &error) ||
            !(line = m_connection.readLine(&error)))
            return errorEnding(error);
        list(received(*line));
        list(line->contains(QLatin1String("+OK"), Qt::CaseInsensitive) ? QStringLiteral("The connection was successful")
                                                                       : QStringLiteral("The connection failed"));
    } else {
        list(QStringLiteral("The connection failed"));
    }
    m_connection.close();
}

std::optional<QString> MailboxDialogue::readTagged(const QString& tag, QStringList& untagged, QString* error)
{
    // Returns the first line starting with the tag and a blank, such as "C1 OK done" for "C1", or
    // nullopt when a read fails; the lines before it go to untagged. It gives up after
    // maxReplyLines untagged lines.
    const QString prefix = tag + QLatin1Char(' ');
    for (int i = 0; i < maxReplyLines; ++i) {
        std::optional<QString> line = m_connection.readLine(error);
        if (!line || line->startsWith(prefix, Qt::CaseInsensitive))
            return line;
        untagged << *line;
    }
    *error = QStringLiteral("The server's reply has no end");
    return std::nullopt;
}

QString imapQuoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void MailboxDialogue::imap4(const MailboxTestInput& input)
{
    QString error;
    if (!connect(input, 143, 993, &error))
        return errorEnding(error);
    std::optional<QString> greeting = m_connection.readLine(&error);
    if (!greeting)
        return errorEnding(error);

    if (!m_connection.isEncrypted()) {
        QStringList capabilities;
        // A greeting that carries its capabilities, such as "* OK [CAPABILITY IMAP4rev1 STARTTLS]
        // ready", saves the CAPABILITY command, and all its words are searched.
        if (greeting->contains(QLatin1String("[CAPABILITY "), Qt::CaseInsensitive)) {
            capabilities << wordsOf(*greeting);
        } else {
            // Otherwise C1 CAPABILITY is sent and every word of the untagged lines is searched;
            // the tagged C1 line itself is not.
            if (!m_connection.send("C1 CAPABILITY\r\n", &error) ||
                !readTagged(QStringLiteral("C1"), capabilities, &error))
                return errorEnding(error);
            QStringList words;
            for (const QString& line : capabilities)
                words << wordsOf(line);
            capabilities = words;
        }
        if (offers(capabilities, "STARTTLS")) {
            QStringList untagged;
            // A failed send skips the read and ends the test the same way a failed read does.
            const std::optional<QString> reply = m_connection.send("S1 STARTTLS\r\n", &error)
                                                     ? readTagged(QStringLiteral("S1"), untagged, &error)
                                                     : std::nullopt;
            if (!reply)
                return errorEnding(error);
            // Only a tagged "S1 OK" starts TLS; "S1 NO" or "S1 BAD" ends the test.
            if (!reply->startsWith(QLatin1String("S1 OK"), Qt::CaseInsensitive))
                return errorEnding(QStringLiteral("The server refused to start TLS"));
            if (!m_connection.startTls(&error))
                return errorEnding(error);
        }
    }
    if (!m_connection.isEncrypted())
        list(QString::fromUtf8(plainLoginWarning));

    // Both values are quoted, so blanks and quotes in them stay inside their own argument.
    const QString login =
        QStringLiteral("01 LOGIN %1 %2\r\n").arg(imapQuoted(input.username), imapQuoted(input.password));
    if (!m_connection.send(login.toUtf8(), &error))
        return errorEnding(error);
    list(QStringLiteral("Sending login information"));
    QStringList untagged;
    const std::optional<QString> verdict = readTagged(QStringLiteral("01"), untagged, &error);
    if (!verdict)
        return errorEnding(error);
    // The tagged verdict decides the result; the untagged lines before it are read but not listed.
    list(verdict->contains(QLatin1String("01 OK"), Qt::CaseInsensitive) ? QStringLiteral("Successfully logged in")
                                                                        : QStringLiteral("Login failed"));
    m_connection.close();
}

} // namespace

ServerEndpoint serverEndpoint(const QString& serverText, int defaultPort)
{
    // "host:2525" gives host and 2525; with no colon, the whole text is the host and defaultPort
    // is used.
    const qsizetype colon = serverText.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {serverText, defaultPort};
    // At most five characters after the colon are read, and a value that wholeNumber refuses falls
    // back to defaultPort.
    const std::optional<qint32> port = wholeNumber(settingNumber(serverText.mid(colon + 1, 5)));
    return {serverText.left(colon), port ? int(*port) : defaultPort};
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

void runSmtpTest(mail::LineConnection& connection, const SmtpTestInput& input, const DialogueOutput& output)
{
    // Each test gets a fresh dialogue, so nothing carries over between runs.
    SmtpDialogue(connection, output).run(input);
}

void runMailboxTest(mail::LineConnection& connection, const MailboxTestInput& input, const DialogueOutput& output)
{
    // Any other server type returns without listing anything.
    if (input.serverType != QLatin1String("POP3") && input.serverType != QLatin1String("IMAP4"))
        return;
    // Checked here for both protocols, before connecting.
    if (holdsLineBreak(input.username) || holdsLineBreak(input.password)) {
        output.list(QString::fromUtf8(lineBreakRefused), false);
        return;
    }
    MailboxDialogue dialogue(connection, output);
    if (input.serverType == QLatin1String("POP3"))
        dialogue.pop3(input);
    else
        dialogue.imap4(input);
}

QString computerName()
{
    const QString name = QSysInfo::machineHostName();
    // An empty host name is replaced by a fixed fallback name.
    return name.isEmpty() ? QStringLiteral("VELMORAN") : name;
}

} // namespace config
