// toMime() writes most messages into a byte layout made once per shape; these tests hold it to the
// bytes GMime builds for the same message (toMimeWithGMime()), boundaries, Date and Message-Id aside.
#include "FileFolderTest.h"
#include "fixtures/MimeNormal.h"
#include "platform/html/MetaCharset.h"
#include "platform/mail/Email.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using mail::Email;

namespace {

// Returns the value of the first boundary="..." parameter, or an empty array when there is none,
// as in a single-part message. 10 is the length of boundary=", so the value starts right after the
// opening quote and runs to the next quote.
QByteArray firstBoundary(const QByteArray& mime)
{
    const qsizetype at = mime.indexOf("boundary=\"");
    return at < 0 ? QByteArray() : mime.mid(at + 10, mime.indexOf('"', at + 10) - at - 10);
}

// Gives each test its own temporary folder through writeFile(), so the picture and attachment
// paths stay valid for the whole test.
class LayoutTest : public FileFolderTest
{
};

// One row of the table. Its setter runs on a message that already carries the common headers, and
// its name labels any failure through SCOPED_TRACE.
struct Shape
{
    const char* name;
    std::function<void(Email&)> set;
    // Checked only when the first output has a boundary at all. Rows marked false are still held
    // to GMime's bytes on both calls, but they may get new boundaries on each call.
    bool fromLayout; // the layout writes it (same boundaries twice); otherwise GMime may
};

// Each row builds the same base message, adds its own parts, then writes it once with GMime and
// twice with toMime(). Both toMime() outputs must match the GMime bytes once run values are fixed,
// so a layout made on the first call must still give the right bytes on the second.
TEST_F(LayoutTest, writesTheBytesGMimeBuildsForEveryShape)
{
    // A 13-byte picture header followed by 2000 filler bytes, 2013 bytes in all.
    const QByteArray gif = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + QByteArray(2000, '\x55');
    const QString logo = writeFile("logo.gif", gif);
    // An 8-byte header plus 300 bytes of 0x07, 308 bytes of binary content for the second related
    // picture.
    const QString photo = writeFile("photo.png", "\x89PNG\r\n\x1a\n" + QByteArray(300, '\x07'));
    // 9 + 500 = 509 bytes, most of them above 0x7F, for the small attachment.
    const QString pdf = writeFile("terms.pdf", "%PDF-1.4\n" + QByteArray(500, '\xa0'));
    // Mixes a bare LF with a CR LF, so the text attachment row sees both line ends.
    const QString notes = writeFile("notes.txt", "line one\nline two\r\n");
    // 9 + 1200 × 1024 = 1,228,809 bytes. The one row that attaches it is named too big to keep
    // laid out and is not required to repeat its boundaries.
    const QString bigPdf = writeFile("big.pdf", "%PDF-1.4\n" + QByteArray(1200 * 1024, '\x93'));
    // 1200 characters on one line, past the 998-character limit RFC 5322 sets, for the long-lines
    // row.
    const QString longLine(1200, QLatin1Char('x'));
    // Its img refers to the content id the first picture gets in pictures. It also mixes CR LF
    // line ends with digits, commas and a mailto link that carries a query.
    const QString html = QStringLiteral("<html><body>\r\n<img src=\"cid:part1.0123456789abcdef@postvane\">\r\n"
                                        "<p>Dear Anna Berg,</p>\r\n<p>Your number: 1,234.50</p>\r\n"
                                        "<a href=\"mailto:news@example.com?subject=Unsubscribe-000042QUJD\">"
                                        "unsubscribe</a>\r\n</body></html>\r\n");
    // Holds a line that is a lone dot and ends in "bye" without a line end, two cases both writers
    // must agree on.
    const QString plain = QStringLiteral("Dear Anna Berg,\r\nyour number: 1,234.50\r\n\r\n.\r\nbye");
    // Captures the two paths by value, so the rows that call it can be stored in std::function.
    // The first content id matches the cid in html.
    const auto pictures = [=](Email& e) {
        e.addRelatedFile(logo, QStringLiteral("part1.0123456789abcdef@postvane"));
        e.addRelatedFile(photo, QStringLiteral("part2.fedcba9876543210@postvane"));
    };

    // Rows marked false include several named recipients, long lines, a line starting with From, a
    // NUL, and text that a 7bit header or the charset cannot hold.
    const std::vector<Shape> shapes = {
        {"plain only", [=](Email& e) { e.setTextBody(plain); }, true},
        {"plain only, no line end at all", [](Email& e) { e.setTextBody(QStringLiteral("one line")); }, true},
        {"html and plain alternative",
         [=](Email& e) {
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"html only",
         [=](Email& e) {
             e.setHtmlBody(html);
             // An empty plain alternative. The row still expects GMime's bytes and boundaries
             // repeated from the layout.
             e.addPlainTextAlternativeBody(QString());
         },
         true},
        {"inline related pictures",
         [=](Email& e) {
             pictures(e);
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"pictures and attachments",
         [=](Email& e) {
             pictures(e);
             e.addFileAttachment(pdf);
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"attachment too big to keep laid out",
         [=](Email& e) {
             // The only row with the 1.2 MB attachment; it expects no repeated boundary.
             e.addFileAttachment(bigPdf);
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         false},
        {"text attachment to a plain message",
         [=](Email& e) {
             e.addFileAttachment(notes);
             e.setTextBody(plain);
         },
         true},
        {"text body of its own type with a picture",
         [=](Email& e) {
             e.addRelatedFile(logo, QStringLiteral("logo.1@example.com"));
             // A text body given its own media type instead of text/plain, next to a related
             // picture with its own content id.
             e.setTextBody(QStringLiteral("<p>enriched</p>"), QStringLiteral("text/enriched"));
         },
         true},
        {"copy recipient",
         [=](Email& e) {
             e.addMultipleCc(QStringLiteral("carl@example.org"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"latin-1 text in 8 bits",
         [=](Email& e) {
             // Every character here exists in ISO-8859-1, the charset the loop sets before the row
             // runs.
             e.setHtmlBody(QStringLiteral("<p>Grüße aus Köln, Ærø</p>\r\n"));
             e.addPlainTextAlternativeBody(QStringLiteral("Grüße aus Köln\r\n"));
         },
         true},
        {"utf-8 campaign",
         [=](Email& e) {
             // Called after the loop has set ISO-8859-1, so this row tests what the later charset
             // gives for Cyrillic, the euro sign and a dash.
             e.setCharset(QStringLiteral("UTF-8"));
             e.setHtmlBody(QStringLiteral("<p>Привет, €5 — Grüße</p>"));
             e.addPlainTextAlternativeBody(QStringLiteral("Привет, €5"));
         },
         true},
        {"windows-1252 campaign",
         [=](Email& e) {
             e.setCharset(QStringLiteral("windows-1252"));
             // The euro sign, en dash and curly quotes exist in windows-1252 but not in
             // ISO-8859-1.
             e.setTextBody(QStringLiteral("Price: €5 – “quoted”\r\nnext"));
         },
         true},
        {"mixed line ends",
         [](Email& e) {
             // LF, lone CR and CR LF in one body, plus a trailing run of empty lines, so both
             // writers must agree on each kind of line end.
             e.setHtmlBody(QStringLiteral("<p>one</p>\n<p>two</p>\r<p>three</p>\r\n\r\n\n"));
             e.addPlainTextAlternativeBody(QStringLiteral("one\ntwo\rthree\r\n.\r\n\rfour\n"));
         },
         true},
        {"merged subject, names and extra headers",
         [=](Email& e) {
             e.setSubject(QStringLiteral("Hello Anna, your offer #42 (50% off!) [today]"));
             // A sender name with a trailing blank and non-ASCII letters, next to a reply-to
             // address and a custom header whose value is not ASCII.
             e.setFromName(QStringLiteral("Jürgen Müller "));
             e.setReplyTo(QStringLiteral("reply@example.com"));
             e.addHeaderField(QStringLiteral("X-Campaign"), QStringLiteral("Grüße 000042"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"non-ASCII subject",
         [=](Email& e) {
             e.setSubject(QStringLiteral("Grüße, Anna"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"long non-ASCII subject",
         [=](Email& e) {
             e.setSubject(QStringLiteral("Grüße aus Köln an Anna Berg, mit unserem Angebot für Dezember: "
                                         "50 % auf alles, Ærø und Ångström inklusive – nur heute"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"subject the charset cannot hold",
         [=](Email& e) {
             // The Cyrillic letters and the euro sign are outside ISO-8859-1, so the subject
             // cannot be written in the message's charset.
             e.setSubject(QStringLiteral("Привет, Anna – 5 €"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"long subject",
         [=](Email& e) {
             e.setSubject(QStringLiteral("A subject long enough that GMime folds it onto a second line of its own, "
                                         "and more"));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"subject that looks encoded",
         [=](Email& e) {
             // Text shaped like an RFC 2047 encoded word, with doubled and trailing blanks, which
             // both writers must handle alike.
             e.setSubject(QStringLiteral("=?utf-8?q?x?=  two  blanks "));
             e.setHtmlBody(html);
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"named and several recipients",
         [=](Email& e) {
             e.addMultipleTo(QStringLiteral("Bert Berg <bert@example.org>; \"Carl\" <carl@example.org>"));
             e.setTextBody(plain);
         },
         false},
        {"long lines", [=](Email& e) { e.setTextBody(longLine + QStringLiteral("\r\nshort")); }, false},
        {"line of 998 characters",
         [=](Email& e) {
             // 998 characters is the longest line RFC 5322 allows and 999 is one past it, so the
             // html and plain parts fall on either side of the limit.
             e.setHtmlBody(QString(998, QLatin1Char('y')));
             e.addPlainTextAlternativeBody(QString(999, QLatin1Char('z')));
         },
         false},
        {"line starting with From", [](Email& e) { e.setTextBody(QStringLiteral("Hi\r\nFrom here on\r\n")); }, false},
        {"text the charset cannot hold",
         [](Email& e) {
             e.setHtmlBody(QStringLiteral("<p>5 €</p>"));
             e.addPlainTextAlternativeBody(QStringLiteral("5 €"));
         },
         true},
        {"html the charset cannot hold, plain it can",
         [=](Email& e) {
             pictures(e);
             // The meta tag names iso-8859-1, but the curly quotes are outside that charset; the
             // plain alternative fits it.
             e.setHtmlBody(QStringLiteral("<meta charset=iso-8859-1><p>\u201cNews\u201d</p>\r\n"));
             e.addPlainTextAlternativeBody(plain);
         },
         true},
        {"declarations found once, the page in UTF-8",
         [](Email& e) {
             e.setHtmlBody(html::withCharsetMarks(QStringLiteral("<meta http-equiv=content-type content="
                                                                 "\"text/html; charset=latin1\"><p>5 €</p>")),
                           true);
             e.addPlainTextAlternativeBody(QStringLiteral("5 euro"));
         },
         true},
        {"plain text the charset cannot hold, in 7 bits",
         [](Email& e) {
             // Adds a 7bit transfer encoding after the loop's lowercase 8bit one, together with a
             // euro sign ISO-8859-1 cannot hold.
             e.addHeaderField(QStringLiteral("Content-Transfer-Encoding"), QStringLiteral("7bit"));
             e.setTextBody(QStringLiteral("5 €"));
         },
         false},
        {"text body of its own type the charset cannot hold",
         [](Email& e) { e.setTextBody(QStringLiteral("Привет"), QStringLiteral("text/enriched")); },
         true},
        {"NUL in the body",
         [](Email& e) { e.setTextBody(QStringLiteral("a") + QChar(0) + QStringLiteral("b")); },
         false},
        {"empty bodies",
         [](Email& e) {
             e.setHtmlBody(QString());
             e.addPlainTextAlternativeBody(QString());
         },
         true},
        {"7-bit only: ASCII",
         [=](Email& e) {
             // The same 7bit header with all-ASCII text; this row is expected to come from the
             // layout.
             e.addHeaderField(QStringLiteral("Content-Transfer-Encoding"), QStringLiteral("7bit"));
             e.setTextBody(plain);
         },
         true},
        {"7-bit only: latin-1",
         [](Email& e) {
             // Latin-1 letters under a 7bit header; this row is not required to repeat its
             // boundaries.
             e.addHeaderField(QStringLiteral("Content-Transfer-Encoding"), QStringLiteral("7bit"));
             e.setTextBody(QStringLiteral("Grüße"));
         },
         false},
    };

    for (const Shape& shape : shapes) {
        // Names the row in every failure reported below it.
        SCOPED_TRACE(shape.name);
        Email email;
        email.setFromName(QStringLiteral("News "));
        email.setFromAddress(QStringLiteral("news@example.com"));
        email.setBounceAddress(QStringLiteral("bounce@example.com"));
        email.setSubject(QStringLiteral("Hello Anna"));
        email.setCharset(QStringLiteral("ISO-8859-1"));
        email.addMultipleTo(QStringLiteral("anna.berg@example.org"));
        // A lowercase header name. Several rows add a second Content-Transfer-Encoding in title
        // case, and both writers must treat the pair alike.
        email.addHeaderField(QStringLiteral("content-transfer-encoding"), QStringLiteral("8bit"));
        // Runs after the common setup, so a row's own subject, charset or sender name is set on
        // top of it.
        shape.set(email);
        const QByteArray reference = email.toMimeWithGMime().value();
        // Two calls on the same Email: the first may build the layout for this shape, and the
        // second must give the same bytes from it.
        const QByteArray first = email.toMime().value();
        const QByteArray second = email.toMime().value();
        // On a mismatch both whole messages are printed, separated by a dashed line.
        EXPECT_EQ(mimeWithFixedRunValues(first), mimeWithFixedRunValues(reference)) << first.constData() << "\n----\n"
                                                                                    << reference.constData();
        EXPECT_EQ(mimeWithFixedRunValues(second), mimeWithFixedRunValues(reference));
        // A message with no multipart boundary leaves nothing to compare, so the check is skipped
        // for it.
        if (shape.fromLayout && !firstBoundary(first).isEmpty()) {
            EXPECT_EQ(firstBoundary(first), firstBoundary(second)) << "not written from the layout";
        }
    }
}

// Writes three messages of one shape in a row, so the later two come from the layout the first one
// made. Each must still carry its own subject, recipient, content id, body number and Message-Id.
TEST_F(LayoutTest, eachMessageKeepsItsOwnValues)
{
    const QString logo = writeFile("logo.gif", QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13));
    QSet<QByteArray> ids;
    for (int i = 0; i < 3; ++i) {
        Email email;
        email.setFromAddress(QStringLiteral("news@example.com"));
        email.setSubject(QStringLiteral("Hello %1").arg(i));
        email.addMultipleTo(QStringLiteral("user%1@example.org").arg(i));
        email.addHeaderField(QStringLiteral("content-transfer-encoding"), QStringLiteral("8bit"));
        // No content id is passed, so the one returned is put into the html and then looked for in
        // the Content-Id header.
        const QString cid = email.addRelatedFile(logo);
        email.setHtmlBody(QStringLiteral("<img src=\"cid:%1\"> number %2").arg(cid).arg(i));
        email.addPlainTextAlternativeBody(QStringLiteral("number %1").arg(i));
        const QByteArray mime = email.toMime().value();
        EXPECT_EQ(mimeWithFixedRunValues(mime), mimeWithFixedRunValues(email.toMimeWithGMime().value()));
        // CR LF on both sides makes the match a whole header line, so "Hello 1" cannot match
        // inside a longer subject.
        EXPECT_TRUE(mime.contains("\r\nSubject: Hello " + QByteArray::number(i) + "\r\n"));
        EXPECT_TRUE(mime.contains("\r\nTo: user" + QByteArray::number(i) + "@example.org\r\n"));
        EXPECT_TRUE(mime.contains("Content-Id: <" + cid.toLatin1() + ">"));
        // at points at the CR LF before the header. Searching from at + 2 skips that pair, so the
        // slice is the CR LF plus the full Message-Id line.
        const qsizetype at = mime.indexOf("\r\nMessage-Id: ");
        ids.insert(mime.mid(at, mime.indexOf("\r\n", at + 2) - at));
    }
    // The set keeps one entry per distinct value, so three entries means no id was reused.
    EXPECT_EQ(ids.size(), 3) << "every message has its own Message-Id";
}

} // namespace
