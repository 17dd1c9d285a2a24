// One table of addresses through the three programs: the list window's cell check, a real sender
// run to aiosmtpd (a valid address is sent, an invalid one marked bounced) and the reader handling
// a delivery report on each address with the real bounce component (a valid address is recorded).
#include "FakeMailbox.h"
#include "MailsiftData.h"
#include "common/core/AddressTable.h"
#include "fixtures/AiosmtpdServer.h"
#include "mailsift/ReaderRun.h"
#include "platform/db/Statement.h"
#include "postvane/lists/ListEditRules.h"
#include "support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QSet>

namespace {

// Starts the sender program with this process's environment. A run that takes longer than two
// minutes is killed and counts as a failure. Otherwise the result is true for any normal exit,
// whatever the exit code.
bool runSender(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(QStringLiteral(PV_PROGRAM_DIR "/sender"), arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit;
}

using AddressVerdicts = HomeTest;

TEST_F(AddressVerdicts, everyProgramJudgesTheTableAlike)
{
    // The test needs the built sender program, so it is skipped when the program is missing.
    if (!QFile::exists(QStringLiteral(PV_PROGRAM_DIR "/sender")))
        GTEST_SKIP() << "sender is not built";
    const QList<AddressCase> table = addressTable();
    MailsiftData data(home.path() + "/.local/share/Postvane");
    ASSERT_TRUE(data.isValid()) << data.errorString().toStdString();
    // Creates these subfolders in the data folder before the sender run.
    for (const char* sub : {"temporary", "content", "logs", "backup", "templates"})
        QDir().mkpath(data.dataPath() + "/" + sub);
    QStringList addresses;
    for (const AddressCase& c : table)
        addresses << c.text;
    const QList<qint64> ids = data.addList("Customers", addresses);
    const qint64 campaign = data.addCampaign("Spring", {"Customers"});
    // Gives the campaign a subject and a plain-text body, so the sender has something to send.
    ASSERT_TRUE(db::execute(data.master,
                            "update tblCampaigns set Subject = 'News', PlainTextOnly = -1, "
                            "PlainTextMessage = 'Hello.' where CampaignID = ?",
                            {campaign}));
    QDir().mkpath(home.file("smtp"));
    // The test SMTP server keeps its files under the home's smtp folder.
    AiosmtpdServer server(home.file("smtp"), {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // Points the SMTP setting at the local server's host and port.
    ASSERT_TRUE(db::execute(data.master,
                            "update tblConfiguration set SMTPServer = ?",
                            {QStringLiteral("127.0.0.1:%1").arg(server.port())}));

    // The argument is the campaign padded to six digits with "0" appended; campaign 1 gives
    // "0000010".
    ASSERT_TRUE(runSender({QStringLiteral("%1").arg(campaign, 6, 10, QChar('0')) + "0"}));
    QSet<QString> sent;
    // Collects the recipients of every delivered message into one set.
    for (const AiosmtpdServer::Message& message : server.messages())
        sent.unite(QSet<QString>(message.recipients.begin(), message.recipients.end()));
    for (qsizetype i = 0; i < table.size(); ++i) {
        const AddressCase& c = table[i];
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(lists::checkCellValue(QStringLiteral("EmailAddress"), c.text).accepted, c.valid) << "list window";
        // The test server offers no SMTPUTF8: it refuses the internationalized ones, which the sender tried.
        if (c.text.toUtf8().size() == c.text.size()) {
            EXPECT_EQ(sent.contains(c.text), c.valid) << "sender";
        }
        // A bounce date must be set exactly for the addresses the table calls invalid.
        EXPECT_EQ(data.bounceDate("Customers", ids[i]).isEmpty(), c.valid) << "sender";
    }

    // The reader, on a bounce for each address; it records every address the sender may mail.
    ASSERT_TRUE(db::execute(data.lists, "update Customers set BounceDate = NULL"));
    // A default POP3 mailbox with only a server name set.
    MailsiftData::Mailbox settings;
    settings.server = QStringLiteral("mail.postvane.test");
    data.configure(settings);
    FakeMailbox box;
    for (const AddressCase& c : table)
        box.messages << DeliveryReport(c.text, "5.1.1");
    mailsift::ReaderEnvironment environment;
    environment.dataPath = data.dataPath();
    environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
    // Each call wraps the test's own box, so the box stays owned here and can be inspected after
    // the run.
    environment.mailboxFactory = [&box](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
        return std::make_unique<BorrowedMailbox>(box);
    };
    mailsift::ReaderRun reader(environment);
    ASSERT_EQ(reader.execute(), mailsift::RunEnd::Finished);
    // Unloaded before the databases are read back.
    reader.unload();
    int recorded = 0;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const AddressCase& c = table[i];
        SCOPED_TRACE(c.text.toStdString());
        const bool expected = c.valid;
        // A true value adds 1, so `recorded` ends up as the count of valid addresses.
        recorded += expected;
        EXPECT_EQ(!data.bounceDate("Customers", ids[i]).isEmpty(), expected) << "mailsift";
        EXPECT_EQ(data.globalBounceCount(c.text), expected ? 1 : 0) << "mailsift";
    }
    // The Global Bounces table must hold exactly one row per valid address and none for an invalid
    // one.
    EXPECT_EQ(data.countWhereSet("Global Bounces", "EmailAddress"), recorded);
}

} // namespace
