/*
 * Checks how picture references in campaign HTML become embedded message parts. Picture and
 * non-picture files are written under the data folder's www directory. Each case then goes through
 * the same chain: ExtractEmbeddedImages finds the references, embeddablePictures keeps the files
 * that can be embedded, markPicturePlaces marks their places, and buildMessage turns those places
 * into content IDs. The sent HTML is compared with every content ID replaced by "cid:#", since the
 * real IDs cannot be known beforehand, and the related parts are counted. Reasons for files left
 * out collect across all cases and are checked once at the end.
 */
#include "SenderFixture.h"
#include "platform/mail/PictureType.h"
#include "sender/MessageStep.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sender;

namespace {

// The explicit length of 16 keeps the embedded zero bytes; built from the literal alone, the array
// would end at the first zero byte.
const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class PictureRewriting : public SenderData
{
protected:
    // Paths are relative to dataPath/www, and parent folders are made first, so names like
    // "images/logo.png" land where the HTML's relative references resolve.
    void putPicture(const QString& name, const QByteArray& bytes = png)
    {
        const QString path = dataPath + "/www/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// Each content ID of the HTML as "cid:#", after checking that it names a part of the message.
QString withPlaceholders(const OutgoingMail& mail)
{
    // The capture stops at a quote, apostrophe, closing parenthesis, '>' or whitespace, so one
    // pattern covers quoted and unquoted attributes and CSS url() values.
    static const QRegularExpression cid(QStringLiteral("cid:([^\"')>\\s]*)"));
    // Replacements go into a copy while matching walks the original, so a replacement never shifts
    // or hides a later match.
    QString html = mail.htmlBody;
    for (auto it = cid.globalMatch(mail.htmlBody); it.hasNext();) {
        const QString id = it.next().captured(1);
        const bool known = std::any_of(
            mail.related.begin(), mail.related.end(), [&](const RelatedFile& file) { return file.contentId == id; });
        EXPECT_TRUE(known) << "cid:" << id.toStdString() << " names no part";
        // Replaces every occurrence of this ID at once; a later match of the same ID finds nothing
        // left to replace, which changes nothing.
        html.replace(QStringLiteral("cid:") + id, QStringLiteral("cid:#"));
    }
    return html;
}

// A picture reference is rewritten only where it stands (an img's src, a background attribute,
// a CSS url()), only to a part that exists; the same text anywhere else stays, and a reference
// that names no picture file keeps its value.
TEST_F(PictureRewriting, onlyThePlacesOfRealPicturesChange)
{
    putPicture("images/logo.png");
    // Files named like the tag "tbody" and, below, the CSS selector and class "body" show that
    // only attribute places are rewritten, never other text equal to a file name.
    putPicture("tbody");
    putPicture("body");
    // The name ends in .png but the bytes are text, so the file must be rejected by its content,
    // not by its name.
    putPicture("notes.png", "just some text, not a picture\n");
    // The name holds a no-break space, which must survive inside an unquoted src value.
    putPicture(QString::fromUtf8("images/a\xc2\xa0"
                                 "b.png"));
    // The files "&b.png" and "©.png" are what the entity-written references "&amp;b.png" and
    // "&copy.png" resolve to.
    putPicture("&b.png");
    putPicture(QString::fromUtf8("\xc2\xa9.png"));
    putPicture("images/a.png");
    // "a.png" and "A.png" are two files, so they must become two parts.
    putPicture("images/A.png");
    putPicture("images/bg.jpg");
    putPicture("images/b.png");
    putPicture("images/outlook.png");
    // Starts like a picture, but is over the bound: left out unread (the file is sparse).
    putPicture("huge.png");
    // One byte over the bound: size alone rules the file out. The reason checked at the end names
    // the bound in MiB.
    ASSERT_TRUE(QFile::resize(dataPath + "/www/huge.png", mail::maxPictureFileSize + 1));
    // Each case holds the input HTML, the expected sent HTML with IDs as "cid:#", and the number
    // of related parts expected.
    const struct
    {
        const char* name;
        const char* html;
        const char* sent;
        int parts;
    } cases[] = {
        {"also CSS text, link and text",
         "<style>.x { content: \"images/logo.png\" }</style><img src=\"images/logo.png\">"
         "<a href=\"images/logo.png\">images/logo.png</a>",
         "<style>.x { content: \"images/logo.png\" }</style><img src=\"cid:#\">"
         "<a href=\"images/logo.png\">images/logo.png</a>",
         1},
        {"a tag name",
         "<table background=\"tbody\"><tbody><tr><td>tbody</td></tr></tbody></table>",
         "<table background=\"cid:#\"><tbody><tr><td>tbody</td></tr></tbody></table>",
         1},
        {"a CSS rule and a class",
         "<style>body { margin: 0 }</style><body class=\"body\" background=body>",
         "<style>body { margin: 0 }</style><body class=\"body\" background=cid:#>",
         1},
        {"a colour that is no file",
         "<body style=\"background-color:#F4F4F7\"><td background=\"#F4F4F7\" bgcolor=\"#F4F4F7\">",
         "<body style=\"background-color:#F4F4F7\"><td background=\"#F4F4F7\" bgcolor=\"#F4F4F7\">",
         0},
        {"CSS url() in a style element and a style attribute",
         "<style>@media (max-width:600px) { .h { background: url('images/logo.png') } }</style>"
         "<div style=\"background:url(images/logo.png)\">",
         "<style>@media (max-width:600px) { .h { background: url('cid:#') } }</style>"
         "<div style=\"background:url(cid:#)\">",
         1},
        {"a missing picture",
         "<img src=\"images/missing.png\"><p>images/missing.png</p>",
         "<img src=\"images/missing.png\"><p>images/missing.png</p>",
         0},
        {"a file that is no picture", "<img src=\"notes.png\">", "<img src=\"notes.png\">", 0},
        {"a picture over the size bound", "<img src=\"huge.png\">", "<img src=\"huge.png\">", 0},
        {"a style element inside another, in svg",
         "<svg><style><style>p{background:url(images/logo.png)}</style></style></svg><p>after</p>",
         "<svg><style><style>p{background:url(cid:#)}</style></style></svg><p>after</p>",
         1},
        {"letter case is the writer's",
         "<img src=\"images/logo.png\"><img src=\"Images/Logo.png\">",
         "<img src=\"cid:#\"><img src=\"Images/Logo.png\">",
         1},
        {"two pictures whose names differ in letter case",
         "<img src=\"images/a.png\"><img src=\"images/A.png\">",
         "<img src=\"cid:#\"><img src=\"cid:#\">",
         2},
        {"a no-break space inside an unquoted value",
         "<img src=images/a\xc2\xa0"
         "b.png alt=x>",
         "<img src=cid:# alt=x>",
         1},
        {"a leading &amp;", "<img src=&amp;b.png>", "<img src=cid:#>", 1},
        {"a leading &copy", "<img src=&copy.png>", "<img src=cid:#>", 1},
        // The comment's other text goes out byte for byte.
        {"a background and Outlook's VML for it",
         "<table><tr><td background=\"images/bg.jpg\" bgcolor=\"#7bceeb\"><!--[if gte mso 9]><v:rect "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" style=\"width:600px;\"><v:fill "
         "type=\"tile\" src=\"images/bg.jpg\" color=\"#7bceeb\" /><v:textbox "
         "inset=\"0,0,0,0\"><![endif]--></td></tr></table>",
         "<table><tr><td background=\"cid:#\" bgcolor=\"#7bceeb\"><!--[if gte mso 9]><v:rect "
         "xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" style=\"width:600px;\"><v:fill "
         "type=\"tile\" src=\"cid:#\" color=\"#7bceeb\" /><v:textbox inset=\"0,0,0,0\"><![endif]--></td></tr></table>",
         1},
        {"a picture for Outlook in a conditional comment",
         "<!--[if mso]><img src=\"images/outlook.png\" width=\"600\"><![endif]-->",
         "<!--[if mso]><img src=\"cid:#\" width=\"600\"><![endif]-->",
         1},
        {"a cell for Outlook in a conditional comment inside a row",
         "<table><tr><!--[if gte mso 9]><td background=\"images/b.png\"><![endif]--><td>x</td></tr></table>",
         "<table><tr><!--[if gte mso 9]><td background=\"cid:#\"><![endif]--><td>x</td></tr></table>",
         1},
        {"a missing picture in a conditional comment",
         "<!--[if mso]><img src=\"images/gone.png\" width=\"600\"><![endif]-->",
         "<!--[if mso]><img src=\"images/gone.png\" width=\"600\"><![endif]-->",
         0},
    };
    // Shared by every case, so the checks after the loop see reasons from whichever case produced
    // them.
    QStringList leftOut;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList images;
        ASSERT_TRUE(ExtractEmbeddedImages(QString::fromUtf8(c.html), images));
        MessageInput input;
        input.address = "ann@example.org";
        // The same list feeds both marking and building, so each marked place has a matching part.
        const QList<EmbeddedPicture> pictures = embeddablePictures(images, dataPath, &leftOut);
        input.htmlBody = markPicturePlaces(QString::fromUtf8(c.html), pictures);
        const OutgoingMail mail = buildMessage(input, pictures);
        // withPlaceholders also fails the test if any cid in the sent HTML names no related part.
        EXPECT_EQ(withPlaceholders(mail).toStdString(), c.sent);
        EXPECT_EQ(mail.related.size(), c.parts);
    }
    // Each picture left out is named with why.
    for (const char* missing : {"images/missing.png", "images/gone.png"})
        EXPECT_TRUE(leftOut.contains("cannot read " + dataPath + "/www/" + missing))
            << leftOut.join('\n').toStdString();
    // Rejected for its content, though the file exists and its name ends in .png.
    EXPECT_TRUE(leftOut.contains("not a picture, left out of the message: " + dataPath + "/www/notes.png"))
        << leftOut.join('\n').toStdString();
    EXPECT_TRUE(leftOut.contains("picture larger than 32 MiB, left out of the message: " + dataPath + "/www/huge.png"))
        << leftOut.join('\n').toStdString();
}

} // namespace
