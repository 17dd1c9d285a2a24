/*
 * Tests the campaign record functions against the fixture's master database. SaveCampaign writes a
 * CampaignFields value into an existing campaign row, LoadCampaign reads it back with defaults for
 * NULL columns, and ChainChoices lists the other campaigns. ReadNumber and RateAccepted parse the
 * messages-per-hour text. Tests write through the functions and then check the stored row directly
 * with campaignValue, so both the round trip and the raw column values are covered.
 */
#include "EditorFixture.h"
#include "postvane/editor/CampaignRecord.h"

using namespace editor;

namespace {

class CampaignRecordTest : public EditorTest
{
};

} // namespace

TEST_F(CampaignRecordTest, savesEverySixteenColumnsAndLoadsThemBack)
{
    // A second campaign gives a real ID to chain to, and a row that the save must leave alone.
    const qint64 other = addCampaign("Autumn", "People");
    CampaignFields f;
    f.listName = "People";
    f.useMultipleLists = true;
    f.fromName = "News Desk";
    f.fromAddress = "news@example.org";
    f.replyToAddress = "reply@example.org";
    f.attachmentFileName = "/tmp/a.pdf";
    f.includeFriendlyName = true;
    f.subject = "Hello {FirstName}";
    f.useFilesForMessageBodies = true;
    f.plainTextOnly = true;
    f.htmlMessageFile = "/tmp/m.html";
    f.plainTextMessageFile = "/tmp/m.txt";
    f.completionStatusEmailAddress = "boss@example.org,ops@example.org";
    f.chainToCampaignId = other;
    f.messagesPerHour = "1.5";
    f.characterSet = "UTF-8";
    QString error;
    ASSERT_TRUE(SaveCampaign(master(), campaign, f, &error)) << error.toStdString();

    const std::optional<LoadedCampaign> loaded = LoadCampaign(master(), campaign, &error);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "Spring");
    const CampaignFields& g = loaded->fields;
    EXPECT_EQ(g.listName, f.listName);
    EXPECT_TRUE(g.useMultipleLists);
    EXPECT_EQ(g.fromName, f.fromName);
    EXPECT_EQ(g.fromAddress, f.fromAddress);
    EXPECT_EQ(g.replyToAddress, f.replyToAddress);
    EXPECT_EQ(g.attachmentFileName, f.attachmentFileName);
    EXPECT_TRUE(g.includeFriendlyName);
    EXPECT_EQ(g.subject, f.subject);
    EXPECT_TRUE(g.useFilesForMessageBodies);
    EXPECT_TRUE(g.plainTextOnly);
    EXPECT_EQ(g.htmlMessageFile, f.htmlMessageFile);
    EXPECT_EQ(g.plainTextMessageFile, f.plainTextMessageFile);
    EXPECT_EQ(g.completionStatusEmailAddress, f.completionStatusEmailAddress);
    EXPECT_EQ(g.chainToCampaignId, other);
    EXPECT_EQ(g.messagesPerHour, "2"); // a long integer: halves go to the even number
    EXPECT_EQ(g.characterSet, "UTF-8");
    // Ticked boxes are stored as -1, the yes of every yes/no column.
    for (const char* box : {"PlainTextOnly", "IncludeFriendlyName", "UseFilesForMessageBodies", "UseMultipleLists"}) {
        SCOPED_TRACE(box);
        EXPECT_EQ(campaignValue(box).toLongLong(), -1);
    }

    // Nothing else of the row changed.
    EXPECT_EQ(campaignValue("CampaignName").toString(), "Spring");
    // The other campaign's unchanged name shows that the save updated only the fixture's row.
    EXPECT_EQ(campaignValue("CampaignName", other).toString(), "Autumn");
}

TEST_F(CampaignRecordTest, loadReadsNullsAsTheirDefaults)
{
    // All four columns are set to NULL at once, so one load shows every default.
    masterSql("UPDATE tblCampaigns SET ListName = NULL, MessagesPerHour = NULL, CharacterSet = NULL, Subject = NULL "
              "WHERE CampaignID = ?",
              {campaign});
    const std::optional<LoadedCampaign> loaded = LoadCampaign(master(), campaign);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->fields.listName, "");
    // A NULL rate loads as the text 0, not as an empty string.
    EXPECT_EQ(loaded->fields.messagesPerHour, "0");
    EXPECT_EQ(loaded->fields.characterSet, "ISO-8859-1");
    EXPECT_EQ(loaded->fields.subject, "");

    // An emptied character set is stored empty and loads as the default again.
    CampaignFields f = loaded->fields;
    f.characterSet.clear();
    ASSERT_TRUE(SaveCampaign(master(), campaign, f));
    EXPECT_EQ(campaignValue("CharacterSet").toString(), "");
    EXPECT_EQ(LoadCampaign(master(), campaign)->fields.characterSet, "ISO-8859-1");
}

TEST_F(CampaignRecordTest, textsAreCutToTheirColumnsButFileNamesAreRefused)
{
    CampaignFields f = LoadCampaign(master(), campaign)->fields;
    f.characterSet = QString(30, 'c'); // TEXT(20)
    f.subject = QString(300, 's'); // TEXT(255)
    ASSERT_TRUE(SaveCampaign(master(), campaign, f));
    EXPECT_EQ(campaignValue("CharacterSet").toString(), QString(20, 'c'));
    EXPECT_EQ(campaignValue("Subject").toString(), QString(255, 's'));

    f.subject = "kept";
    f.htmlMessageFile = "/" + QString(300, 'h');
    QString error;
    // A file name too long for its column fails the whole save instead of being cut, and the error
    // names the column.
    EXPECT_FALSE(SaveCampaign(master(), campaign, f, &error));
    EXPECT_TRUE(error.contains("HTMLMessageFile"));
    EXPECT_EQ(campaignValue("Subject").toString(), QString(255, 's')) << "a refused save changes nothing";

    f.htmlMessageFile.clear();
    // 1e12 reads as a number far above 100000, and the save is refused.
    f.messagesPerHour = "1e12";
    EXPECT_FALSE(SaveCampaign(master(), campaign, f, &error));
}

TEST_F(CampaignRecordTest, saveOfAVanishedCampaignFails)
{
    const CampaignFields f = LoadCampaign(master(), campaign)->fields;
    // The row is deleted after loading, so the save targets an ID that no longer exists and must
    // report failure instead of updating nothing.
    masterSql("DELETE FROM tblCampaigns WHERE CampaignID = ?", {campaign});
    QString error;
    EXPECT_FALSE(SaveCampaign(master(), campaign, f, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(LoadCampaign(master(), campaign));
}

TEST_F(CampaignRecordTest, chainChoicesOfferEveryOtherCampaign)
{
    const qint64 a = addCampaign("Autumn", "People");
    const qint64 b = addCampaign("Winter", "People");
    // The fixture's own campaign is left out, and the other two come back in the order they were
    // added.
    const std::vector<ChainChoice> choices = ChainChoices(master(), campaign);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].campaignId, a);
    EXPECT_EQ(choices[1].campaignId, b);
    EXPECT_EQ(choices[1].name, "Winter");
}

TEST(CampaignNumbers, readNumberTakesTheNumberTheTextBeginsWith)
{
    constexpr std::pair<const char*, double> cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"  42", 42},
        {"1.5", 1.5},
        {"-1", -1},
        {"+7", 7},
        {"1e3", 1000},
        {"2.5.1", 2.5},
        {".5", 0.5},
        {"100000", 100000},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        // The value is the leading number of the text: leading blanks and a sign are allowed, an
        // exponent counts, and reading stops at the first character that cannot continue the
        // number. For example, 2.5.1 reads as 2.5, 12abc reads as 12, and text with no number
        // reads as 0.
        EXPECT_DOUBLE_EQ(ReadNumber(QString::fromLatin1(text)), value);
    }
}

TEST(CampaignNumbers, rateAcceptsZeroToOneHundredThousand)
{
    constexpr std::pair<const char*, bool> cases[] = {
        {"", true},
        {"0", true},
        {"100000", true},
        {"100001", false},
        {"-1", false},
        {"abc", true},
        {"12abc", true},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text);
        // Acceptance goes by the leading number and the range 0 to 100000. Empty text and abc read
        // as 0 and are accepted, 12abc is accepted as 12, and 100001 and -1 fall outside the
        // range.
        EXPECT_EQ(RateAccepted(QString::fromLatin1(text)), accepted);
    }
}
