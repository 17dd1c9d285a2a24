/*
 * Tests of the sender's merge engine and of its address, text, server, picture and file-name
 * helpers, each by fixed inputs compared with exact outputs. MergeEngineTest gives every case one
 * engine and a recipient row built over the shared column list. MergeText and MergeValues edit the
 * body in place and return an outcome, and the tests read both. The free tests call the helpers
 * directly, with no engine or home folder.
 */
#include "platform/html/MetaCharset.h"
#include "sender/CampaignFiles.h"
#include "sender/MergeEngine.h"
#include "sender/MessageStep.h"
#include "sender/Misc.h"
#include "sender/SendRun.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

using namespace sender;

namespace {

// Shared by every row that row() builds: RecipientRow keeps a pointer to this list, so the list
// must outlive the rows, and row values follow this order.
const QList<MergeColumn> columns = {{"ID", ColumnClass::Number},
                                    {"EmailAddress", ColumnClass::Text},
                                    {"FirstName", ColumnClass::Text},
                                    {"AddressLine2", ColumnClass::Text},
                                    {"Text1", ColumnClass::Text},
                                    {"Currency", ColumnClass::Currency},
                                    {"Numeric1", ColumnClass::Number},
                                    {"AddedDate", ColumnClass::Date}};

// One table case: the body merged in place, whether as plain text or HTML, and the exact text
// expected.
struct MergeCase
{
    const char* body;
    bool plain;
    const char* expected;
};

class MergeEngineTest : public HomeTest
{
protected:
    // Ann's row, where only AddressLine2 and Text1 vary, so the cases can try empty values and
    // values that hold tokens.
    RecipientRow row(const QString& addressLine2, const QString& text1) const
    {
        return RecipientRow{&columns,
                            {123, "ann@example.org", "Ann", addressLine2, text1, 5, 1234.56, "2012-07-25 15:04:53"}};
    }
    // Built with the campaign id and its zero-padded full form, which the cases expect in
    // {CAMPAIGNID}, {FULLCAMPAIGNID} and the unsubscribe subject.
    MergeEngine engine{"12", "000012"};
};

TEST_F(MergeEngineTest, mergesEveryFieldForm)
{
    // Worked numbers: Numeric1 is 1234.56, so the bare field and an unknown suffix (~x) both round
    // to 1235, ~1 gives 1234.6 and ^2 groups it as 1,234.56. Currency prints $5.00 and leaves its
    // ~2 as text. When two quoted UNSUBSCRIBE tokens appear, only the first is replaced. An
    // unknown field such as Nickname stays as written.
    constexpr MergeCase cases[] = {
        {"{firstname} {FIRSTNAME} {FirstName}", true, "Ann Ann Ann"},
        {"[{AddressLine2}~C]", true, "[Flat 2\r\n]"},
        {"[{AddressLine2}~N]", true, "[Flat 2]"},
        {"{Numeric1}", true, "1235"},
        {"{Numeric1}~1", true, "1234.6"},
        {"{Numeric1}~2", true, "1234.56"},
        {"{Numeric1}^2", true, "1,234.56"},
        {"{Numeric1}^0", true, "1,235"},
        {"{Numeric1}~x", true, "1235"},
        {"{Currency}~2", true, "$5.00~2"},
        {"{ID} {UNIQUEID} {CAMPAIGNID} {FULLCAMPAIGNID} {ENCODEDUNIQUEID}", true, "123 123 12 000012 MTIz"},
        {"{AddedDate}", true, "7/25/2012 3:04:53 PM"},
        {"{Nickname}", true, "{Nickname}"},
        {"{UNSUBSCRIBE \"unsubscribe\"}",
         false,
         "<a href=\"mailto:r@x.org?subject=Unsubscribe-000012MTIz\">unsubscribe</a>"},
        {"{UNSUBSCRIBE \"unsubscribe\"}", true, "unsubscribe mailto:r@x.org?subject=Unsubscribe-000012MTIz"},
        {"{UNSUBSCRIBE}", true, "Unsubscribe mailto:r@x.org?subject=Unsubscribe-000012MTIz"},
        {"{unsubscribe} {UNSUBSCRIBE \"x\"}",
         true,
         "Unsubscribe mailto:r@x.org?subject=Unsubscribe-000012MTIz x mailto:r@x.org?subject=Unsubscribe-000012MTIz"},
        {"{UNSUBSCRIBE \"x\"} {UNSUBSCRIBE \"y\"}",
         true,
         "x mailto:r@x.org?subject=Unsubscribe-000012MTIz {UNSUBSCRIBE \"y\"}"},
        {"{UNSUBSCRIBE \"  \"}", false, "<a href=\"mailto:r@x.org?subject=Unsubscribe-000012MTIz\"></a>"},
        // A value holding its own token is not expanded again.
        {"<{Text1}>", true, "<{Text1}{Text1}>"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.body);
        QString body = QString::fromUtf8(c.body);
        // Every case must report Merged, even those that leave tokens in place.
        const MergeResult result =
            engine.MergeText(row("Flat 2", "{Text1}{Text1}"), body, "MTIz", "123", c.plain, "r@x.org");
        EXPECT_EQ(result.outcome, MergeOutcome::Merged);
        EXPECT_EQ(body.toStdString(), c.expected);
    }
    // ~C adds CRLF only after a value that is not empty, as "Flat 2\r\n" above shows, so an empty
    // AddressLine2 leaves "[]".
    QString empty = "[{AddressLine2}~C]";
    engine.MergeText(row("", ""), empty, "MTIz", "123", true, "r");
    EXPECT_EQ(empty, "[]");
}

// A marked page takes every value as written: generated bodies and values of the marks' characters,
// merged into the page escaped and read back, read as the same merge into the page as written.
TEST_F(MergeEngineTest, aMarkedPageTakesValuesAsWritten)
{
    // The middle column's name holds one of the characters used in the pieces and values below, so
    // field names are tried with them too.
    const QList<MergeColumn> marked = {{"FirstName", ColumnClass::Text},
                                       {QString::fromUtf8("Ti\uFDD1tle"), ColumnClass::Text},
                                       {"Numeric1", ColumnClass::Number}};
    const char* pieces[] = {"{FirstName}",
                            "{Ti\uFDD1tle}",
                            "{Numeric1}~",
                            "{Numeric1}",
                            "~",
                            "^",
                            "C",
                            "2",
                            "0",
                            "\uFDD0",
                            "\uFDD1",
                            "\uFDD2",
                            "\uFDD3",
                            "{UNSUBSCRIBE \uFDD0x}",
                            "{UNIQUEID}",
                            "{",
                            "}"};
    const char* values[] = {"", "a", "\uFDD0", "\uFDD1", "\uFDD2", "\uFDD3", "0", "3", "{FirstName}", "~C"};
    // Joins `count` random picks from `list`. The fixed seed below makes every run draw the same
    // 2000 cases, so a failure repeats.
    const auto any = [](const auto& list, int count) {
        QString out;
        for (int k = 0; k < count; ++k)
            out += QString::fromUtf8(list[std::rand() % std::size(list)]);
        return out;
    };
    std::srand(59);
    for (int seed = 0; seed < 2000; ++seed) {
        // Numeric1 is fixed at 12.5, and the two text columns each get three random value pieces.
        const RecipientRow recipient{&marked, {any(values, 3), any(values, 3), 12.5}};
        const QString body = any(pieces, 1 + std::rand() % 10);
        const QString uniqueId = any(values, 2);
        const QString returnPath = any(values, 2) + "@example.org";
        SCOPED_TRACE((body + " | " + recipient.values[0].toString() + " | " + recipient.values[1].toString() + " | " +
                      uniqueId + " | " + returnPath)
                         .toStdString());
        // The reference: the body merged as written, as HTML.
        QString asWritten = body;
        ASSERT_EQ(engine.MergeValues(recipient, asWritten, "MTIz", uniqueId, false, returnPath).outcome,
                  MergeOutcome::Merged);
        // The same body is marked with html::withMarks and merged with the trailing flag set.
        // withMarkedCharset must then give back exactly the reference, whatever characters the
        // values or body hold.
        QString page = html::withMarks(body, {});
        ASSERT_EQ(engine.MergeValues(recipient, page, "MTIz", uniqueId, false, returnPath, true).outcome,
                  MergeOutcome::Merged);
        ASSERT_EQ(html::withMarkedCharset(page, u"UTF-8").toStdString(), asWritten.toStdString());
    }
}

TEST_F(MergeEngineTest, includesFilesWithoutLooping)
{
    const QString a = home.file("a.txt");
    const QString b = home.file("b.txt");
    QFile fa(a);
    ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
    // File a opens with two blank lines, which the expected text lacks, and its {FirstName} is
    // merged. It includes b, which includes a again. That inner include is left as written, so the
    // chain stops after one round.
    fa.write("\r\n\r\nHello {FirstName}\r\nsee {FILE:" + b.toUtf8() + "}");
    fa.close();
    QFile fb(b);
    ASSERT_TRUE(fb.open(QIODevice::WriteOnly));
    fb.write("B then {FILE:" + a.toUtf8() + "}"); // a includes b includes a
    fb.close();

    // The lower-case {file:} form is also taken, and both copies expand alike.
    QString body = "[{FILE:" + a + "}][{file:" + a + "}]";
    ASSERT_EQ(engine.MergeText(row("", ""), body, "MTIz", "123", true, "r").outcome, MergeOutcome::Merged);
    const QString once = "Hello Ann\r\nsee B then {FILE:" + a + "}";
    EXPECT_EQ(body, "[" + once + "][" + once + "]");

    QString missing = "x {FILE:" + home.file("none.txt") + "} {FirstName}";
    // A file that cannot be read ends the merge with MissingFile and names its path.
    const MergeResult result = engine.MergeText(row("", ""), missing, "MTIz", "123", true, "r");
    EXPECT_EQ(result.outcome, MergeOutcome::MissingFile);
    EXPECT_EQ(result.missingPath, home.file("none.txt"));

    // No closing brace: the earlier passes stand, the later ones are not made.
    QString open = "{UNSUBSCRIBE} {FirstName} {UNSUBSCRIBE \"x\"";
    // As the expected text shows, the bare UNSUBSCRIBE is replaced but {FirstName} is not, so
    // unsubscribe tokens are handled before fields.
    EXPECT_EQ(engine.MergeText(row("", ""), open, "MTIz", "123", true, "r").outcome, MergeOutcome::Failed);
    EXPECT_EQ(open, "Unsubscribe mailto:r?subject=Unsubscribe-000012MTIz {FirstName} {UNSUBSCRIBE \"x\"");
}

TEST(SenderMisc, addressAndTextRoutines)
{
    // The third case shows the address taken as the text after '<' without its last character, not
    // up to '>'. A lone '<' with nothing after it gives an empty result.
    EXPECT_EQ(EmailAddressOnly("Ann <a@b.co>"), "a@b.co");
    EXPECT_EQ(EmailAddressOnly("a@b.co"), "a@b.co");
    EXPECT_EQ(EmailAddressOnly("Ann <a@b.co> "), "a@b.co>");
    EXPECT_EQ(EmailAddressOnly("Ann <"), "");
    // A bare address is trimmed and bracketed, a named one is kept, and an empty one gives "<>".
    EXPECT_EQ(PartialEmailAddress("  a@b.co "), "<a@b.co>");
    EXPECT_EQ(PartialEmailAddress("Ann <a@b.co>"), "Ann <a@b.co>");
    EXPECT_EQ(PartialEmailAddress(""), "<>");
    // The start marker is matched without regard to case: "URL('" is found by "url('".
    EXPECT_EQ(ExtractString("URL('pics/a.gif') no-repeat", "url('", "')"), "pics/a.gif");
    // The attribute name is matched without regard to case, but only double-quoted values count.
    // "datasrc=" matches first because the search finds "src=\"" inside it.
    EXPECT_EQ(GetAttributeValue("src", "<IMG SRC=\"x.gif\">"), "x.gif");
    EXPECT_EQ(GetAttributeValue("src", "<img src='x.gif'>"), "");
    EXPECT_EQ(GetAttributeValue("src", "<img datasrc=\"d\" src=\"x\">"), "d");
    EXPECT_EQ(GetAttributeValue("src", "<img src=\"\">"), "");
    // A null QVariant gives empty text, and a number gives its digits.
    EXPECT_EQ(fixstring(QVariant()), "");
    EXPECT_EQ(fixstring(12), "12");
}

TEST(SenderMessage, hostPortAndPictures)
{
    struct HostCase
    {
        const char* server;
        bool ssl;
        const char* host;
        int port;
    };
    // With no port given, the port is 25, or 465 with SSL. A given port is kept, and a trailing
    // colon gives 0. STARTTLS is chosen only for port 587.
    constexpr HostCase hosts[] = {{"mail.example.org", false, "mail.example.org", 25},
                                  {"mail.example.org", true, "mail.example.org", 465},
                                  {"mail.example.org:587", false, "mail.example.org", 587},
                                  {"mail.example.org:2525", true, "mail.example.org", 2525},
                                  {"mail.example.org:", false, "mail.example.org", 0}};
    for (const HostCase& c : hosts) {
        SCOPED_TRACE(c.server);
        const SmtpSettings settings = smtpSettingsOf(c.server, c.ssl, "", "", "", false);
        EXPECT_EQ(settings.host, c.host);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.startTls, c.port == 587);
        EXPECT_EQ(settings.ssl, c.ssl);
    }

    QStringList images;
    // Pictures come from img src, td background, and CSS url() with or without quotes. The http
    // address is skipped, and names that differ only in case are both kept.
    ASSERT_TRUE(ExtractEmbeddedImages(
        "<img src=\"Logo.gif\"><IMG alt=x SRC=\"logo.gif\"><img src=\"HTTP://x/y.gif\">"
        "<table><tr><td background=\"bg.jpg\"></td></tr></table><div style=\"background:url('pics/a.gif')\">"
        "<div style=\"background:url(pics/b.gif)\">",
        images));
    EXPECT_EQ(images, QStringList({"Logo.gif", "logo.gif", "bg.jpg", "pics/a.gif", "pics/b.gif"}));
    QString many;
    // One more picture than maxEmbeddedImages makes the extraction fail.
    for (int i = 0; i <= maxEmbeddedImages; ++i)
        many += QString("<img src=\"p%1.gif\">").arg(i);
    EXPECT_FALSE(ExtractEmbeddedImages(many, images));

    EXPECT_EQ(pictureFilePath("images/logo.gif", "/d"), "/d/www/images/logo.gif");
    EXPECT_EQ(pictureFilePath("../velmoran.sto", "/d"), "");
    EXPECT_EQ(pictureFilePath("images/../../x", "/d"), "");
    EXPECT_EQ(pictureFilePath("file:///tmp/pics/a%20b.gif", "/d"), "/tmp/pics/a b.gif");
}

} // namespace

namespace {

TEST(SenderRunText, completionAddressesAndTitle)
{
    // Commas split the list, and a semicolon splits only when no comma is present, so "a;b,c"
    // keeps "a;b". Spaces are kept. With 25 addresses and a trailing comma, the count is capped at
    // maxCompletionAddresses.
    EXPECT_EQ(sender::SendRun::splitCompletionAddresses("a,b;c"), QStringList({"a", "b", "c"}));
    EXPECT_EQ(sender::SendRun::splitCompletionAddresses("a;b,c"), QStringList({"a;b", "c"}));
    EXPECT_EQ(sender::SendRun::splitCompletionAddresses("a, b"), QStringList({"a", " b"}));
    EXPECT_EQ(sender::SendRun::splitCompletionAddresses("solo@x.org"), QStringList({"solo@x.org"}));
    QString many;
    for (int i = 0; i < 25; ++i)
        many += QString("u%1@x.org,").arg(i);
    EXPECT_EQ(sender::SendRun::splitCompletionAddresses(many).size(), sender::SendRun::maxCompletionAddresses);
    EXPECT_EQ(sender::SendRun::titleKey(42), "Velmoran Sender 42");
    // Log names pad the campaign id to six digits and add the yyyyMMddHHmmss time. Resume files
    // pad to four digits. A longer id is written in full in both.
    EXPECT_EQ(sender::campaignLogPath("/d", 42, QDateTime(QDate(2012, 7, 25), QTime(15, 4, 53))),
              "/d/logs/CampaignID000042-LogFile-20120725150453.TXT");
    EXPECT_EQ(sender::successFilePath("/d", 1234567, QDateTime(QDate(2012, 7, 25), QTime(15, 4, 53))),
              "/d/logs/CampaignID1234567-Success-20120725150453.TXT");
    EXPECT_EQ(sender::resumeTablePath("/d", 42), "/d/temporary/camp0042.dbf");
    EXPECT_EQ(sender::resumeIndexPath("/d", 1234567), "/d/temporary/camp1234567.mdx");
}

} // namespace
