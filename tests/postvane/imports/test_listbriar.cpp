/*
 * Tests the Listbriar subscriber download. It covers building the request URL, running the import
 * dialog against a local Python HTTP server that answers from reply files, and storing the
 * account. ListbriarServer starts listbriar_server.py with a request log and a reply folder, then
 * reads the port the script prints. useService writes the reply for a mode and points the
 * program's service setting at the server with that mode as the first path segment. Each fixture
 * test starts with a Subscribers list holding one row, so row counts show whether anything was
 * added.
 */
#include "ImportFixture.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "postvane/imports/Listbriar.h"
#include "postvane/imports/frmListbriarImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QtTest/QTest>

#include <memory>

using namespace imports;

namespace {

// Every download failure message begins with this text, whatever the cause.
constexpr const char* unreachable = "The Listbriar website could not be reached, your webmaster email address or "
                                    "password may be incorrect, or there was an error during transmission.";

// Wraps z:row elements in rowset XML and declares each comma-separated column as a string
// attribute; the default columns are Email, FirstName and CreateDate.
QByteArray recordset(const QByteArray& rows, const QByteArray& columns = "Email,FirstName,CreateDate")
{
    QByteArray schema;
    for (const QByteArray& column : columns.split(','))
        schema +=
            "<s:AttributeType name='" + column + "' rs:number='1'><s:datatype dt:type='string'/></s:AttributeType>\n";
    return "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
           "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
           " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
           "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>\n" +
           schema + "</s:ElementType></s:Schema>\n<rs:data>\n" + rows + "</rs:data>\n</xml>\n";
}

// The stand-in service, a Python http.server on 127.0.0.1, stopped by its own process id.
class ListbriarServer
{
public:
    // Waits up to 30 seconds for the process to start and then for its first line, which carries
    // the port. If starting fails, the port stays 0, which useService asserts against.
    ListbriarServer(const QString& log, const QString& replies)
        : m_log(log)
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({QStringLiteral(PV_IMPORT_TEST_DIR "/listbriar_server.py"), log, replies});
        m_process.start();
        // Starting a process from a sanitized test is slow on a busy machine: be patient.
        if (!m_process.waitForStarted(30000))
            return;
        // Loops until a whole line is ready, and stops early if 30 seconds pass with no new data.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~ListbriarServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    // The service address whose requests the server answers as the mode says.
    QString address(const QString& mode) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(mode);
    }
    // One entry per non-empty log line, in the order written; a log that cannot be opened gives an
    // empty list.
    QStringList requests() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess m_process;
    QString m_log;
    int m_port = 0;
};

} // namespace

class Listbriar : public ImportTest
{
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        makeList("Subscribers");
        // The existing row has a null AddedDate, which the row checks later expect to stay null.
        listSql("INSERT INTO Subscribers (EmailAddress, AddedDate) VALUES ('old@x.org', NULL)");
    }
    void TearDown() override
    {
        // Stops the server process before the base fixture's own teardown.
        server.reset();
        ImportTest::TearDown();
    }
    // The service answers with this mode from now on; a reply mode serves the body given.
    void useService(const QString& mode, const QByteArray& body = {})
    {
        // The server starts once per test, on the first call. An empty body writes no reply file,
        // so those modes depend only on the server's handling of the mode name.
        if (!server) {
            ASSERT_TRUE(QDir().mkpath(home.file("replies")));
            server = std::make_unique<ListbriarServer>(home.file("requests.log"), home.file("replies"));
            ASSERT_GT(server->port(), 0);
        }
        if (!body.isEmpty())
            writeFile("replies/" + mode + ".xml", body);
        QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
        // A trailing slash is added, so the request path is joined after the mode segment.
        settings.setValue(QStringLiteral("WebSites/ListbriarService"), server->address(mode) + "/");
    }
    std::unique_ptr<ListbriarServer> server;
    QString traceText()
    {
        QFile file(dataFile("debug/trace.log"));
        // Gives an empty string when there is no trace file yet.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST(ListbriarRequest, carriesItsKeysInOrderPercentEncoded)
{
    const QDateTime noon(QDate(2023, 3, 15), QTime(12, 0));
    // Worked: noon is half a day, so the fraction is .5; at midnight the fraction is empty and the
    // text keeps its trailing point.
    EXPECT_EQ(dateSerialText(noon), "45000.5");
    EXPECT_EQ(dateSerialText(QDateTime(QDate(2023, 3, 15), QTime(0, 0))), "45000.");
    // Keys go in the order U, P, the optional C=FULL, then T; the password "a&b=c d+#" becomes
    // a%26b%3Dc%20d%2B%23, so none of its characters can split the query.
    EXPECT_EQ(listbriarRequest("https://lb.example", "me@x.org", "a&b=c d+#", false, noon).toString(QUrl::FullyEncoded),
              "https://lb.example/lbdownload1.asp?U=me%40x.org&P=a%26b%3Dc%20d%2B%23&T=45000.5");
    EXPECT_EQ(listbriarRequest("https://lb.example", "u", "p", true, noon).toString(QUrl::FullyEncoded),
              "https://lb.example/lbdownload1.asp?U=u&P=p&C=FULL&T=45000.5");
}

TEST_F(Listbriar, downloadAppendsTheSubscribersAndKeepsThePasswordSealed)
{
    ASSERT_NO_FATAL_FAILURE(
        useService("ok",
                   recordset("<z:row Email='ann@x.org' FirstName='Ann' CreateDate='2026-11-01T08:30:00'/>\n"
                             "<z:row FirstName='Nobody'/>\n"
                             "<z:row Email='bob@x.org' FirstName='B&amp;B' CreateDate='2026-11-02T09:00:00'/>\n")));
    // Debug mode is on, so the trace log exists for the checks below that neither password nor
    // request URL leaks into it.
    state->setDebugMode(true);
    const QString password = "p&ss w#rd";

    TestPrompt prompt;
    {
        frmListbriarImport window(*state, "Subscribers");
        // Opening makes the credentials row, empty.
        EXPECT_EQ(rows("tblListManagement", {"ListName", "ListbriarUsername", "ListbriarPassword"}),
                  (std::vector<QVariantList>{{"Subscribers", "", ""}}));
        window.ui.txtUsername->setText("web@master.org");
        window.ui.txtPassword->setText(password);
        window.ui.cbImportEntireList->setChecked(true);
        prompt.queue(QMessageBox::Ok);
        window.importSubscribers();
        // The count includes the row without an address.
        EXPECT_EQ(prompt.texts(), QStringList{"Loaded 3 Listbriar subscribe requests"});
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    EXPECT_EQ(server->requests(),
              QStringList{"/ok/lbdownload1.asp?U=web%40master.org&P=p%26ss%20w%23rd&C=FULL&T=46369.282025"});
    // A missing Email is stored as an empty string while a missing CreateDate stays null; dates
    // are stored as "yyyy-MM-dd hh:mm:ss".
    EXPECT_EQ(rows("Subscribers", {"EmailAddress", "FirstName", "AddedDate"}),
              (std::vector<QVariantList>{{"old@x.org", QVariant(), QVariant()},
                                         {"ann@x.org", "Ann", "2026-11-01 08:30:00"},
                                         {"", "Nobody", QVariant()},
                                         {"bob@x.org", "B&B", "2026-11-02 09:00:00"}}));
    // The password column stays empty; the password is kept in the separate store that
    // storedListbriarPassword reads.
    EXPECT_EQ(rows("tblListManagement", {"ListbriarUsername", "ListbriarPassword"}),
              (std::vector<QVariantList>{{"web@master.org", ""}}));
    EXPECT_EQ(storedListbriarPassword("Subscribers"), password);
    // The temporary reply file is removed after a successful load.
    EXPECT_FALSE(QFile::exists(dataFile("temporary/listbriar.xml")));
    QFile settingsFile(QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane")).fileName());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains("w#rd"));
    EXPECT_FALSE(traceText().contains("w#rd"));
    EXPECT_FALSE(traceText().contains("lbdownload1"));

    // The next time the window shows the account; without the entire list there is no C key, and
    // the de-duplication drops the doubled and the empty addresses.
    frmListbriarImport again(*state, "Subscribers");
    EXPECT_EQ(again.ui.txtPassword->text(), password);
    EXPECT_EQ(again.ui.txtPassword->echoMode(), QLineEdit::Password);
    again.ui.cbDedupe->setChecked(true);
    prompt.queue(QMessageBox::Ok);
    again.importSubscribers();
    EXPECT_EQ(prompt.texts().back(), "Loaded 3 Listbriar subscribe requests");
    // Without the entire-list box, the request has no C key.
    EXPECT_FALSE(server->requests().back().contains("C="));
    EXPECT_EQ(rows("Subscribers", {"EmailAddress"}),
              (std::vector<QVariantList>{{"old@x.org"}, {"ann@x.org"}, {"bob@x.org"}}));
}

TEST_F(Listbriar, passwordOfAnEarlierVersionIsReadAndMovedToTheStore)
{
    // A password left in the table column is shown when the window opens.
    listSql("INSERT INTO tblListManagement (ListName, ListbriarUsername, ListbriarPassword) VALUES ('Subscribers', "
            "'me', 'old secret')");
    frmListbriarImport window(*state, "Subscribers");
    EXPECT_EQ(window.ui.txtUsername->text(), "me");
    EXPECT_EQ(window.ui.txtPassword->text(), "old secret");
    QString error;
    // Saving the account moves that password to the store and clears the column.
    ASSERT_TRUE(saveListbriarAccount(state->listConnection, "Subscribers", {"me", "old secret"}, &error))
        << error.toStdString();
    EXPECT_EQ(rows("tblListManagement", {"ListbriarPassword"}), (std::vector<QVariantList>{{""}}));
    EXPECT_EQ(storedListbriarPassword("Subscribers"), "old secret");
}

TEST_F(Listbriar, failuresShowTheMessageAndLeaveTheWindowOpen)
{
    struct Case
    {
        const char* mode;
        QByteArray body;
    };
    // Each case is a server mode with an optional reply body, covering no page, HTML, a DTD, a
    // missing date column, no answer and an oversized reply.
    const Case cases[] = {
        {"404", {}},
        {"html", "<html><body>Sorry, no such account"},
        {"dtd", "<?xml version='1.0'?><!DOCTYPE xml [<!ENTITY a 'aaaaaaaa'>]>" + recordset("<z:row Email='&a;'/>")},
        {"nodate", recordset("<z:row Email='a@x.org'/>", "Email,FirstName")},
        {"hang", {}},
        {"huge", {}},
    };
    // The server's huge reply is 80 MB; a lower cap keeps the test quick.
    frmListbriarImport::timeoutMs = 1500;
    frmListbriarImport::maxReplyBytes = 4 * 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(useService(c.mode, c.body));
        TestPrompt prompt;
        frmListbriarImport window(*state, "Subscribers");
        window.show();
        window.ui.txtUsername->setText("web@master.org");
        window.ui.txtPassword->setText("secret");
        prompt.queue(QMessageBox::Ok);
        window.importSubscribers();
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_TRUE(prompt.prompts()[0].text.startsWith(unreachable)) << prompt.prompts()[0].text.toStdString();
        // The message never repeats the password.
        EXPECT_FALSE(prompt.prompts()[0].text.contains("secret"));
        EXPECT_EQ(prompt.prompts()[0].title, "Error");
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.ui.cmdImport->isEnabled());
        EXPECT_EQ(rows("Subscribers", {"EmailAddress"}).size(), 1u);
        EXPECT_FALSE(QFile::exists(dataFile("temporary/listbriar.xml")));
        // The account is saved before the download, so it remains even when the download fails.
        EXPECT_EQ(storedListbriarPassword("Subscribers"), "secret");
    }
    // These limits are static, so they are set back to the defaults for later tests.
    frmListbriarImport::timeoutMs = listbriarTimeoutMs;
    frmListbriarImport::maxReplyBytes = listbriarMaxReplyBytes;
}

TEST_F(Listbriar, emptyBoxesAreRefusedBeforeAnythingIsSaved)
{
    TestPrompt prompt;
    frmListbriarImport window(*state, "Subscribers");
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    // The address box is checked before the password box; nothing is stored for either refusal.
    window.importSubscribers();
    window.ui.txtUsername->setText("me");
    window.importSubscribers();
    EXPECT_EQ(prompt.texts(),
              (QStringList{"You must enter a Listbriar webmaster email address to continue",
                           "You must enter a password to continue"}));
    EXPECT_FALSE(storedListbriarPassword("Subscribers"));
}

// The dialog opens with the focus on the empty webmaster address box, not on the link above it.
TEST_F(Listbriar, opensWithTheFocusOnTheEmptyAddressBox)
{
    TestPrompt prompt;
    frmListbriarImport window(*state, "Subscribers");
    window.show();
    window.activateWindow();
    // The window must be active before QApplication::focusWidget reports the dialog's focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), window.ui.txtUsername);
}

// A reply that breaks off part-way adds none of its rows, says so, and leaves no reply file.
TEST_F(Listbriar, downloadCutPartWayAddsNothingAndRemovesTheReply)
{
    QByteArray lines;
    for (int i = 0; i < 600; ++i)
        lines +=
            "<z:row Email='s" + QByteArray::number(i) + "@x.org' FirstName='S' CreateDate='2026-11-01T08:30:00'/>\n";
    const QByteArray whole = recordset(lines);
    // The body is cut just before row 500, so it has 500 whole rows but no closing tags.
    const QByteArray cut = whole.left(whole.indexOf("<z:row Email='s500@"));
    // Both modes serve the same cut body, and in both cases no row is added and no reply file is
    // left.
    for (const char* mode : {"cut", "short-cut"}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(useService(mode, cut));
        TestPrompt prompt;
        frmListbriarImport window(*state, "Subscribers");
        window.ui.txtUsername->setText("web@master.org");
        window.ui.txtPassword->setText("secret");
        prompt.queue(QMessageBox::Ok);
        window.importSubscribers();
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_TRUE(prompt.prompts()[0].text.startsWith(unreachable));
        EXPECT_TRUE(prompt.prompts()[0].text.contains("No subscriber was added to the list."));
        // The break is named, not the status line the server sent before it.
        if (qstrcmp(mode, "short-cut") == 0) {
            EXPECT_TRUE(prompt.prompts()[0].text.contains("The reply broke off"))
                << prompt.prompts()[0].text.toStdString();
            EXPECT_FALSE(prompt.prompts()[0].text.contains("200 OK"));
        }
        EXPECT_EQ(rows("Subscribers", {"EmailAddress"}).size(), 1u);
        EXPECT_FALSE(QFile::exists(dataFile("temporary/listbriar.xml")));
    }
}
