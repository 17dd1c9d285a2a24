/*
 * Checks that a public HTML template survives saving in the HTML editor and then a real send. The
 * fixture is written as the campaign's content, opened in frmHTMLEditor and saved without changes.
 * readerForm reduces both texts to tags with sorted attributes and normalized text, so only
 * changes a reader would see fail, and literal checks confirm that the doctype, namespaces, styles
 * and conditional comments are kept. The campaign is then sent through a local aiosmtpd server
 * with the curl SMTP client. htmlPart takes the HTML body out of the captured MIME, and that body
 * is compared with the saved file after the merge fields, the charset and the picture places have
 * been substituted.
 */
#include "BrowserEditorFixture.h"
#include "SendCampaign.h"
#include "common/core/TextFile.h"
#include "fixtures/AiosmtpdServer.h"
#include "platform/html/Document.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/MailSmtpPort.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Reads the fixture from the source tree. If the file cannot be opened the result is empty, and
// the test stops at its first assert.
QByteArray fixture()
{
    QFile file(QStringLiteral(PV_SOURCE_DIR "/tests/postvane/editor/fixtures/public_template.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The document as a reader sees it: each start tag with its attributes in name order and values
// decoded, everything between tags with its white space made one blank, end tags in small letters,
// and the few named characters of the fixture as characters (the editor writes them so).
QStringList readerForm(const QString& text)
{
    // The patterns are static, so they are compiled once for all calls.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression endTag(QStringLiteral("</([A-Za-z0-9:]+)\\s*>"));
    const auto between = [&](QString part) {
        part.replace(space, QStringLiteral(" "));
        // Every end tag found is replaced by its lower-case form throughout the part, so </TD> and
        // </td> compare equal.
        for (auto it = endTag.globalMatch(part); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            part.replace(m.captured(0), m.captured(0).toLower());
        }
        part.replace(QStringLiteral("&copy;"), QStringLiteral("\u00A9"));
        part.replace(QStringLiteral("&eacute;"), QStringLiteral("\u00E9"));
        part.replace(QStringLiteral("&middot;"), QStringLiteral("\u00B7"));
        return part.trimmed();
    };
    const html::Document document(text);
    QStringList form;
    qsizetype at = 0;
    for (const html::Element& element : document.elements()) {
        // A start tag that begins before the end of the last one handled is skipped, so no stretch
        // of text is emitted twice.
        if (element.startTag.start < at)
            continue;
        if (const QString part = between(text.mid(at, element.startTag.start - at)); !part.isEmpty())
            form << part;
        QStringList attributes;
        for (const html::Attribute& attribute : element.attributes)
            attributes << attribute.name + QStringLiteral("=\"") + attribute.value.trimmed() + u'"';
        std::sort(attributes.begin(), attributes.end());
        form << QStringLiteral("<%1 %2>").arg(element.name, attributes.join(u' '));
        // The next stretch of text begins right after this start tag.
        at = element.startTag.end;
    }
    // The text after the last start tag, including any closing tags, forms the final entry.
    if (const QString part = between(text.mid(at)); !part.isEmpty())
        form << part;
    return form;
}

// The text/html part of a message as text in its own character set.
QString htmlPart(const QByteArray& mime, QString* charset)
{
    // Finds the first text/html Content-Type header. If there is none, the charset is left
    // untouched and an empty string is returned.
    const qsizetype type = mime.indexOf("Content-Type: text/html; charset=");
    if (type < 0)
        return {};
    const qsizetype lineEnd = mime.indexOf("\r\n", type);
    *charset = QString::fromLatin1(mime.mid(type + 33, lineEnd - type - 33)).remove(u'"');
    const qsizetype headerEnd = mime.indexOf("\r\n\r\n", type);
    const QByteArray headers = mime.mid(type, headerEnd - type);
    // The body is compared as literal text, and an encoded body would make that comparison
    // meaningless, so such an encoding is flagged here.
    EXPECT_FALSE(headers.contains("quoted-printable") || headers.contains("base64")) << headers.toStdString();
    // The body runs from the blank line after the headers up to the next CRLF followed by "--",
    // which starts the boundary line.
    const QByteArray body = mime.mid(headerEnd + 4, mime.indexOf("\r\n--", headerEnd) - headerEnd - 4);
    // Any charset other than UTF-8 is read as Latin-1, which suits the ISO-8859-1 part the test
    // expects.
    return charset->compare(u"utf-8", Qt::CaseInsensitive) == 0 ? QString::fromUtf8(body) : QString::fromLatin1(body);
}

class PublicTemplateTest : public BrowserEditorTest
{
protected:
    // Creates the data folders and the two pictures the template refers to, and fills in the
    // campaign's sender, subject and plain text. Only the person with ID 1 is kept in the list.
    void SetUp() override
    {
        BrowserEditorTest::SetUp();
        SetProgramFolder(QStringLiteral(PV_PROGRAM_DIR));
        for (const char* sub : {"temporary", "debug", "logs", "www/images"})
            ASSERT_TRUE(QDir().mkpath(home.file("data/") + sub));
        for (const char* name : {"logo.png", "hero.png"}) {
            QFile picture(home.file("data/www/images/") + name);
            ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
            // Writes 16 fixed bytes. The length is given explicitly because the literal contains
            // zero bytes.
            picture.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        }
        masterSql("UPDATE tblCampaigns SET FromAddress = 'news@example.org', Subject = 'Hi {FirstName}', "
                  "PlainTextMessage = 'Dear {FirstName}' WHERE CampaignID = ?",
                  {campaign});
        // Only Ann is mailed.
        ASSERT_TRUE(lists().exec("DELETE FROM People WHERE ID <> 1"));
    }
    void TearDown() override
    {
        // Clears the program folder set in SetUp, so later tests do not see it.
        SetProgramFolder({});
        BrowserEditorTest::TearDown();
    }
};

} // namespace

// A public template opened in the HTML editor and saved unchanged keeps its DOCTYPE, <html> and
// <body> attributes, styles and Outlook comments; sent, its HTML part is the saved file with the
// merge fields filled, its pictures' places (and only those) pointing at their parts, and its
// <meta> naming the set the part is sent in.
TEST_F(PublicTemplateTest, savedUnchangedAndSentAsSaved)
{
    const QByteArray original = fixture();
    ASSERT_FALSE(original.isEmpty());
    writeFile(original);
    {
        const std::unique_ptr<frmHTMLEditor> window = open();
        // The window is closed at the end of this block, before the saved file is read.
        ASSERT_TRUE(window->save());
    }
    // ReadContentText decodes the stored bytes. The comparison in reader form then ignores layout
    // and attribute order.
    const QString saved = editor::ReadContentText(fileBytes());
    EXPECT_EQ(readerForm(saved), readerForm(QString::fromUtf8(original))) << saved.toStdString();
    for (const char* kept :
         {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"",
          "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">",
          "style=\"margin:0; padding:0; background-color:#F4F4F7;\"",
          "class=\"body\"",
          "@media only screen and (max-width: 600px)",
          "<!--[if mso]><table align=\"center\""})
        EXPECT_TRUE(saved.contains(QLatin1String(kept))) << kept;
    EXPECT_FALSE(saved.contains("background=\"#F4F4F7\"")) << "no attribute is invented";

    QDir().mkpath(home.file("smtp"));
    // The server keeps the mail it receives in the smtp folder. Its port goes into
    // tblConfiguration so the sender connects to it.
    AiosmtpdServer server(home.file("smtp"), {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    masterSql(QString("UPDATE tblConfiguration SET SMTPServer = '127.0.0.1:%1', ReturnPathAddress = 'b@example.org'")
                  .arg(server.port()));
    sender::MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    // Runs a full send of the campaign through the real client; after SetUp only one recipient
    // remains.
    sendCampaign(master(), lists(), home.file("data"), campaign, smtp);

    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_EQ(messages.size(), 1);
    const QByteArray mime = messages[0].data;
    QString charset;
    QString sent = htmlPart(mime, &charset);
    // The part is sent as ISO-8859-1 even though the saved file declares UTF-8.
    EXPECT_EQ(charset.toLower(), "iso-8859-1");
    static const QRegularExpression cid(QStringLiteral("cid:[^\"')>\\s]+"));
    // Four picture places are expected: the img src, the quoted url(), the background attribute
    // and the bare url(). Each must match a Content-ID header of an attached part.
    EXPECT_EQ(sent.count(cid), 4) << sent.toStdString();
    for (auto it = cid.globalMatch(sent); it.hasNext();) {
        const QString id = it.next().captured(0).mid(4);
        EXPECT_TRUE(QString::fromLatin1(mime).contains("Content-ID: <" + id + ">", Qt::CaseInsensitive))
            << id.toStdString();
    }
    // Content IDs differ on every send, so each cid reference is reduced to cid:# before the
    // comparison.
    sent.replace(cid, QStringLiteral("cid:#"));

    // Builds the expected body from the saved file: the merge field filled with the first name,
    // the meta charset changed, and each picture place turned into cid:#.
    QString expected = saved;
    expected.replace(QStringLiteral("{FirstName}"), QStringLiteral("Ann"));
    expected.replace(QStringLiteral("charset=UTF-8"), QStringLiteral("charset=ISO-8859-1"));
    for (const auto& [from, to] : {std::pair{"src=\"images/logo.png\"", "src=\"cid:#\""},
                                   {"url('images/hero.png')", "url('cid:#')"},
                                   {"background=\"images/hero.png\"", "background=\"cid:#\""},
                                   {"url(images/hero.png)", "url(cid:#)"}})
        expected.replace(QLatin1String(from), QLatin1String(to));
    // The link to logo.png must stay a plain path, so only picture places are rewritten.
    EXPECT_TRUE(expected.contains("<a href=\"images/logo.png\">logo</a>")) << "a link is no picture";
    // Line ends and white space at either end are ignored in the final comparison.
    const auto lf = [](QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed(); };
    EXPECT_EQ(lf(sent).toStdString(), lf(expected).toStdString());
}
