/*
 * Checks that the recipient count shown in frmProjectDetail agrees with the rows a send run
 * actually mails. CountingSmtp replaces the SMTP port; it accepts every message and records its To
 * address, and sentTo runs sendCampaign through it. The test saves a named filter and a text
 * filter whose value contains an apostrophe. It then compares the grid's row count, the count
 * label, CountRecipients on the generated filter statement, the MessageCount the run stores and
 * the addresses that were mailed.
 */
#include "EditorFixture.h"
#include "SendCampaign.h"
#include "common/core/FilterStatement.h"
#include "common/core/RecipientQuery.h"
#include "common/widgets/Grid.h"
#include "postvane/editor/FilterRows.h"
#include "postvane/editor/frmProjectDetail.h"
#include "sender/SendRun.h"
#include "sender/SmtpPort.h"

#include <QFile>
#include <QLabel>

namespace {

// Accepts every send without any network traffic and keeps each recipient address in the order
// sent.
class CountingSmtp final : public sender::SmtpPort
{
public:
    sender::SendOutcome send(const sender::SmtpSettings&, const sender::OutgoingMail& mail) override
    {
        to << mail.to;
        return {sender::SendStatus::Accepted, 0, {}};
    }
    bool closeConnection() override { return true; }
    sender::SendOutcome
    sendSimple(const sender::SmtpSettings&, const QString&, const QString&, const QString&, const QString&) override
    {
        return {sender::SendStatus::Accepted, 0, {}};
    }
    QString lastErrorText() const override { return {}; }
    QStringList to;
};

class RecipientsCountTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        SetProgramFolder(QStringLiteral(PV_PROGRAM_DIR));
        for (const char* sub : {"temporary", "debug", "logs", "www/images"})
            ASSERT_TRUE(QDir().mkpath(home.file("data/") + sub));
        // A server and a return path are set and a small HTML body is written, so the run finds a
        // complete campaign. The server itself is never reached, because the port is replaced.
        masterSql("UPDATE tblConfiguration SET SMTPServer = '127.0.0.1:2525', ReturnPathAddress = 'b@example.org'");
        masterSql("UPDATE tblCampaigns SET FromAddress = 'news@example.org', Subject = 'Hi {FirstName}', "
                  "PlainTextMessage = 'Dear {FirstName}' WHERE CampaignID = ?",
                  {campaign});
        QFile html(home.file("data/content/") + QString::number(campaign) + ".html");
        ASSERT_TRUE(html.open(QIODevice::WriteOnly));
        html.write("<html><body>Hi {FirstName}</body></html>");
    }
    void TearDown() override
    {
        SetProgramFolder({});
        EditorTest::TearDown();
    }

    // What a real send run of the campaign sends to.
    QStringList sentTo()
    {
        CountingSmtp smtp;
        sendCampaign(master(), lists(), home.file("data"), campaign, smtp);
        return smtp.to;
    }
};

} // namespace

TEST_F(RecipientsCountTest, thePreviewCountsWhomTheSenderSendsTo)
{
    // A text filter with a quote, a named filter, and rows that are unsubscribed or bounced.
    const editor::NewNamedFilter named = editor::CreateNamedFilter(master(), "Not Jo");
    ASSERT_EQ(named.outcome, editor::NewNamedFilter::Outcome::Created);
    editor::FilterRow notJo;
    // The row points at the global named filter; its SQL text is passed separately to
    // SaveFilterRow.
    notJo.selection = editor::namedFilterSelection;
    notJo.globalFilterId = named.id;
    ASSERT_TRUE(editor::SaveFilterRow(master(), -1, campaign, notJo, "FirstName <> 'Jo'"));
    editor::FilterRow company;
    company.selection = 3;
    company.criterion = 12; // does not contain
    // The apostrophe in the value makes the generated statement quote it, both for the count and
    // for the send.
    company.value1 = "x'y";
    ASSERT_TRUE(editor::SaveFilterRow(master(), -1, campaign, company, {}));

    // The window is built after the filters are saved, so its grid and label show them.
    frmProjectDetail window(*state, {});
    const QString label = window.ui.lblRecipientCount->text();
    const int shown = window.ui.GridEX1->rowCount();
    const std::optional<qint64> counted =
        CountRecipients(lists(), "People", CreateFilterStatement(master(), lists(), campaign, "People"));
    ASSERT_TRUE(counted);

    const QStringList sent = sentTo();
    // Two rows of the list pass both filters.
    EXPECT_EQ(*counted, 2);
    EXPECT_EQ(shown, *counted);
    EXPECT_EQ(label, QString("%1 Recipients").arg(*counted));
    // The run reads exactly these rows (MessageCount); Ann and O'Neil have a company without the
    // text, Bob's is Null. An apostrophe is allowed in an address, so both get mail.
    EXPECT_EQ(campaignValue("MessageCount").toLongLong(), *counted);
    EXPECT_EQ(sent, QStringList({"ann@x.example", "o'neil@z.example"}));
}
