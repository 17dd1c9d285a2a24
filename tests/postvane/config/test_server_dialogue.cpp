// The server dialogues over a scripted connection: the odd replies real servers rarely give.
#include "postvane/config/ServerDialogue.h"
#include "postvane/config/SettingNumber.h"

#include <QStringList>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace config;

namespace {

// Answers each readLine with the next scripted line and records what was sent.
class ScriptedConnection : public mail::LineConnection
{
public:
    // readLine hands out the replies front first. Once the list is used up it reports the timeout
    // error, so a script that ends early plays a server that falls silent.
    explicit ScriptedConnection(QStringList replies)
        : m_replies(std::move(replies))
    {}

    // Host, port and encryption are recorded before refuseConnect is checked, so a refused attempt
    // still shows where it went. A host that stays empty proves connectTo was never called.
    bool connectTo(const QString& h, int p, Security s, QString* error) override
    {
        host = h;
        port = p;
        encrypted = s == Security::Tls;
        if (refuseConnect) {
            *error = QStringLiteral("Connection refused");
            return false;
        }
        connected = true;
        return true;
    }
    // startTls always succeeds. It counts its calls, so a test can tell from tlsStarts whether
    // STARTTLS or STLS was used, and it makes isEncrypted report true from then on.
    bool startTls(QString*) override
    {
        ++tlsStarts;
        encrypted = true;
        return true;
    }
    // Each send is kept whole, CRLF included, so expectations such as "HELO BOX\r\n" match the
    // exact bytes written.
    bool send(const QByteArray& bytes, QString*) override
    {
        sent << QString::fromUtf8(bytes);
        return true;
    }
    // This timeout text is the wording the dialogues list when a reply never comes; the silence
    // test expects it as the last listed line.
    std::optional<QString> readLine(QString* error) override
    {
        if (m_replies.isEmpty()) {
            *error = QStringLiteral("The server did not answer within 10 seconds");
            return std::nullopt;
        }
        return m_replies.takeFirst();
    }
    // Tests check that connected is false after a run to confirm the dialogue closed the
    // connection.
    void close() override { connected = false; }
    bool isEncrypted() const override { return encrypted; }

    // Public, so tests read what the dialogue did straight from the connection after the run.
    QString host;
    int port = 0;
    bool refuseConnect = false;
    bool connected = false;
    bool encrypted = false;
    int tlsStarts = 0;
    QStringList sent;

private:
    QStringList m_replies;
};

// Collects everything a dialogue writes through DialogueOutput: every listed line, the lines
// listed with select set, and trace text, which is kept apart from the listing.
struct Listing
{
    QStringList lines;
    QStringList selected;
    QStringList traced;
    // Both callbacks capture this, so the Listing must stay alive for as long as the returned
    // output is in use.
    DialogueOutput output()
    {
        return {[this](const QString& text, bool select) {
                    lines << text;
                    if (select)
                        selected << text;
                },
                [this](const QString& text) { traced << text; }};
    }
};

// Fields in order are server, user, password, SSL and a name. The name "BOX" is what the dialogue
// puts after HELO or EHLO, as the expected commands show.
SmtpTestInput smtp(const QString& user, const QString& password = QStringLiteral("pw"), bool ssl = false)
{
    return {QStringLiteral("mail.example:2525"), user, password, ssl, QStringLiteral("BOX")};
}

} // namespace

// Each case shows how settingNumber reads the number a text begins with. Whitespace anywhere is
// skipped, so " 1 2" gives 12 and "\t4\n2" gives 42. Reading stops at the first other character,
// so "587x" gives 587. An exponent with no digits is dropped, so "1e" gives 1. "1D2" reads as 100.
// A text with no digits at all gives 0.
TEST(SettingNumber, readsTheNumberATextBeginsWith)
{
    const std::pair<const char*, double> cases[] = {
        {"25", 25},
        {"25 words", 25},
        {"letters", 0},
        {"", 0},
        {" 1 2", 12},
        {"-3", -3},
        {"2.5x", 2.5},
        {".5", 0.5},
        {"1e3", 1000},
        {"1e", 1},
        {"587x", 587},
        {"+7", 7},
        {"\t4\n2", 42},
        {"-", 0},
        {"5.", 5},
        {"1D2", 100},
    };
    // SCOPED_TRACE puts the input text into any failure message, so a failing row can be
    // identified.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(settingNumber(QString::fromUtf8(text)), expected);
    }
    // Bit for bit what Qt's own reading gives, where rounding is hard or the value leaves the double's range.
    for (const char* text : {"0.1",
                             "2.2250738585072014e-308",
                             "4.9e-324",
                             "1e-400",
                             "-1e-400",
                             "1e400",
                             "179769313486231570000000000000000000000000000000000000000000000000000000000000001",
                             "9007199254740993",
                             "0.30000000000000004",
                             "123456789012345678901234567890.5",
                             "-0",
                             "+.25e+2"}) {
        SCOPED_TRACE(text);
        const double read = settingNumber(QString::fromLatin1(text));
        bool ok = false;
        double reference = QString::fromLatin1(text).toDouble(&ok);
        if (!ok)
            reference = QByteArray(text).startsWith('-') ? -HUGE_VAL : HUGE_VAL;
        // memcmp is used rather than == because == treats -0 and 0 as equal. Comparing the bits
        // makes "-0" have to give a negative zero and every rounding match exactly.
        EXPECT_EQ(std::memcmp(&read, &reference, sizeof read), 0) << read << " " << reference;
    }
    // Whole values are written with no decimal point.
    EXPECT_EQ(numberText(25), QStringLiteral("25"));
    EXPECT_EQ(numberText(-3), QStringLiteral("-3"));
    EXPECT_EQ(numberText(0), QStringLiteral("0"));
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 1e12 gives no value at all.
    EXPECT_EQ(wholeNumber(2.5), 2);
    EXPECT_EQ(wholeNumber(3.5), 4);
    EXPECT_EQ(wholeNumber(1e12), std::nullopt);
}

// The host is the text before the first colon. The port is read from at most five characters after
// it: "1234567" gives 12345, and "25:26" gives 25 because reading stops at the second colon. Empty
// or letters give 0. With no colon, or a number that does not fit, the default applies.
TEST(ServerEndpoint, splitsAtTheFirstColonAndReadsFiveCharacters)
{
    const struct
    {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"mail.example", "mail.example", 25},
        {"mail.example:2525", "mail.example", 2525},
        {"mail.example:587x", "mail.example", 587},
        {"mail.example:", "mail.example", 0},
        {"mail.example:abc", "mail.example", 0},
        {"mail.example: 465", "mail.example", 465},
        {"mail.example:1234567", "mail.example", 12345},
        {"mail.example:25:26", "mail.example", 25},
        {"mail.example:9e99", "mail.example", 25}, // does not fit: the default
        {"", "", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument, 25, is the default port used when the text gives none.
        const ServerEndpoint endpoint = serverEndpoint(QString::fromUtf8(c.text), 25);
        EXPECT_EQ(endpoint.host, QString::fromUtf8(c.host));
        EXPECT_EQ(endpoint.port, c.port);
    }
}

// Without a user name the dialogue greets with HELO, not EHLO. It reads both lines of the 220
// greeting. In the selected list only the first line of each reply is marked, besides the connect
// line, the command and the verdict. The connection is closed at the end.
TEST(SmtpDialogue, withoutUserNameSaysHeloAndSucceeds)
{
    ScriptedConnection connection({"220-first", "220 ready", "250 hello"});
    Listing listing;
    runSmtpTest(connection, smtp(QString()), listing.output());
    EXPECT_EQ(listing.lines,
              QStringList({"Connecting to: mail.example:2525",
                           "Received: 220-first",
                           "Received: 220 ready",
                           "***No authentication specified",
                           "Sending: HELO BOX\r\n",
                           "Received: 250 hello",
                           "Connection was successful"}));
    EXPECT_EQ(listing.selected,
              QStringList({"Connecting to: mail.example:2525",
                           "Received: 220-first",
                           "Sending: HELO BOX\r\n",
                           "Received: 250 hello",
                           "Connection was successful"}));
    EXPECT_EQ(connection.sent, QStringList({"HELO BOX\r\n"}));
    EXPECT_EQ(connection.port, 2525);
    EXPECT_FALSE(connection.connected);
}

// The user name and password go out in Base64: "ann" becomes "YW5u" and "s3cret" becomes
// "czNjcmV0". The plain-login warning is listed because nothing is encrypted. The trace gets only
// "AUTH LOGIN", and the final loop checks that neither the password nor its Base64 reaches any
// listed or traced line.
TEST(SmtpDialogue, logsInWithAuthLoginAndJudgesMultiLineRepliesByTheirLastLine)
{
    ScriptedConnection connection({"220 ready",
                                   "250-box hello",
                                   "250-AUTH LOGIN",
                                   " 250 SIZE", // a last line with a blank first still counts as good
                                   "334 VXNlcm5hbWU6",
                                   "334 UGFzc3dvcmQ6",
                                   "235 ok"});
    Listing listing;
    runSmtpTest(connection, smtp("ann", "s3cret"), listing.output());
    EXPECT_EQ(connection.sent, QStringList({"EHLO BOX\r\n", "AUTH LOGIN\r\n", "YW5u\r\n", "czNjcmV0\r\n"}));
    EXPECT_EQ(listing.lines.first(3),
              QStringList({"Connecting to: mail.example:2525", "Received: 220 ready", "***Using SMTP authentication"}));
    EXPECT_TRUE(listing.lines.contains(QString::fromUtf8(plainLoginWarning)));
    EXPECT_EQ(listing.lines.last(), QStringLiteral("Connection was successful"));
    EXPECT_EQ(listing.traced, QStringList({"AUTH LOGIN"}));
    for (const QString& line : listing.lines + listing.traced) {
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
        EXPECT_FALSE(line.contains("czNjcmV0")) << line.toStdString();
    }
}

// A 535 reply to the password ends the test with "Error detected" and sends RSET. The scripted
// "250 reset" answers that RSET, and it is not among the last two listed lines.
TEST(SmtpDialogue, rejectedPasswordListsErrorDetectedAndResets)
{
    ScriptedConnection connection({"220 ready",
                                   "250 box",
                                   "334 VXNlcm5hbWU6",
                                   "334 UGFzc3dvcmQ6",
                                   "535 5.7.8 Authentication failed",
                                   "250 reset"});
    Listing listing;
    runSmtpTest(connection, smtp("ann", "wrong"), listing.output());
    EXPECT_EQ(listing.lines.mid(listing.lines.size() - 2),
              QStringList({"Received: 535 5.7.8 Authentication failed", "Error detected"}));
    EXPECT_EQ(connection.sent.last(), QStringLiteral("RSET\r\n"));
    EXPECT_FALSE(listing.lines.contains("Connection was successful"));
}

// After STARTTLS gets "220 go ahead", TLS starts and the dialogue greets again. It logs in on the
// AUTH offered in the second EHLO reply, and no plain-login warning is listed because the
// connection is now encrypted.
TEST(SmtpDialogue, startsTlsWhenOfferedAndGreetsAgain)
{
    ScriptedConnection connection({"220 ready",
                                   "250-box",
                                   "250 STARTTLS",
                                   "220 go ahead",
                                   "250 AUTH LOGIN",
                                   "334 VXNlcm5hbWU6",
                                   "334 UGFzc3dvcmQ6",
                                   "235 ok"});
    Listing listing;
    runSmtpTest(connection, smtp("ann"), listing.output());
    EXPECT_EQ(connection.tlsStarts, 1);
    EXPECT_EQ(connection.sent.mid(0, 3), QStringList({"EHLO BOX\r\n", "STARTTLS\r\n", "EHLO BOX\r\n"}));
    EXPECT_TRUE(listing.lines.contains("Starting TLS protocol...standby 10 seconds"));
    EXPECT_FALSE(listing.lines.contains(QString::fromUtf8(plainLoginWarning)));
    EXPECT_EQ(listing.traced, QStringList({"starttls", "EHLO BOX", "AUTH LOGIN"}));
    EXPECT_EQ(listing.lines.last(), QStringLiteral("Connection was successful"));
}

// A 454 refusal of STARTTLS ends the test before TLS or any AUTH LOGIN; the last scripted reply
// answers the RSET that follows.
TEST(SmtpDialogue, refusedStartTlsEndsBeforeAnyLogin)
{
    ScriptedConnection connection({"220 ready", "250 STARTTLS", "454 TLS not available", "250 reset"});
    Listing listing;
    runSmtpTest(connection, smtp("ann"), listing.output());
    EXPECT_EQ(connection.tlsStarts, 0);
    EXPECT_FALSE(connection.sent.contains("AUTH LOGIN\r\n"));
    EXPECT_EQ(listing.lines.last(), QStringLiteral("Error detected"));
}

// With ssl set, the connection opens with Security::Tls and is encrypted from the start. STARTTLS
// in the EHLO reply is then ignored and the login follows at once; the content of the 334 replies
// is not checked.
TEST(SmtpDialogue, implicitTlsNeedsNoStartTls)
{
    ScriptedConnection connection({"220 ready", "250 STARTTLS", "334 a", "334 b", "235 ok"});
    Listing listing;
    runSmtpTest(connection, smtp("ann", "pw", true), listing.output());
    EXPECT_EQ(connection.tlsStarts, 0);
    EXPECT_EQ(connection.sent.first(), QStringLiteral("EHLO BOX\r\n"));
    EXPECT_EQ(connection.sent.at(1), QStringLiteral("AUTH LOGIN\r\n"));
    EXPECT_EQ(listing.lines.last(), QStringLiteral("Connection was successful"));
}

// Three endings. A refused connect lists its reason and then the connect error. An empty script
// lets the connect succeed but leaves the greeting unread, which also ends in the connect error.
// Silence after the greeting ends on the timeout text alone.
TEST(SmtpDialogue, silenceOrRefusalEndTheTestWithTheirReason)
{
    {
        ScriptedConnection connection({});
        connection.refuseConnect = true;
        Listing listing;
        runSmtpTest(connection, smtp(QString()), listing.output());
        EXPECT_EQ(listing.lines.mid(1), QStringList({"Connection refused", "Error connecting to SMTP Server"}));
    }
    {
        ScriptedConnection connection({});
        Listing listing;
        runSmtpTest(connection, smtp(QString()), listing.output());
        EXPECT_EQ(listing.lines.last(), QStringLiteral("Error connecting to SMTP Server"));
    }
    {
        // Silence after the greeting ends the test without the error line.
        ScriptedConnection connection({"220 ready"});
        Listing listing;
        runSmtpTest(connection, smtp("ann"), listing.output());
        EXPECT_EQ(listing.lines.last(), QStringLiteral("The server did not answer within 10 seconds"));
        EXPECT_FALSE(listing.lines.contains("Error connecting to SMTP Server"));
    }
}

// A CR or LF in the user name or password stops every dialogue before it connects. Only the
// lineBreakRefused line is listed, connectTo is never called and nothing is sent.
TEST(ServerDialogues, refuseLineBreaksInUserNameOrPassword)
{
    for (const auto& [user, password] : {std::pair{"ann\r\nRSET", "pw"}, std::pair{"ann", "pw\nQUIT"}}) {
        SCOPED_TRACE(user);
        ScriptedConnection smtpConnection({"220 ready"});
        Listing smtpListing;
        runSmtpTest(smtpConnection, smtp(user, password), smtpListing.output());
        EXPECT_EQ(smtpListing.lines, QStringList({QString::fromUtf8(lineBreakRefused)}));
        EXPECT_TRUE(smtpConnection.host.isEmpty());
        for (const char* type : {"POP3", "IMAP4"}) {
            ScriptedConnection connection({"+OK"});
            Listing listing;
            runMailboxTest(connection, {"mail.example", user, password, false, type}, listing.output());
            EXPECT_EQ(listing.lines, QStringList({QString::fromUtf8(lineBreakRefused)}));
            EXPECT_TRUE(connection.sent.isEmpty());
        }
    }
}

// POP3 defaults to port 110. The CAPA reply runs until the "." line and offers STLS, so TLS starts
// before USER and PASS. A lowercase "+ok" is accepted, and so is the verdict "x +OK welcome". CAPA
// and its reply are not listed, the password is listed as *****, and no line is selected.
TEST(Pop3Dialogue, usesStlsWhenOfferedAndMasksThePassword)
{
    ScriptedConnection connection(
        {"+OK ready", "+OK caps", "USER", "STLS", ".", "+OK begin TLS", "+ok send pass", "x +OK welcome"});
    Listing listing;
    runMailboxTest(connection, {"pop.example", "ann", "s3cret", false, "POP3"}, listing.output());
    EXPECT_EQ(connection.port, 110);
    EXPECT_EQ(connection.tlsStarts, 1);
    EXPECT_EQ(connection.sent, QStringList({"CAPA\r\n", "STLS\r\n", "USER ann\r\n", "PASS s3cret\r\n"}));
    EXPECT_EQ(listing.lines,
              QStringList({"Connecting to: pop.example",
                           "Received: +OK ready",
                           "Sending: STLS",
                           "Received: +OK begin TLS",
                           "Sending: USER ann",
                           "Received: +ok send pass",
                           "Sending: PASS *****",
                           "Received: x +OK welcome",
                           "The connection was successful"}));
    EXPECT_TRUE(listing.selected.isEmpty());
}

// Without CAPA there is no STLS, so USER goes out in the clear and the warning is listed. The
// "-ERR" reply to USER stops the dialogue before PASS, and the port comes from ":1110".
TEST(Pop3Dialogue, rejectedUserGetsNoPassCommand)
{
    ScriptedConnection connection({"+OK ready", "-ERR no CAPA", "-ERR who?"});
    Listing listing;
    runMailboxTest(connection, {"pop.example:1110", "ann", "pw", false, "POP3"}, listing.output());
    EXPECT_EQ(connection.port, 1110);
    EXPECT_EQ(connection.sent, QStringList({"CAPA\r\n", "USER ann\r\n"}));
    EXPECT_EQ(listing.lines.last(), QStringLiteral("The connection failed"));
    EXPECT_TRUE(listing.lines.contains(QString::fromUtf8(plainLoginWarning)));
}

// STARTTLS in the greeting's capabilities makes the tagged "S1 STARTTLS" go first. LOGIN then
// quotes both values, with a backslash before each quote and backslash. The untagged "* OK" is
// skipped and the tagged "01 ok" in lowercase is the verdict. IMAP lists only two lines, and the
// default port is 143.
TEST(Imap4Dialogue, quotesTheLoginValuesAndReadsTheTaggedVerdict)
{
    ScriptedConnection connection(
        {"* OK [CAPABILITY IMAP4rev1 STARTTLS] ready", "S1 OK begin", "* OK still here", "01 ok logged in"});
    Listing listing;
    runMailboxTest(connection, {"imap.example", "ann \"a\"", "p\\w", false, "IMAP4"}, listing.output());
    EXPECT_EQ(connection.port, 143);
    EXPECT_EQ(connection.tlsStarts, 1);
    EXPECT_EQ(connection.sent, QStringList({"S1 STARTTLS\r\n", "01 LOGIN \"ann \\\"a\\\"\" \"p\\\\w\"\r\n"}));
    EXPECT_EQ(listing.lines, QStringList({"Sending login information", "Successfully logged in"}));
}

// With SSL and no port given, IMAP uses 993. A tagged NO is listed as "Login failed".
TEST(Imap4Dialogue, failedLoginAndDefaultSslPort)
{
    ScriptedConnection connection({"* OK ready", "01 NO [AUTHENTICATIONFAILED] failed"});
    Listing listing;
    runMailboxTest(connection, {"imap.example", "ann", "pw", true, "IMAP4"}, listing.output());
    EXPECT_EQ(connection.port, 993);
    EXPECT_EQ(listing.lines, QStringList({"Sending login information", "Login failed"}));
}

// The server type is matched case-sensitively: "pop3" runs no dialogue and never connects.
TEST(MailboxDialogue, serverTypeInOtherLetterCaseRunsNothing)
{
    ScriptedConnection connection({"+OK"});
    Listing listing;
    runMailboxTest(connection, {"pop.example", "ann", "pw", false, "pop3"}, listing.output());
    EXPECT_TRUE(listing.lines.isEmpty());
    EXPECT_TRUE(connection.host.isEmpty());
}
