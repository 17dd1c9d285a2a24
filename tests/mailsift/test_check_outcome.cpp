// Every way a check ends says its outcome in the status as its exit status does: "Email check ended
// on an error" with exit 1, "Email check completed" with exit 0, as the last line the check writes
// of itself.
#include "FakeMailbox.h"
#include "MailsiftData.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "mailsift/ReaderRun.h"
#include "mailsift/frmMailsift.h"
#include "platform/db/Connection.h"
#include "support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace mailsift;

namespace {

const QString completed = QStringLiteral("Email check completed");
const QString endedOnError = QStringLiteral("Email check ended on an error");
// The line the unload writes; it may follow the outcome line.
const QString unloaded = QStringLiteral("POP account check complete");

// A hard bounce of `address` as the fake examiner reads it.
QByteArray hardBounceOf(const QString& address)
{
    return ("From: MAILER-DAEMON\r\nSubject: failure notice\r\nX-Fake-Verdict: 1 " + address + "\r\n\r\nbody\r\n")
        .toUtf8();
}

// The outcome line comes once, as the last line the check writes of itself (only the unload's line
// follows it), and says what the exit status says.
void expectOutcome(const QString& status, int exitStatus)
{
    // Takes the text after the first " - " of each line, so "stamp - Email check completed"
    // becomes "Email check completed". A line without " - " becomes empty.
    QStringList lines;
    for (const QString& line : status.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        lines << line.section(QStringLiteral(" - "), 1);
    // Exactly one outcome line, of either kind, may appear.
    EXPECT_EQ(lines.count(completed) + lines.count(endedOnError), 1) << status.toStdString();
    // Drops a trailing unload line, so the last remaining line must be the outcome.
    if (!lines.isEmpty() && lines.constLast() == unloaded)
        lines.removeLast();
    // An ASSERT here only returns from this helper; callers wrap it when they must stop.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.constLast().toStdString(), (exitStatus == 0 ? completed : endedOnError).toStdString())
        << status.toStdString();
    // No exit status other than 0 or 1 is accepted.
    EXPECT_TRUE(exitStatus == 0 || exitStatus == 1) << exitStatus;
}

// The fake mailbox, also failing to open its folder, to delete a message, or losing its connection.
struct FailingMailbox : FakeMailbox
{
    mail::MailboxError folderError;
    QSet<int> failRemove;
    // Messages are numbered from 1, so the value 0 never matches a fetch.
    int connectionLostAt = 0;

    bool openFolder(const QString&, mail::MailboxError* error) override
    {
        *error = folderError;
        return folderError.failure == mail::MailboxFailure::None;
    }
    std::optional<QByteArray> fetch(int number, mail::MailboxError* error) override
    {
        // Checked before the base fetch, so the lost message is never recorded in `fetched`.
        if (number == connectionLostAt) {
            *error = {mail::MailboxFailure::Connect, QStringLiteral("the server closed the connection")};
            return std::nullopt;
        }
        return FakeMailbox::fetch(number, error);
    }
    bool remove(int number, mail::MailboxError* error) override
    {
        // A refused removal does not reach the base class, so that number stays out of `removed`.
        if (failRemove.contains(number)) {
            *error = {mail::MailboxFailure::Command, QStringLiteral("-ERR no such message")};
            return false;
        }
        return FakeMailbox::remove(number, error);
    }
};

class CheckOutcome : public HomeTest
{
protected:
    // A fresh data folder and mailbox of three messages, the second a hard bounce.
    void prepare()
    {
        // Each call gets its own folder (data1, data2, ...), so no row of a test sees the
        // databases of an earlier one.
        ++m_round;
        data = std::make_unique<MailsiftData>(home.path() + QStringLiteral("/data%1").arg(m_round));
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
        settings = MailsiftData::Mailbox();
        settings.server = QStringLiteral("mail.postvane.test");
        settings.user = QStringLiteral("box");
        settings.password = QStringLiteral("pw");
        data->configure(settings);
        data->addList("News", {"bob@example.org"});
        // A new box each round, so the failures set by one row do not carry into the next.
        box = std::make_unique<FailingMailbox>();
        box->messages << OtherMail(1) << hardBounceOf("bob@example.org") << OtherMail(3);
        environment = ReaderEnvironment();
        environment.dataPath = data->dataPath();
        environment.examiner = &examiner;
        environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
        // Reads `box` when called, so it hands out whichever box the latest prepare made.
        environment.mailboxFactory = [this](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
            return std::make_unique<BorrowedMailbox>(*box);
        };
    }

    std::unique_ptr<MailsiftData> data;
    MailsiftData::Mailbox settings;
    std::unique_ptr<FailingMailbox> box;
    ReaderEnvironment environment;
    FakeExaminer examiner;

private:
    int m_round = 0;
};

// Each way a run of the check can end, before, at and after the opening of the mailbox.
TEST_F(CheckOutcome, everyEndingSaysWhatItsExitStatusSays)
{
    using Failure = mail::MailboxFailure;
    // Rows with perMessage set run three times, failing message 1, 2 and 3 in turn; the others run
    // once.
    const struct
    {
        const char* name;
        int exitStatus;
        std::function<void(int message)> prepare; // `message`: the message that fails, 1 to 3
        bool perMessage = false;
    } rows[] = {
        {"the check ran", 0, [](int) {}},
        {"an empty mailbox", 0, [this](int) { box->messages.clear(); }},
        {"a server type that opens nothing",
         0,
         [this](int) {
             // A lower-case type that is expected to end with exit status 0.
             settings.serverType = QStringLiteral("pop3");
             data->configure(settings);
         }},
        {"a message too large to read", 0, [this](int n) { box->tooLarge << n; }, true},
        {"no master database",
         1,
         [this](int) {
             // The connection is closed before its file is deleted.
             data->master.close();
             ASSERT_TRUE(QFile::remove(data->dataPath() + QStringLiteral("/velmoran.sto")));
         }},
        {"no lists database",
         1,
         [this](int) {
             data->lists.close();
             ASSERT_TRUE(QFile::remove(data->dataPath() + QStringLiteral("/velmoranlists.sto")));
         }},
        {"a setting that cannot be read",
         1,
         [this](int) { ASSERT_TRUE(data->master.exec("update tblConfiguration set ReturnPathPOPServer = NULL")); }},
        {"no bounce component",
         1,
         [this](int) {
             // Clears the in-process examiner and points the program folder at the home folder.
             environment.examiner = nullptr;
             environment.programFolder = home.path();
         }},
        {"no mail component",
         1,
         [this](int) {
             // The factory returns an empty pointer instead of a mailbox.
             environment.mailboxFactory = [](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
                 return std::unique_ptr<mail::Mailbox>();
             };
         }},
        {"the connect fails",
         1,
         [this](int) {
             box->loginError = {Failure::Connect, QStringLiteral("Couldn't connect to server")};
         }},
        {"the login is refused",
         1,
         [this](int) {
             box->loginError = {Failure::Login, QStringLiteral("-ERR [AUTH] Authentication failed.")};
         }},
        {"the POP3 message list fails",
         1,
         [this](int) {
             box->folderError = {Failure::Command, QStringLiteral("-ERR UIDL failed")};
         }},
        {"the IMAP4 folder cannot be selected",
         1,
         [this](int) {
             settings.serverType = QStringLiteral("IMAP4");
             data->configure(settings);
             box->folderError = {Failure::Folder, QStringLiteral("NO Mailbox doesn't exist: Nowhere")};
         }},
        {"a message cannot be read", 1, [this](int n) { box->failFetch << n; }, true},
        {"the connection is lost", 1, [this](int n) { box->connectionLostAt = n; }, true},
        {"a record cannot be written",
         1,
         [this](int) {
             ASSERT_TRUE(data->lists.exec("create table Broken (ID INTEGER PRIMARY KEY, EmailAddress TEXT)"));
         }},
        {"the engine undoes the commit",
         1,
         [this](int) {
             // Every insert into Global Bounces raises a rollback, so the hard bounce cannot be
             // recorded.
             ASSERT_TRUE(data->lists.exec("create trigger refuse before insert on \"Global Bounces\" "
                                          "begin select raise(rollback, 'no'); end"));
         }},
        {"a message cannot be deleted", 1, [this](int n) { box->failRemove << n; }, true},
        {"the close fails",
         1,
         [this](int) {
             box->closeError = {Failure::Command, QStringLiteral("-ERR the reply to QUIT was cut off")};
         }},
        {"the close leaves handled messages",
         1,
         [this](int n) {
             box->closeError = {Failure::Unreadable, QStringLiteral("1 removed message stays in the mailbox")};
             // The close reports message `n` as kept with its own server reply.
             box->closeError.kept = {{n, QStringLiteral("-ERR locked")}};
         },
         true},
    };
    for (const auto& row : rows) {
        for (int message = 1; message <= (row.perMessage ? 3 : 1); ++message) {
            SCOPED_TRACE(std::string(row.name) + ", message " + std::to_string(message));
            // ASSERT_NO_FATAL_FAILURE stops the test when an ASSERT inside a prepare step fails,
            // instead of running a half-prepared row.
            ASSERT_NO_FATAL_FAILURE(prepare());
            ASSERT_NO_FATAL_FAILURE(row.prepare(message));
            ReaderRun reader(environment);
            // The return value is not used; the exit status is read from the run itself.
            reader.execute();
            const int exitStatus = reader.exitStatus();
            // Unloaded before the status is read, so the unload line is already in the status file
            // that expectOutcome checks.
            reader.unload();
            EXPECT_EQ(exitStatus, row.exitStatus);
            expectOutcome(data->statusText(), exitStatus);
        }
    }
}

// The records of the check cannot be put on the disk: a reader of an older snapshot of the lists
// keeps the checkpoint before the close from finishing (it waits its busy time first).
TEST_F(CheckOutcome, recordsThatCannotBePutOnTheDiskEndTheCheckOnAnError)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    db::Connection reader;
    ASSERT_TRUE(reader.open(data->dataPath() + QStringLiteral("/velmoranlists.sto")));
    // Only the first yield begins a read transaction and reads from the lists database; `taken` is
    // mutable so later yields do nothing. The open snapshot is what holds back the checkpoint.
    environment.yield = [&reader, taken = false]() mutable {
        if (!std::exchange(taken, true)) {
            EXPECT_TRUE(reader.exec(QStringLiteral("BEGIN")));
            EXPECT_TRUE(reader.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))); // its snapshot
        }
    };
    ReaderRun run(environment);
    run.execute();
    const int exitStatus = run.exitStatus();
    run.unload();
    // Ends the read transaction only after the run has finished.
    EXPECT_TRUE(reader.exec(QStringLiteral("COMMIT")));
    EXPECT_EQ(exitStatus, 1);
    // The failed write must leave the mailbox closed with every message kept.
    EXPECT_TRUE(box->closedKeepingAll);
    EXPECT_TRUE(data->statusText().contains(QStringLiteral("could not be put on the disk")))
        << data->statusText().toStdString();
    expectOutcome(data->statusText(), exitStatus);
}

// The window's endings: the hidden check ends itself; a visible one ends by Close, by its close box,
// or by Cancel or the close box during the run.
TEST_F(CheckOutcome, everyEndingOfTheWindowSaysWhatItsExitStatusSays)
{
    const struct
    {
        const char* name;
        std::function<void()> prepare;
    } conditions[] = {
        {"the check ran", [] {}},
        {"a message cannot be read", [this] { box->failFetch << 2; }},
        {"the login is refused",
         [this] {
             box->loginError = {mail::MailboxFailure::Login, QStringLiteral("-ERR [AUTH] Authentication failed.")};
         }},
        {"a setting that cannot be read",
         [this] { ASSERT_TRUE(data->master.exec("update tblConfiguration set ReturnPathPOPServer = NULL")); }},
    };
    enum class Ending
    {
        Hidden,
        CloseButton,
        CloseBox,
        CancelDuringTheRun,
        CloseBoxDuringTheRun,
    };
    const std::pair<Ending, const char*> endings[] = {
        {Ending::Hidden, "hidden"},
        {Ending::CloseButton, "Close"},
        {Ending::CloseBox, "close box"},
        {Ending::CancelDuringTheRun, "Cancel during the run"},
        {Ending::CloseBoxDuringTheRun, "close box during the run"},
    };
    for (const auto& condition : conditions) {
        for (const auto& [ending, endingName] : endings) {
            SCOPED_TRACE(std::string(condition.name) + ", " + endingName);
            ASSERT_NO_FATAL_FAILURE(prepare());
            ASSERT_NO_FATAL_FAILURE(condition.prepare());
            const bool duringTheRun = ending == Ending::CancelDuringTheRun || ending == Ending::CloseBoxDuringTheRun;
            // Only the hidden ending runs without debug mode; the other endings use the visible
            // window.
            environment.debugMode = ending != Ending::Hidden;
            frmMailsift form(environment);
            // What the process would end with: the first end counts (the test's ends return).
            std::optional<int> exitStatus;
            QString status;
            // Keeps the exit status and status text of the first end only; any later quit or
            // endProcess call is ignored.
            const auto end = [&] {
                if (exitStatus)
                    return;
                exitStatus = form.exitStatus();
                status = data->statusText();
            };
            form.quit = end;
            form.endProcess = end;
            // A zero-delay timer fires only when control reaches the event loop, that is, during
            // startRun if the run processes events.
            if (ending == Ending::CancelDuringTheRun)
                QTimer::singleShot(0, form.ui.cmdCancel, &QPushButton::click);
            if (ending == Ending::CloseBoxDuringTheRun)
                QTimer::singleShot(0, &form, &QWidget::close);
            form.startRun();
            // These endings act only after startRun has returned.
            if (ending == Ending::CloseButton)
                form.ui.cmdCancel->click();
            if (ending == Ending::CloseBox)
                form.close();
            // A check that cannot start ends before its first message: nothing is left to cancel.
            if (!exitStatus && duringTheRun)
                form.close();
            // Every ending must have gone through `end` by this point.
            ASSERT_TRUE(exitStatus.has_value());
            expectOutcome(status, *exitStatus);
            // Cancelling counts as an error only when the run had started on message 1; a run that
            // ended before that keeps its own outcome.
            if (duringTheRun && status.contains(QStringLiteral("Processing message #1"))) {
                EXPECT_EQ(*exitStatus, 1);
                EXPECT_TRUE(status.contains(QStringLiteral(" - The check was cancelled before its end\r\n")));
            }
        }
    }
}

// The program itself against dovecot: it exits with the status its status file says.
TEST_F(CheckOutcome, programExitsWithTheOutcomeItsStatusSays)
{
    TestCa ca(home.path());
    ASSERT_TRUE(ca.isValid()) << ca.errorString().toStdString();
    // Trusts the test CA for as long as this object lives, so TLS to the mail server can be
    // verified.
    const ScopedTrust trust(ca.caFile());
    DovecotServer::Options options;
    options.certFile = ca.certFile();
    options.keyFile = ca.keyFile();
    DovecotServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    MailsiftData data(home.path() + QStringLiteral("/.local/share/Postvane"));
    ASSERT_TRUE(data.isValid()) << data.errorString().toStdString();
    // A port that nobody listens on any more.
    quint16 closedPort = 0;
    {
        // Port 0 makes the system choose a free port. The listener closes at the end of the block,
        // so nothing listens on that port afterwards.
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        closedPort = listener.serverPort();
    }

    const struct
    {
        const char* name;
        const char* type;
        quint16 port;
        const char* password; // nullptr: the right one
        const char* folder;
        int exitStatus;
        const char* says;
    } rows[] = {
        {"the check ran", "IMAP4", server.imapPort(), nullptr, "", 0, "Closing Email account"},
        {"unknown IMAP folder", "IMAP4", server.imapPort(), nullptr, "Nowhere", 1, "IMAP select mailbox failed: "},
        {"wrong password", "POP3", server.pop3Port(), "wrong", "", 1, "POP login failed: "},
        {"nobody listening", "POP3", closedPort, nullptr, "", 1, "POP connect failed: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Adds one message before each row, so the mailbox is never empty.
        ASSERT_TRUE(server.addMessage(OtherMail(1)));
        MailsiftData::Mailbox settings;
        settings.serverType = row.type;
        // The server setting carries the port after the host name.
        settings.server = QStringLiteral("localhost:%1").arg(row.port);
        settings.user = server.user();
        settings.password = row.password ? QString(row.password) : server.password();
        settings.folder = row.folder;
        data.configure(settings);
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(QStringLiteral(PV_PROGRAM_DIR) + QStringLiteral("/mailsift"), QStringList());
        // Waits at most one minute for the program to exit.
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        // The exit code must match the row, and the status text must say the same below.
        EXPECT_EQ(program.exitCode(), row.exitStatus);
        const QString status = data.statusText();
        EXPECT_TRUE(status.contains(QLatin1String(row.says))) << status.toStdString();
        expectOutcome(status, program.exitCode());
    }
}

} // namespace
