/*
 * Checks that the single configuration row of a new master database is read through typed,
 * case-insensitive lookups and written back by column name. The fixture creates the file and its
 * schema before each test. The test empties the table to show that reads and writes fail with no
 * row, inserts one row, checks typed reads, an update and an increment, and shows that a name that
 * is not a column is refused.
 */
#include "common/core/Configuration.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "support/TestHome.h"

namespace {

class ConfigurationRow : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Create mode makes the file, and the schema must exist before the test touches
        // tblConfiguration.
        ASSERT_TRUE(master.open(home.file("master.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
    }
    db::Connection master;
    QString error;
};

} // namespace

TEST_F(ConfigurationRow, readsTypedValuesAndStoresThemBack)
{
    ASSERT_TRUE(master.exec("DELETE FROM tblConfiguration", &error));
    EXPECT_FALSE(core::Configuration::read(master, &error));
    EXPECT_EQ(error, "tblConfiguration holds no row");
    EXPECT_FALSE(core::writeConfiguration(master, {{"HELOName", "x"}}, &error));

    ASSERT_TRUE(master.exec("INSERT INTO tblConfiguration (HELOName, EnableSMTPSSL, SMTPConnectionCycle, "
                            "TotalMessageCount) VALUES (NULL, -1, 25, 7)",
                            &error))
        << error.toStdString();
    std::optional<core::Configuration> row = core::Configuration::read(master, &error);
    ASSERT_TRUE(row) << error.toStdString();
    // Lookups ignore case, and a NULL column makes text return the fallback it is given.
    EXPECT_TRUE(row->isNull("heloname"));
    EXPECT_EQ(row->text("HELOName", "fallback"), "fallback");
    // A stored -1 reads as true, and the NULL HELOName reads as false.
    EXPECT_TRUE(row->flag("EnableSMTPSSL"));
    EXPECT_FALSE(row->flag("HELOName"));
    EXPECT_EQ(row->number("smtpconnectioncycle"), 25);
    EXPECT_FALSE(row->has("NoSuchSetting"));
    EXPECT_EQ(row->number("NoSuchSetting", 9), 9);

    ASSERT_TRUE(core::writeConfiguration(master, {{"HELOName", "mail.example"}, {"EnableSMTPSSL", 0}}, &error))
        << error.toStdString();
    ASSERT_TRUE(core::addToConfiguration(master, "TotalMessageCount", 5, &error)) << error.toStdString();
    row = core::Configuration::read(master, &error);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("HELOName"), "mail.example");
    EXPECT_FALSE(row->flag("EnableSMTPSSL"));
    // addToConfiguration adds to the stored value: 7 + 5 = 12.
    EXPECT_EQ(row->number("TotalMessageCount"), 12);

    // A name that is not a column never reaches the SQL text.
    EXPECT_FALSE(core::writeConfiguration(master, {{"HELOName = 1; DROP TABLE tblCampaigns; --", 1}}, &error));
    EXPECT_EQ(error, "tblConfiguration has no column HELOName = 1; DROP TABLE tblCampaigns; --");
    EXPECT_FALSE(core::addToConfiguration(master, "x", 1, &error));
}
