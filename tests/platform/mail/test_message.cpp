/*
 * Checks that mail::Email turns sender, recipients, bodies, related pictures and attachments into
 * MIME bytes, by building a message, calling toMime and searching the raw result. The free helpers
 * cut out the top-level header block, read one unfolded header from it, and find where each part's
 * Content-Type line starts, so tests can check how the parts nest by the order of those offsets.
 * The fixture builds on FileFolderTest, whose writeFile and dir supply the files the tests attach.
 * Each test starts from the same basic message.
 */
#include "FileFolderTest.h"
#include "platform/mail/Email.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using mail::Email;

namespace {

QByteArray headerBlock(const QByteArray& mime)
{
    // Keeps everything up to and including the CRLF that ends the last header, dropping the blank
    // line and the body. If there is no blank line, indexOf returns -1 and only the first byte is
    // kept.
    return mime.left(mime.indexOf("\r\n\r\n") + 2);
}

// The value of a top-level header, unfolded.
QByteArray header(const QByteArray& mime, const QByteArray& name)
{
    const QByteArray block = headerBlock(mime);
    QByteArray unfolded = block;
    // A folded header continues on a line that starts with a space or tab, so replacing CRLF plus
    // that character with one space joins it back, e.g. "Subject: a\r\n b" becomes "Subject: a b".
    unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
    // Splitting on LF leaves a trailing CR on each line, which trimmed removes. The name match
    // ignores case, the first match wins, and mid skips the name and its colon.
    for (const QByteArray& line : unfolded.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.mid(name.size() + 1).trimmed();
    return QByteArray();
}

// Returns the byte offset of the first such line anywhere in the message, or -1 when absent.
// Comparing offsets shows part order, since nested parts are written in sequence.
qsizetype positionOf(const QByteArray& mime, const char* contentType)
{
    return mime.indexOf(QByteArray("Content-Type: ") + contentType);
}

class MessageTest : public FileFolderTest
{
protected:
    static Email basicEmail()
    {
        Email email;
        // The trailing space in the name is kept on purpose; the first test expects exactly one
        // space before the angle-bracketed address.
        email.setFromName(QStringLiteral("Postvane Team "));
        email.setFromAddress(QStringLiteral("news@example.com"));
        email.setSubject(QStringLiteral("Hello"));
        email.addMultipleTo(QStringLiteral("anna@example.org"));
        return email;
    }
};

TEST_F(MessageTest, buildsMixedAlternativeRelatedWithContentIds)
{
    Email email = basicEmail();
    email.setReplyTo(QStringLiteral("reply@example.com"));
    email.addMultipleCc(QStringLiteral("carl@example.org"));
    // The GIF bytes contain NULs, so the length 14 is passed explicitly rather than stopping at
    // the first zero.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    const QString cid = email.addRelatedFile(writeFile("logo.gif", gif));
    ASSERT_FALSE(cid.isEmpty());
    // The returned id has no angle brackets; they only appear around it in the Content-Id header.
    EXPECT_FALSE(cid.contains('<'));
    ASSERT_TRUE(email.addFileAttachment(writeFile("terms.pdf", "%PDF-1.4 test")));
    email.setHtmlBody("<html><body><img src=\"cid:" + cid + "\"></body></html>");
    email.addPlainTextAlternativeBody(QStringLiteral("Plain words"));

    const std::optional<QByteArray> built = email.toMime();
    ASSERT_TRUE(built);
    const QByteArray& mime = *built;

    EXPECT_TRUE(header(mime, "Content-Type").startsWith("multipart/mixed"));
    const qsizetype alternative = positionOf(mime, "multipart/alternative");
    const qsizetype plain = positionOf(mime, "text/plain");
    const qsizetype related = positionOf(mime, "multipart/related");
    const qsizetype html = positionOf(mime, "text/html");
    const qsizetype image = positionOf(mime, "image/gif");
    const qsizetype attachment = positionOf(mime, "application/pdf");
    // Greater than zero means each part exists and is not the message's very first byte.
    for (const qsizetype position : {alternative, plain, related, html, image, attachment})
        EXPECT_GT(position, 0);
    // The expected order follows the nesting: alternative holds plain then related, related holds
    // html then the image, and the attachment comes last in mixed.
    EXPECT_LT(alternative, plain);
    EXPECT_LT(plain, related);
    EXPECT_LT(related, html);
    EXPECT_LT(html, image);
    EXPECT_LT(image, attachment);

    const QByteArray imagePart = mime.mid(image, attachment - image);
    EXPECT_TRUE(imagePart.contains("Content-Id: <" + cid.toUtf8() + ">")) << imagePart.constData();
    EXPECT_TRUE(imagePart.contains("inline"));
    // Twelve base64 characters encode the first nine bytes exactly, short enough not to be broken
    // by line wrapping.
    EXPECT_TRUE(imagePart.contains(gif.toBase64().left(12)));
    EXPECT_TRUE(mime.mid(attachment).contains("attachment"));
    EXPECT_TRUE(mime.mid(attachment).contains("terms.pdf"));
    EXPECT_TRUE(mime.contains("cid:" + cid.toUtf8()));

    EXPECT_EQ(header(mime, "From"), "Postvane Team <news@example.com>");
    EXPECT_EQ(header(mime, "To"), "anna@example.org");
    EXPECT_EQ(header(mime, "Cc"), "carl@example.org");
    EXPECT_EQ(header(mime, "Reply-To"), "reply@example.com");
    EXPECT_EQ(header(mime, "MIME-Version"), "1.0");
    // The expected list is To followed by Cc.
    EXPECT_EQ(email.recipients(), (QStringList{"anna@example.org", "carl@example.org"}));
}

TEST_F(MessageTest, textOnlyBodyKeepsRelatedPicturesAndSkipsUnreadableFiles)
{
    Email email = basicEmail();
    const QString cid = email.addRelatedFile(writeFile("a.png", "\x89PNG\r\n\x1a\n"));
    // A missing file gives an empty id and an error text that names it.
    EXPECT_TRUE(email.addRelatedFile(dir.filePath("missing.gif")).isEmpty());
    EXPECT_TRUE(email.lastErrorText().contains("missing.gif"));
    // A picture file over the bound is refused by its size, before a byte of it is read.
    const QString huge = writeFile("huge.png", "\x89PNG\r\n\x1a\n");
    // The size is computed in qint64 because 2*1024*1024*1024 is 2147483648, one past the largest
    // 32-bit int.
    ASSERT_TRUE(QFile::resize(huge, qint64(2) * 1024 * 1024 * 1024));
    EXPECT_TRUE(email.addRelatedFile(huge).isEmpty());
    EXPECT_TRUE(email.lastErrorText().contains("huge.png is larger than 32 MiB"))
        << email.lastErrorText().toStdString();
    // An empty path is refused the same way as a missing file.
    EXPECT_FALSE(email.addFileAttachment(QString()));
    EXPECT_FALSE(email.addFileAttachment(dir.filePath("missing.pdf")));
    email.setTextBody(QStringLiteral("Only text"), QStringLiteral("text/plain"));

    const QByteArray mime = email.toMime().value();
    // With no HTML and no attachments, related becomes the top-level type and holds the plain text
    // and the picture, with no mixed wrapper.
    EXPECT_TRUE(header(mime, "Content-Type").startsWith("multipart/related"));
    EXPECT_GT(positionOf(mime, "text/plain"), 0);
    EXPECT_LT(positionOf(mime, "text/html"), 0);
    EXPECT_LT(mime.indexOf("multipart/mixed"), 0);
    EXPECT_TRUE(mime.contains("<" + cid.toUtf8() + ">"));
}

TEST_F(MessageTest, usesTheCampaignCharsetForBodiesAndEncodedHeaders)
{
    Email email = basicEmail();
    email.setCharset(QStringLiteral("ISO-8859-1"));
    email.setFromName(QStringLiteral("Jürgen "));
    email.setSubject(QStringLiteral("Grüße aus Köln"));
    email.setTextBody(QStringLiteral("Viele Grüße an alle Leserinnen und Leser unseres Newsletters"));
    const QByteArray mime = email.toMime().value();

    EXPECT_TRUE(header(mime, "Content-Type").contains("charset=iso-8859-1")) << mime.constData();
    // Quoted-printable encodes the Latin-1 bytes 0xFC and 0xDF as =FC and =DF.
    EXPECT_TRUE(mime.contains("Gr=FC=DFe")) << mime.constData();
    const QByteArray subject = header(mime, "Subject");
    EXPECT_TRUE(subject.toLower().startsWith("=?iso-8859-1?")) << subject.constData();
    EXPECT_TRUE(header(mime, "From").toLower().contains("=?iso-8859-1?"));
    // Every header byte must be 7-bit, so the non-ASCII name and subject must travel as encoded
    // words.
    for (const char c : headerBlock(mime))
        EXPECT_LT(static_cast<unsigned char>(c), 128u) << "raw 8-bit byte in the headers";

    // With 8-bit transfer allowed the body goes out as Latin-1 bytes.
    email.addHeaderField(QStringLiteral("content-transfer-encoding"), QStringLiteral("8bit"));
    const QByteArray eight = email.toMime().value();
    EXPECT_TRUE(eight.contains("Content-Transfer-Encoding: 8bit"));
    // The literal is split so that the e is not read as a third hex digit of the \xdf escape.
    EXPECT_TRUE(eight.contains(QByteArray("Gr\xfc\xdf"
                                          "e")));

    // A body the charset cannot hold goes out in UTF-8 rather than losing characters.
    email.setTextBody(QStringLiteral("Preis: 5 €"));
    const QByteArray euro = email.toMime().value();
    EXPECT_TRUE(euro.contains("charset=utf-8"));
    // These three bytes are the UTF-8 encoding of the euro sign, which Latin-1 cannot hold.
    EXPECT_TRUE(euro.contains("\xe2\x82\xac"));
}

TEST_F(MessageTest, usesCrLfOnlyAndCarriesDateAndUniqueMessageId)
{
    Email email = basicEmail();
    // The bodies mix LF, CR and CRLF line ends, and the attachment has both, so every path must
    // normalise to CRLF.
    email.setHtmlBody(QStringLiteral("<p>one</p>\n<p>two</p>\r<p>three</p>\r\n"));
    email.addPlainTextAlternativeBody(QStringLiteral("one\ntwo\rthree\r\n.\r\nfour"));
    email.addFileAttachment(writeFile("notes.txt", "a\nb\r\n"));
    const QByteArray first = email.toMime().value();
    const QByteArray second = email.toMime().value();

    // Each LF must follow a CR and each CR must precede an LF.
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (first.at(i) == '\n') {
            ASSERT_TRUE(i > 0 && first.at(i - 1) == '\r') << "bare LF at " << i;
        }
        if (first.at(i) == '\r') {
            ASSERT_TRUE(i + 1 < first.size() && first.at(i + 1) == '\n') << "bare CR at " << i;
        }
    }
    EXPECT_TRUE(first.endsWith("\r\n"));

    const QRegularExpression date(R"(^\w{3}, \d{1,2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$)");
    EXPECT_TRUE(date.match(QString::fromLatin1(header(first, "Date"))).hasMatch()) << header(first, "Date").constData();
    const QByteArray id = header(first, "Message-Id");
    // The id is expected to take its domain from the sender address, and a second build must get a
    // new one.
    EXPECT_TRUE(id.startsWith('<') && id.endsWith("@example.com>")) << id.constData();
    EXPECT_NE(id, header(second, "Message-Id"));
}

TEST_F(MessageTest, headerValuesLoseCrAndLf)
{
    struct Case
    {
        const char* name;
        // Captureless lambdas convert to plain function pointers, which lets the case table be
        // constexpr.
        void (*set)(Email&, const QString&);
    };
    static constexpr Case cases[] = {
        {"subject", [](Email& e, const QString& v) { e.setSubject(v); }},
        {"from name", [](Email& e, const QString& v) { e.setFromName(v); }},
        {"reply-to", [](Email& e, const QString& v) { e.setReplyTo("r@example.com" + v); }},
        {"to", [](Email& e, const QString& v) { e.addMultipleTo("x@example.org" + v); }},
        {"extra header", [](Email& e, const QString& v) { e.addHeaderField("X-Campaign", v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Email email = basicEmail();
        // The value breaks lines with CRLF, bare LF and bare CR so each kind of line end is tried.
        c.set(email, QStringLiteral("Hi\r\nBcc: victim@example.net\nX-Evil: 1\r"));
        const QByteArray block = headerBlock(email.toMime().value());
        EXPECT_FALSE(block.contains("\r\nBcc:")) << block.constData();
        EXPECT_FALSE(block.contains("\r\nX-Evil:")) << block.constData();
        EXPECT_FALSE(block.contains("\r\n\r\n")) << block.constData();
    }
    Email email = basicEmail();
    email.setSubject(QStringLiteral("a\r\nb"));
    // The setter itself drops CR and LF, so the stored subject joins the two halves.
    EXPECT_EQ(email.subject(), QStringLiteral("ab"));
    EXPECT_FALSE(email.addHeaderField(QStringLiteral("Bad Name"), QStringLiteral("v")));
    // Structural headers such as Content-Type cannot be overridden through addHeaderField, and a
    // name with a space is refused too.
    EXPECT_FALSE(email.addHeaderField(QStringLiteral("Content-Type"), QStringLiteral("text/evil")));
}

} // namespace
