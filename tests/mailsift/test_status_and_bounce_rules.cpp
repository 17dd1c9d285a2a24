/*
 * Table-driven checks of the reader's parsing rules: finding a status code in bounce text,
 * analysing a bounce through an examiner component with the reader's own text rules behind it,
 * small address and header helpers, server text and default ports, and unsubscribe subjects. Each
 * table pairs an input with the result it must give and runs under SCOPED_TRACE, so a failing row
 * names its own input. The BounceRules fixture supplies the home directory that the analyzer keeps
 * its scratch file in.
 */
#include "FakeMailbox.h"
#include "mailsift/BounceAnalysis.h"
#include "mailsift/ReaderSettings.h"
#include "mailsift/StatusCodeFinder.h"
#include "mailsift/UnsubscribeHandler.h"
#include "support/TestHome.h"

#include <QFile>

#include <utility>

using namespace mailsift;

namespace {

// One row of the status-code table: the input text and the code FindStatusCode must return for it.
struct CodeCase
{
    const char* text;
    const char* code;
};

// As the rows show, codes are searched only after the first "Subject:" in any letter case, or from
// the start when there is none. The first code found wins over any phrase. A code counts only when
// a blank, "(" or "#" stands before it and it is not the text's last characters. Without a code, a
// failure phrase such as "mailbox full" or " 550 " gives 5.1.1, and anything else gives 4.1.1.
constexpr CodeCase codeCases[] = {
    {"Subject: x\r\nStatus (5.1.1) failed", "5.1.1"},
    {"Subject: x\r\nerror #4.4.7 timeout", "4.4.7"},
    {"Subject: x\r\nok 2.0.0\r\nmore", "2.0.0"},
    {"Subject: x\r\nclass 3.1.1 and 1.2.3 then (4.2.2)\r\n", "4.2.2"}, // classes 3 and 1 skipped
    {"Subject: x\r\n 5.1.10 long detail", "4.1.1"},
    {"before (5.1.1) Subject: x\r\nnothing here", "5.1.1"}, // only through the phrases
    {"before (4.2.2) Subject: x\r\nnothing here", "4.1.1"},
    {"Subject: x\r\nto:4.2.2 after a colon", "4.1.1"},
    {"Subject: x\r\nThe Mailbox Full notice", "5.1.1"},
    {"Subject: x\r\nreply 552 here", "5.1.1"},
    {"Subject: x\r\nnothing at all", "4.1.1"},
    {"", "4.1.1"},
    {"Subject: x\r\nends with 4.2.2)", "4.1.1"}, // closing character is the last one
    {"4.2.2 at the very start", "4.2.2"},
    {"Subject: x\r\n(4.4.1) then (5.1.1)", "4.4.1"},
    {"no subject (4.4.1) then (5.1.1)", "4.4.1"},
    {"before (4.2.2) sUbJeCt: x\r\nthen #5.1.1\r\n", "5.1.1"},
    {"before (4.2.2) then 550 ", "4.2.2"},
    {"550 at the very start", "5.1.1"}, // the blanks put before the text count
    {"Subject: unknown recipient (4.4.1)\r\n", "4.4.1"},
};

TEST(StatusCodeFinder, findsTheFirstCodeAfterTheSubjectElsePhrases)
{
    for (const auto& [text, code] : codeCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FindStatusCode(QString::fromLatin1(text)), QString::fromLatin1(code));
    }
    // IsDigitChar takes a one-character view: an empty view and a letter are both false.
    EXPECT_TRUE(IsDigitChar(u"7"));
    EXPECT_FALSE(IsDigitChar(u""));
    EXPECT_FALSE(IsDigitChar(u"a"));
}

// The failure phrases match in any letter case, also beside and in text outside ASCII, and only
// the way a case-insensitive search of the whole text finds them.
TEST(StatusCodeFinder, phrasesMatchInAnyLetterCase)
{
    const struct
    {
        QString text;
        const char* code;
    } cases[] = {
        {QStringLiteral("Subject: x\r\nUNKNOWN recipient"), "5.1.1"},
        {QStringLiteral("Subject: x\r\nmailbox not found"), "5.1.1"},
        {QStringLiteral("Subject: x\r\n\u00c9t\u00e9: Mailbox Full \u00ff"), "5.1.1"},
        {QStringLiteral("Subject: x\r\nMAILBOX FUL\u00cc"), "4.1.1"},
        {QStringLiteral("Subject: x\r\nMailbox\u00a0Full"), "4.1.1"},
        {QStringLiteral("Subject: x\r\nun\u212anown user"), "5.1.1"}, // the Kelvin sign folds to k
        {QStringLiteral("Subject: x\r\n\u4e2d unknown host"), "5.1.1"},
        {QStringLiteral("Subject: x\r\n\u4e2d unknown hos"), "4.1.1"},
        {QStringLiteral("Subject: x\r\nsee THE RECIPIENT NAME IS NOT RECOGNIZED"), "5.1.1"},
        {QStringLiteral("Subject: x\r\nerror 550\r\n"), "4.1.1"}, // " 550 " needs its blanks
        {QStringLiteral("before (4.2.2) \u017fubject: x\r\nnothing"), "4.1.1"}, // the long s folds to s
        {QStringLiteral("before (4.2.2) \u00dfubject: x\r\nnothing"), "4.2.2"},
        {QStringLiteral("Subject: x\r\n\u00c9 (4.7.1) \u4e2d"), "4.7.1"},
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(FindStatusCode(text), QString::fromLatin1(code));
    }
}

// Fails like a component that is not installed.
class FailingExaminer : public BounceExaminer
{
public:
    // Always fails with an error text, the way an absent component answers.
    bool examine(QByteArrayView, Verdict*, QString* error) override
    {
        *error = QStringLiteral("component not registered");
        return false;
    }
};

// One row of the analysis table. An empty address means that no bounced address may be found.
struct AnalysisCase
{
    const char* name;
    const char* text;
    const char* address;
    const char* code;
};

// clang-format off
constexpr AnalysisCase analysisCases[] = {
    {"component address with rfc822 prefix", "X-Fake-Verdict: 1 RFC822;ann@example.org\r\n", "ann@example.org", "5.1.1"},
    {"component soft type", "X-Fake-Verdict: 2 <bob@example.org>\r\n", "bob@example.org", "4.1.1"},
    {"component display name", "X-Fake-Verdict: 1 Bob Smith <bob@example.org>\r\n", "bob@example.org", "5.1.1"},
    {"final recipient with blanks", "Subject: x\r\nFinal-Recipient: rfc822; <cy@example.org>\r\nStatus: 5.2.2\r\n", "cy@example.org", "5.2.2"},
    {"token info wins", "X-TokenInfo-UID: abc\r\nFinal-Recipient: rfc822; cy@example.org\r\n", "", "4.1.1"},
    {"failed address", "Subject: x\r\nFailed address: dee@example.org\r\n(4.2.2)\r\n", "dee@example.org", "5.1.1"},
    {"provider rejection", "Received: from mx.aol.com\r\nYour mail to the following recipients could not be delivered " "because they are not accepting mail from you:\r\n evan\r\nend\r\n", "evan@aol.com", "4.1.8"},
    {"provider phrase without provider", "Your mail to the following recipients could not be delivered because they " "are not accepting mail from you:\r\n evan\r\nend\r\n", "", "4.1.1"},
    {"provider away", "Received: from mx.aol.com\r\nSubject: away\r\nFrom: <fay@aol.com>\r\n\r\nHello. I am away until Monday.\r\n", "fay@aol.com", "2.1.1"},
    {"second To line", "Subject: x\r\nTo: first@example.org\r\nText\r\nTO: <gus@example.org>\r\n", "gus@example.org", "4.1.1"},
    {"second To line empty", "Subject: x\r\nTo: first@example.org\r\nTo:\r\nhal@example.org\r\n", "", "4.1.1"},
    {"last token", "Subject: x\r\nsee ivy@example.org and <id.1@mx.example.net>\r\n", "id.1@mx.example.net", "4.1.1"},
    {"two at signs", "Subject: x\r\nab@cd@ef\r\n", "ab@cd", "4.1.1"},
    {"no at sign", "Subject: x\r\nmailbox full\r\n", "", "5.1.1"},
};
// clang-format on

class BounceRules : public HomeTest
{
};

TEST_F(BounceRules, componentVerdictElseTheReaderRules)
{
    FakeExaminer examiner;
    // The analyzer gets the home for its scratch file, the examiner, the provider domain and an
    // empty trace callback.
    const BounceAnalyzer analyzer(home.path(), &examiner, QStringLiteral("aol.com"), {});
    // Component rows carry an X-Fake-Verdict line and the other rows fall to the text rules. For
    // example, in "provider rejection" the Received line names the provider, so the bare name
    // under the rejection phrase gets that domain and code 4.1.8. Without that line the same
    // phrase gives no address.
    for (const auto& [name, text, address, code] : analysisCases) {
        SCOPED_TRACE(name);
        const BounceFinding finding = analyzer.analyze(QString::fromLatin1(text));
        EXPECT_EQ(finding.address, QString::fromLatin1(address));
        EXPECT_EQ(finding.statusCode, QString::fromLatin1(code));
    }
    // A notice of mail that arrived names no bounced address, also not by the reader's own rules.
    const BounceFinding notice = analyzer.analyze(
        QStringLiteral("X-Fake-Verdict: 14 ann@example.org\r\nFinal-Recipient: rfc822; ann@example.org\r\n"));
    EXPECT_TRUE(notice.notBounce);
    EXPECT_TRUE(notice.address.isEmpty());
    // The plain verdict of the first row leaves notBounce false.
    EXPECT_FALSE(analyzer.analyze(QString::fromLatin1(analysisCases[0].text)).notBounce);
    // The scratch file may hold other people's mail.
    const QFile::Permissions permissions = QFile::permissions(analyzer.emlPath());
    EXPECT_TRUE(permissions & QFile::ReadOwner);
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
}

TEST_F(BounceRules, failedComponentGivesNothingAndTracesForced)
{
    // The callback keeps only texts sent with force set. The component's failure reaches it as
    // "Error: " followed by the examiner's message. The result stays empty although a
    // Final-Recipient line is present, so the text rules do not run after a component error.
    FailingExaminer examiner;
    QStringList forced;
    const BounceAnalyzer analyzer(
        home.path(), &examiner, QStringLiteral("aol.com"), [&](const QString& text, bool force) {
            if (force)
                forced << text;
        });
    const BounceFinding finding = analyzer.analyze(QStringLiteral("Final-Recipient: rfc822; a@example.org\r\n"));
    EXPECT_TRUE(finding.address.isEmpty());
    EXPECT_TRUE(finding.statusCode.isEmpty());
    EXPECT_EQ(forced, QStringList{QStringLiteral("Error: component not registered")});
}

TEST(BounceHelpers, workOnTheirEdges)
{
    // A "<" with no ">" after it gives an empty result, a display name with angle brackets gives
    // the part inside them, and a bare address comes back unchanged.
    EXPECT_EQ(StripAngle(QStringLiteral("a@b.c<")), QString());
    EXPECT_EQ(StripAngle(QStringLiteral("Ann <a@b.c>")), QStringLiteral("a@b.c"));
    EXPECT_EQ(StripAngle(QStringLiteral("a@b.c")), QStringLiteral("a@b.c"));
    // The header name matches in any letter case, the value ends at the given terminator and loses
    // its surrounding blanks.
    EXPECT_EQ(ExtractHeaderValue(QStringLiteral("x\r\nFROM:  v \r\n"), QStringLiteral("From:"), QStringLiteral("\r\n")),
              QStringLiteral("v"));
    // The phrase matches without case, but no name line follows it, so no address comes out.
    EXPECT_EQ(
        ExtractProviderAddress(QStringLiteral("PHRASE\r\n\r\n"), QStringLiteral("phrase"), QStringLiteral("aol.com")),
        QString());
}

TEST(ReaderSettings, serverTextGivesHostAndPort)
{
    struct Case
    {
        const char* text;
        int defaultPort;
        const char* host;
        int port;
    };
    // As the rows show, the port takes the leading digits after the first colon, at most five of
    // them ("1234567" gives 12345). No digits gives 0 and no colon gives the default port. A
    // second colon ends the digits.
    constexpr Case cases[] = {
        {"host:2110", 110, "host", 2110},
        {"host:1234567", 110, "host", 12345},
        {"host:110x", 110, "host", 110},
        {"host:", 110, "host", 0},
        {"host:1:2", 110, "host", 1},
        {"mail.example.org", 995, "mail.example.org", 995},
    };
    for (const auto& [text, defaultPort, host, port] : cases) {
        SCOPED_TRACE(text);
        const ServerEndpoint endpoint = ParseServerText(QString::fromLatin1(text), defaultPort);
        EXPECT_EQ(endpoint.host, QString::fromLatin1(host));
        EXPECT_EQ(endpoint.port, port);
    }
    // Protocol names match with case, so "pop3" is unknown and gives 0.
    EXPECT_EQ(DefaultPort("POP3", true), 995);
    EXPECT_EQ(DefaultPort("POP3", false), 110);
    EXPECT_EQ(DefaultPort("IMAP4", true), 993);
    EXPECT_EQ(DefaultPort("IMAP4", false), 143);
    EXPECT_EQ(DefaultPort("pop3", false), 0);
}

TEST(UnsubscribeSubject, parsesCampaignAndRow)
{
    struct Case
    {
        const char* subject;
        const char* campaign; // nullptr: not used
        const char* row;
    };
    // "unsubscribe-" is found in any letter case after other text such as "Re: ", followed by a
    // six-digit campaign and an encoded row. Subjects of 18 or 19 characters give no request.
    constexpr Case cases[] = {
        {"Re: unsubscribe-000123MTIz", "000123", "123"},
        {"Unsubscribe-000007MTIA", "000007", "12"},
        {"Unsubscribe-000007MQAA", "000007", "1"},
        {"Unsubscribe-000007M", nullptr, nullptr}, // 19 characters: decodes to nothing
        {"Unsubscribe-000007", nullptr, nullptr}, // 18 characters
        {"Unsubscribe-000012MTIz please", "000012", "123+"}, // decodes to more than a number
    };
    for (const auto& [subject, campaign, row] : cases) {
        SCOPED_TRACE(subject);
        const auto request = ParseUnsubscribeSubject(QString::fromLatin1(subject));
        ASSERT_EQ(request.has_value(), campaign != nullptr);
        if (request) {
            EXPECT_EQ(request->campaignId, QString::fromLatin1(campaign));
            const QString expected = QString::fromLatin1(row);
            // A trailing '+' in the expected row means only its prefix is checked, and the decoded
            // row must be longer than that prefix.
            if (expected.endsWith('+')) {
                EXPECT_TRUE(request->rowId.startsWith(expected.chopped(1)));
                EXPECT_GT(request->rowId.size(), expected.size() - 1);
            } else {
                EXPECT_EQ(request->rowId, expected);
            }
        }
    }
    // Only the header part up to the first blank line is read. The From line matches in any case,
    // quotes, angle brackets and a trailing comment in parentheses are dropped, and the address
    // keeps its letter case.
    EXPECT_EQ(
        MessageFromAddress(QStringLiteral("Subject: x\r\nFROM: \"Ann\" <Ann@Example.org>\r\n\r\nFrom: b@c.d\r\n")),
        QStringLiteral("Ann@Example.org"));
    EXPECT_EQ(MessageFromAddress(QStringLiteral("From: ann@example.org (Ann)\r\n\r\n")),
              QStringLiteral("ann@example.org"));
    EXPECT_EQ(MessageFromAddress(QStringLiteral("Subject: x\r\n\r\nFrom: b@c.d\r\n")), QString());
}

} // namespace
