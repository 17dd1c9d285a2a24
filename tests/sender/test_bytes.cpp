// Every message a run builds goes out with the bytes GMime builds for it (the reference), whatever
// the campaign's shape; only the boundaries, Date and Message-Id may differ.
#include "SenderFixture.h"
#include "common/core/Phrases.h"
#include "fixtures/MimeNormal.h"
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/ParseProbe.h"
#include "platform/mail/SmtpClient.h"
#include "sender/MailSmtpPort.h"
#include "sender/SendRun.h"
#include "support/ShellScript.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

using namespace sender;

namespace {

// Gives a run fixed time: now() is a constant moment plus the ticks slept, so the clock moves only
// when the run sleeps. Sleeps return at once, and Date headers are the same on every run.
class FixedClock final : public Clock
{
public:
    qint64 tickMs() override { return m_tick; }
    void sleepMs(qint64 ms) override { m_tick += ms; }
    QDateTime now() override { return QDateTime(QDate(2012, 7, 25), QTime(15, 4, 53)).addMSecs(m_tick); }
    qint64 m_tick = 0;
};

// Takes every message as sent, keeping what toMime() wrote beside what GMime builds.
class BuildingClient final : public mail::SmtpClient
{
public:
    // The other overrides accept everything and report success with no failure, so each message of
    // a run reaches send().
    void setSettings(const mail::SmtpSettings&) override {}
    void setTrace(mail::TraceFunction) override {}
    bool sendMessage(const QString&, const QStringList&, const QByteArray&) override { return true; }
    // Records each message in two forms: the run's own toMime() and the GMime reference. "(none)"
    // stands in for either one when it yields no value, so a missing build shows up as a mismatch.
    bool send(const mail::Email& email) override
    {
        sent.append({email.toMime().value_or("(none)"), email.toMimeWithGMime().value_or("(none)")});
        return true;
    }
    mail::FailureKind lastFailure() const override { return mail::FailureKind::None; }
    int lastStatus() const override { return 0; }
    QString lastErrorText() const override { return {}; }
    bool closeConnection() override { return true; }
    bool quickSend(const mail::SmtpSettings&, const QString&, const QString&, const QString&, const QString&) override
    {
        return true;
    }
    QList<std::pair<QByteArray, QByteArray>> sent; // (as sent, reference)
};

// Each test gets a Customers list of four recipients and SMTP and return-path settings, plus a
// picture, a PDF and two include files in the data folder.
class SentBytes : public SenderData
{
protected:
    void SetUp() override
    {
        SenderData::SetUp();
        addList("Customers");
        setConfiguration({{"SMTPServer", "127.0.0.1:2525"}, {"ReturnPathAddress", "bounces@example.org"}});
        writeFile("/www/images/logo.gif", QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + QByteArray(900, 'U'));
        writeFile("/www/images/photo.png", "\x89PNG\r\n\x1a\n" + QByteArray(200, '\x01'));
        writeFile("/content/terms.pdf", "%PDF-1.4\n" + QByteArray(300, '\xe4'));
        writeFile("/content/footer.html", "<p>Footer for {FirstName}</p>\r\n<img src=\"images/photo.png\">\r\n");
        writeFile("/content/footer.txt", "Footer for {FirstName}\r\n");
        // The rows differ on purpose: non-ASCII names and cities, a recipient with a CC address,
        // one with empty names and a null Numeric1, and negative and fractional numbers.
        const QVariantList rows[] = {
            {"anna@example.org", "Anna", "Berg", "", 1234.5, "Stockholm"},
            {"Jörg@example.org", "Jörg", "Müller", "carl@example.org", 7.0, "Köln"},
            {"bo@example.org", "", "", "", QVariant(), ""},
            {"zoë.long-name+news@sub.example.org", "Zoë", "Ångström-Øresund", "", -0.125, "Århus"},
        };
        for (const QVariantList& row : rows)
            addRecipient("Customers",
                         {{"EmailAddress", row[0]},
                          {"FirstName", row[1]},
                          {"LastName", row[2]},
                          {"CCEmailAddress", row[3]},
                          {"Numeric1", row[4]},
                          {"City", row[5]}});
    }

    // An ASSERT failure here returns only from this helper; the file closes when `file` goes out
    // of scope.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(dataPath + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Adds a new campaign from the default values, with any entry in `campaignValues` replacing
    // its default, and runs it. It returns every message the client was handed, in send order.
    QList<std::pair<QByteArray, QByteArray>> run(const QVariantMap& campaignValues, RunView* shown = nullptr)
    {
        QVariantMap values = {{"CampaignName", "Shape"},
                              {"ListName", "Customers"},
                              {"FromAddress", "news@example.org"},
                              {"FromName", "News"},
                              {"Subject", "Hello {FirstName}"},
                              {"PlainTextMessage", "Dear {FirstName} {LastName},\r\n{UNSUBSCRIBE}"}};
        for (auto it = campaignValues.begin(); it != campaignValues.end(); ++it)
            values.insert(it.key(), it.value());
        const qint64 campaign = addCampaign(values);
        // The port takes ownership of the client, so a raw pointer is kept to read `sent`
        // afterwards. The return copies it while the port, and so the client, still lives.
        auto client = std::make_unique<BuildingClient>();
        BuildingClient* seen = client.get();
        MailSmtpPort port(std::move(client));
        FixedClock clock;
        RunView view;
        bool stop = false;
        RunEnvironment env;
        env.master = &master;
        env.lists = &lists;
        env.dataPath = dataPath;
        env.clock = &clock;
        env.smtp = &port;
        // A caller's view receives the run's log lines; otherwise a local view takes them and they
        // are dropped.
        env.view = shown ? shown : &view;
        // Nothing sets `stop`, so the run always goes through the whole list.
        env.stopRequested = &stop;
        env.phrase = [](int n) { return GetLMF(n, "sender.lmf"); };
        SendRun(env).ExecuteProcess(campaign, false, true);
        return seen->sent;
    }
};

TEST_F(SentBytes, everyCampaignShapeGoesOutAsGMimeBuildsIt)
{
    // Uses a picture, every merge field of the rows, numeric merges with suffixes and an
    // unsubscribe link with its own text, so each shape below exercises them all.
    const QString html = QStringLiteral(
        "<html><body>\r\n<img src=\"images/logo.gif\">\r\n<p>Dear {FirstName} {LastName} of {City},</p>\r\n"
        "<p>Your balance: {Numeric1}~2, {Numeric1}^2</p>\r\n<p>{UNSUBSCRIBE \"unsubscribe here\"}</p>\r\n"
        "</body></html>\r\n");
    struct Shape
    {
        const char* name;
        QVariantMap values;
        const char* declared = nullptr; // set: every message's HTML declares this charset
    };
    // mid(6) drops the leading "<html>" so that the head with its windows-1252 declaration can be
    // put in after it.
    const QString declaring =
        QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "</head>\r\n") +
        html.mid(6);
    // Only the last two shapes set `declared`. Their pages declare windows-1252, yet the sent page
    // is expected to declare ISO-8859-1, or UTF-8 once Cyrillic text is added.
    const Shape shapes[] = {
        {"plain only", {{"PlainTextOnly", -1}}},
        {"html and plain alternative with a picture", {{"HTMLMessage", html}}},
        {"attachment", {{"HTMLMessage", html}, {"AttachmentFileName", dataPath + "/content/terms.pdf"}}},
        {"included files",
         {{"HTMLMessage", html + "{FILE:" + dataPath + "/content/footer.html}"},
          {"PlainTextMessage", "Dear {FirstName}\r\n{FILE:" + dataPath + "/content/footer.txt}"}}},
        {"merged subject with non-ASCII text",
         {{"Subject", "Grüße an {FirstName} aus {City} – {Numeric1}~1"}, {"HTMLMessage", html}}},
        {"utf-8 campaign with friendly names",
         {{"CharacterSet", "UTF-8"},
          {"IncludeFriendlyName", -1},
          {"FromName", "Nyhetsbrev Åsa"},
          {"HTMLMessage", html + "<p>€ ✓ Привет</p>"}}},
        {"long lines", {{"HTMLMessage", html + QString(1500, 'x')}, {"PlainTextMessage", QString(1200, 'y')}}},
        {"reply address and unsubscribe links", {{"ReplyToAddress", "reply@example.org"}, {"HTMLMessage", html}}},
        {"html declaring another charset", {{"HTMLMessage", declaring}}, "charset=ISO-8859-1"},
        {"html declaring another charset, with text the campaign's cannot hold",
         {{"HTMLMessage", declaring + "<p>Привет</p>"}},
         "charset=UTF-8"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Each call adds a separate campaign on the same four-recipient list, so shapes do not see
        // each other's settings.
        const QList<std::pair<QByteArray, QByteArray>> sent = run(shape.values);
        // One message for each of the four recipients, the empty-named one included.
        EXPECT_EQ(sent.size(), 4);
        for (const auto& [bytes, reference] : sent) {
            EXPECT_EQ(mimeWithFixedRunValues(bytes), mimeWithFixedRunValues(reference))
                << bytes.constData() << "\n----\n"
                << reference.constData();
            // The check is on the outgoing bytes, so it shows the page's own meta declaration
            // naming the expected charset, not only the MIME header.
            if (shape.declared) {
                EXPECT_TRUE(bytes.contains(QByteArray("content=\"text/html; ") + shape.declared + '"'))
                    << bytes.constData();
            }
        }
    }
}

// The log lines of a run.
class LoggingView final : public RunView
{
public:
    // Keeps every line in order so that a test can search the joined log.
    void logged(const QString& line) override { lines << line; }
    QStringList lines;
};

// What a message's HTML part is sent in, whether its page declares a charset and whether every
// declaration, read as a browser reads it, names the one it is sent in.
struct HtmlCharsets
{
    QString part;
    bool declares = false;
    bool agree = false;
};
// Finds the first text/html Content-Type, takes the body from the blank line after it up to the
// next CR LF "--" boundary line, and decodes it as UTF-8 or Latin-1 to match the part's charset.
HtmlCharsets htmlCharsets(const QByteArray& mime)
{
    // The label may be quoted and is captured up to a quote, whitespace or semicolon; it is
    // lower-cased so that comparisons with "utf-8" and the expected sets ignore case.
    static const QRegularExpression type(QStringLiteral("Content-Type: text/html;\\s*charset=\"?([^\"\\s;]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(mime);
    const QRegularExpressionMatch found = type.match(text);
    HtmlCharsets out;
    out.part = found.captured(1).toLower();
    const qsizetype start = text.indexOf(QStringLiteral("\r\n\r\n"), found.capturedEnd()) + 4;
    const QByteArray body = mime.mid(start, text.indexOf(QStringLiteral("\r\n--"), start) - start);
    const QString page = out.part == u"utf-8" ? QString::fromUtf8(body) : QString::fromLatin1(body);
    // `declares` holds when withCharsetMarks changes the page. `agree` holds when withMetaCharset,
    // given the part's charset, leaves the page as it is.
    out.declares = html::withCharsetMarks(page) != page;
    out.agree = html::withMetaCharset(page, out.part) == page;
    return out;
}

// A run judges its page once, not once a message: a page declaring the campaign's charset whose
// text, or only some recipients' names, the charset cannot hold goes out in UTF-8 where it must,
// each message's <meta> declarations, however written, naming the charset its part is sent in.
TEST_F(SentBytes, aPageIsJudgedOnceARun)
{
    addList("Twenty");
    // Odd indexes get Anna and even ones Łukasz. Ł has no ISO-8859-1 form, so in the merged-names
    // case ten parts are expected in each charset.
    for (int i = 0; i < 20; ++i)
        addRecipient("Twenty",
                     {{"EmailAddress", QStringLiteral("r%1@example.org").arg(i)},
                      {"FirstName", i % 2 ? QStringLiteral("Anna") : QStringLiteral("\u0141ukasz")}});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString count = folder.filePath("count");
    const QString real = html::ParseProbe::program();
    const QString counting = folder.filePath("htmlprobe");
    // The wrapper appends one line to `count` each time the probe starts, then runs the real probe
    // with the same arguments, so counting does not change results.
    ASSERT_TRUE(writeShellScript(counting, QStringLiteral("echo x >> '%1'\nexec '%2' \"$@\"").arg(count, real)));
    const auto head = [](const char* meta) {
        return QStringLiteral("<html><head>") + QString::fromUtf8(meta) + QStringLiteral("</head><body>\r\n");
    };
    // Every case but the last declares the campaign's own charset in some spelling: quoted,
    // single-quoted, with a character reference or after an empty charset. Each one must still be
    // found and rewritten.
    const QString plain = head("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
    // Curly quotes, the dash and the euro sign have no ISO-8859-1 form, so this text forces UTF-8
    // for every recipient.
    const QString outside = QString::fromUtf8("<p>\u201cHello\u201d {FirstName} \u2014 5 \u20ac</p></body></html>\r\n");
    const struct
    {
        const char* name;
        QString html;
        QStringList charsets; // those the parts are sent in
    } cases[] = {
        {"a character outside the campaign's charset", plain + outside, {"utf-8"}},
        {"only merged names outside it",
         plain + QString::fromUtf8("<p>Dear {FirstName}, caf\u00e9</p></body></html>\r\n"),
         {"iso-8859-1", "utf-8"}},
        {"a quoted label",
         head("<meta http-equiv=\"Content-Type\" content='text/html; charset=\"iso-8859-1\"'>") + outside,
         {"utf-8"}},
        {"a label in single quotes",
         head("<meta http-equiv=\"Content-Type\" content=\"text/html; charset='iso-8859-1'\">") + outside,
         {"utf-8"}},
        {"an equals sign written as a reference",
         head("<meta http-equiv=\"Content-Type\" content=\"text/html; charset&#61;iso-8859-1\">") + outside,
         {"utf-8"}},
        {"a charset without a value first",
         head("<meta http-equiv=\"Content-Type\" content=\"text/html; charset; charset=iso-8859-1\">") + outside,
         {"utf-8"}},
        {"meta charset, twice", head("<meta charset='iso-8859-1'><meta charset=latin1>") + outside, {"utf-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe is swapped only for the run and reset right after, so other tests use the real
        // program.
        html::ParseProbe::setProgram(counting);
        QFile::remove(count);
        const QList<std::pair<QByteArray, QByteArray>> sent =
            run({{"ListName", "Twenty"}, {"CharacterSet", "ISO-8859-1"}, {"HTMLMessage", c.html}});
        html::ParseProbe::setProgram({});
        ASSERT_EQ(sent.size(), 20);
        QFile starts(count);
        ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
        // With twenty messages, at most two probe starts shows the page is judged per run and not
        // per message.
        EXPECT_LE(starts.readAll().count('\n'), 2);
        QSet<QString> used;
        for (const auto& [bytes, reference] : sent) {
            const HtmlCharsets charsets = htmlCharsets(bytes);
            EXPECT_TRUE(charsets.declares) << bytes.constData();
            EXPECT_TRUE(charsets.agree) << bytes.constData();
            EXPECT_EQ(mimeWithFixedRunValues(bytes), mimeWithFixedRunValues(reference));
            used.insert(charsets.part);
        }
        // Comparing sets shows which charsets appeared: for the merged-names case both must occur,
        // and for the others only UTF-8.
        EXPECT_EQ(used, QSet<QString>(c.charsets.begin(), c.charsets.end()));
    }
}

// A run reads its page in its own process once, whatever it finds in it: the judge's reading is
// the one the pictures and charset declarations are taken from, and no message reads it again.
// Each page is new to the process, so no reading kept from an earlier run stands in for its own.
TEST_F(SentBytes, aRunReadsItsPageOnce)
{
    addList("Two");
    for (const char* name : {"Anna", "Bo"})
        addRecipient("Two", {{"EmailAddress", QStringLiteral("%1@example.org").arg(name)}, {"FirstName", name}});
    const QString page =
        QStringLiteral("<html><head><meta charset=iso-8859-1></head><body>\r\n<img src=\"images/logo.gif\">"
                       "<p style=\"background:url(images/photo.png)\">Dear {FirstName}</p><!-- %1 -->\r\n");
    const struct
    {
        const char* name;
        QString html;
    } cases[] = {
        {"a page", page + QStringLiteral("</body></html>\r\n")},
        {"a page with an included file", page + "{FILE:" + dataPath + "/content/footer.html}</body></html>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = html::readingsInThisProcess();
        const QList<std::pair<QByteArray, QByteArray>> sent =
            run({{"ListName", "Two"}, {"HTMLMessage", c.html.arg(QUuid::createUuid().toString())}});
        // The count is read before and after, so readings by earlier cases or tests do not affect
        // the difference.
        EXPECT_EQ(html::readingsInThisProcess() - before, 1);
        ASSERT_EQ(sent.size(), 2);
        for (const auto& [bytes, reference] : sent) {
            // The img source and the CSS background url each become one inline picture, so every
            // message carries two Content-Ids.
            EXPECT_EQ(bytes.count("Content-Id: "), 2) << bytes.constData();
            EXPECT_EQ(mimeWithFixedRunValues(bytes), mimeWithFixedRunValues(reference));
        }
    }
}

// The size bound is the page file's own bytes: a file over it is refused before it is read or
// judged, with its size; a file within it is judged and sent, whatever reading it adds (a line end
// after its last line, characters of Windows-1252 two bytes each in UTF-8).
TEST_F(SentBytes, aPageFileIsBoundAsWritten)
{
    addList("One");
    addRecipient("One", {{"EmailAddress", "one@example.org"}, {"FirstName", "One"}});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString count = folder.filePath("count");
    const QString counting = folder.filePath("htmlprobe");
    // This probe counts its starts, reads and discards its input, and prints a fixed reply without
    // parsing, so the test depends only on whether the page reached the judge.
    ASSERT_TRUE(writeShellScript(counting, QStringLiteral("echo x >> '%1'\ncat >/dev/null\necho depth 3").arg(count)));
    constexpr qsizetype bound = html::ParseProbe::maxBytes;
    // Repeats `line` after "<p>", cuts to size - 1 bytes and adds 'x', so the file is exactly
    // `size` bytes and ends without a line end.
    const auto lines = [](const QByteArray& line, qsizetype size) {
        QByteArray page = "<p>" + line.repeated(size / line.size() + 1);
        page.truncate(size - 1);
        return page + 'x'; // no line end after the last line
    };
    const struct
    {
        const char* name;
        QByteArray page;
        int sent;
        const char* refusal;
    } cases[] = {
        {"a byte over the bound", QByteArray("<p>") + QByteArray(bound - 2, 'x'), 0, "16777217 bytes"},
        // Over the bound in UTF-8 with its line ends made CR LF and one added after the last line.
        {"8.5 MB in Windows-1252", lines(QByteArray(99, '\xe9') + '\n', bound / 2 + bound / 32), 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = folder.filePath("page.html");
        {
            QFile file(page);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The block closes the file before the run reads it, and Truncate keeps the second
            // case from inheriting bytes of the first.
            ASSERT_EQ(file.write(c.page), c.page.size());
        }
        // Removing the count file makes its existence afterwards the sign that the probe ran
        // during this case.
        QFile::remove(count);
        html::ParseProbe::setProgram(counting);
        LoggingView view;
        const QList<std::pair<QByteArray, QByteArray>> sent =
            run({{"ListName", "One"}, {"UseFilesForMessageBodies", -1}, {"HTMLMessageFile", page}}, &view);
        html::ParseProbe::setProgram({});
        EXPECT_EQ(sent.size(), c.sent) << view.lines.join(u'\n').toStdString();
        // A refused page must never reach the probe, and an accepted one must reach it at least
        // once.
        EXPECT_EQ(QFile::exists(count), c.sent > 0) << "judged only when read";
        // The refusal is expected word for word, with the file's byte count in parentheses.
        if (c.refusal) {
            EXPECT_TRUE(view.lines.join(u'\n').contains(
                QStringLiteral("The HTML message is larger than 16 MB (%1), more than the HTML reader takes, "
                               "so nothing is sent.")
                    .arg(QString::fromLatin1(c.refusal))))
                << view.lines.join(u'\n').toStdString();
        }
    }
}

} // namespace
