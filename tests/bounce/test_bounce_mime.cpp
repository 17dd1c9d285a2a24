/*
 * Tests the MIME reader: Part::parse on nested, truncated, bare line feed and malformed messages,
 * header lookup, and the helpers that decode transfer encodings, mailboxes and encoded words. crlf
 * lets the fixtures be written with plain newlines. nested is a multipart/mixed message with a
 * preamble and an epilogue, holding a multipart/alternative part with text and HTML and a
 * delivery-status part.
 */
#include "bounce/MimeReader.h"

#include <gtest/gtest.h>
#include <string>

using bounce::mime::Part;

namespace {

std::string crlf(std::string text)
{
    std::string out;
    for (const char c : text) {
        // Each '\n' becomes "\r\n"; a '\r' already present is kept, so "\r\n" in the input would
        // turn into "\r\r\n".
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// The outer boundary is quoted and the inner one is not; the preamble and epilogue must not become
// parts.
const std::string nested = crlf("From: a@example.org\n"
                                "Subject: Nested\n"
                                "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                                "\n"
                                "preamble\n"
                                "--outer\n"
                                "Content-Type: multipart/alternative; boundary=inner\n"
                                "\n"
                                "--inner\n"
                                "Content-Type: text/plain\n"
                                "\n"
                                "plain text\n"
                                "--inner\n"
                                "Content-Type: text/html\n"
                                "\n"
                                "<p>html</p>\n"
                                "--inner--\n"
                                "--outer\n"
                                "Content-Type: message/delivery-status\n"
                                "\n"
                                "Action: failed\n"
                                "--outer--\n"
                                "epilogue\n");

} // namespace

TEST(MimeReader, readsNestedMultiparts)
{
    const Part message = Part::parse(nested);
    ASSERT_EQ(message.parts().size(), 2u);
    // A multipart's body is empty, and the line break before a delimiter is not part of the body
    // before it, so the text reads "plain text".
    EXPECT_TRUE(message.body().empty());
    const Part& alternative = message.parts()[0];
    EXPECT_EQ(alternative.contentType(), "multipart/alternative");
    ASSERT_EQ(alternative.parts().size(), 2u);
    EXPECT_EQ(alternative.parts()[0].body(), "plain text");
    EXPECT_EQ(alternative.parts()[1].body(), "<p>html</p>");
    EXPECT_EQ(message.plainTextBody(), "plain text");
    EXPECT_EQ(message.firstTextLeaf(), "plain text");
    // Content types are looked up regardless of letter case.
    const Part* status = message.findContentType("MESSAGE/Delivery-Status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->body(), "Action: failed");
}

TEST(MimeReader, keepsWhatATruncatedMessageHolds)
{
    // Cut inside the second part, inside a boundary line, and right after a delimiter.
    const std::size_t cuts[] = {nested.find("Action: fa") + 9,
                                nested.find("--inner--") + 4,
                                nested.find("--outer\r\nContent-Type: message") + 7};
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const Part message = Part::parse(std::string_view(nested).substr(0, cut));
        ASSERT_FALSE(message.parts().empty());
        EXPECT_EQ(message.plainTextBody(), "plain text");
    }
    const Part cutInStatus = Part::parse(std::string_view(nested).substr(0, nested.find("Action: fa") + 9));
    ASSERT_EQ(cutInStatus.parts().size(), 2u);
    // A part cut off mid-body keeps what was read, here "Action: f".
    EXPECT_EQ(cutInStatus.parts()[1].body(), "Action: f");
}

TEST(MimeReader, readsBareLineFeeds)
{
    std::string lf = nested;
    // Every '\r' removed, so every line ends in a bare line feed.
    std::erase(lf, '\r');
    const Part message = Part::parse(lf);
    ASSERT_EQ(message.parts().size(), 2u);
    EXPECT_EQ(message.header("subject"), "Nested");
    EXPECT_EQ(message.plainTextBody(), "plain text");
}

TEST(MimeReader, readsHeadersWithoutBody)
{
    const Part message = Part::parse("Subject: only headers\r\nX-Two: a\r\n\tb");
    EXPECT_EQ(message.header("SUBJECT"), "only headers");
    // The folded line "\r\n\tb" loses its line break but keeps the tab. With no blank line there
    // is no body, and the content type defaults to text/plain.
    EXPECT_EQ(message.header("x-two"), "a\tb");
    EXPECT_TRUE(message.body().empty());
    EXPECT_EQ(message.contentType(), "text/plain");
}

TEST(MimeReader, startsTheBodyAtTheFirstLineThatIsNoField)
{
    // A blank before the colon still makes a field; the first line that is not a field ends the
    // headers, so it and X-B both become body.
    const Part message = Part::parse("Subject : spaced\r\nX-A: 1\r\nnot a field\r\nX-B: 2\r\n");
    EXPECT_EQ(message.header("subject"), "spaced");
    EXPECT_EQ(message.header("X-A"), "1");
    EXPECT_EQ(message.header("X-B"), "");
    EXPECT_EQ(message.body(), "not a field\r\nX-B: 2\r\n");
    // When the very first line is not a field, there are no headers at all.
    EXPECT_TRUE(Part::parse("no header here\r\n\r\nbody").headers().empty());
}

TEST(MimeReader, keepsRawHeaderValuesAndFirstField)
{
    const Part message =
        Part::parse("Subject: =?iso-8859-1?Q?Caf=E9?=  \r\nReceived: one\r\nReceived: two\r\n\r\nline1\r\nline2\r\n");
    // Encoded words are kept raw with trailing blanks trimmed, and of two fields with the same
    // name the first one wins.
    EXPECT_EQ(message.header("Subject"), "=?iso-8859-1?Q?Caf=E9?=");
    EXPECT_EQ(message.header("received"), "one");
    EXPECT_EQ(message.body(), "line1\r\nline2\r\n");
    EXPECT_EQ(message.header("Missing"), "");
}

TEST(MimeReader, treatsAMultipartWithoutPartsAsALeaf)
{
    // No boundary parameter, a boundary that never appears, and an unterminated quote: each leaves
    // the message a leaf whose body is also its first text leaf.
    const char* cases[] = {
        "Content-Type: multipart/mixed\r\n\r\nno boundary at all\r\n",
        "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\nthe delimiter never comes\r\n",
        "Content-Type: multipart/mixed; boundary=\"\r\n\r\nbroken parameter\r\n",
    };
    for (const char* raw : cases) {
        SCOPED_TRACE(raw);
        const Part message = Part::parse(raw);
        EXPECT_TRUE(message.parts().empty());
        EXPECT_FALSE(message.body().empty());
        EXPECT_EQ(message.firstTextLeaf(), message.body());
    }
}

TEST(MimeReader, decodesDamagedTransferEncodings)
{
    EXPECT_EQ(bounce::mime::decodeBase64("SGVsbG8gd29ybGQ="), "Hello world");
    // Line breaks and characters outside the alphabet are skipped: removing "*!" leaves
    // "bG8gd29y", which gives "lo wor".
    EXPECT_EQ(bounce::mime::decodeBase64("SGVs\r\nbG8*!gd29y"), "Hello wor");
    EXPECT_EQ(bounce::mime::decodeBase64("SGVsbG8"), "Hello");
    // An incomplete last group gives the bytes it holds, and decoding continues after padding.
    EXPECT_EQ(bounce::mime::decodeBase64("QQ==QQ=="), "AA");
    // "=3D" gives '=', a soft line break vanishes, and a malformed escape such as "=ZZ" or a
    // trailing '=' stays as written.
    EXPECT_EQ(bounce::mime::decodeQuotedPrintable("a=3Db=\r\nc=ZZd="), "a=bc=ZZd=");
    // A soft line break ending in a bare line feed is removed too; the incomplete "=4" stays.
    EXPECT_EQ(bounce::mime::decodeQuotedPrintable("caf=E9 =\nend=4"), "caf\xE9 end=4");

    // The encoding name is matched in any letter case, and the damaged tail "AA$$" does not spoil
    // the valid bytes before it.
    const Part message = Part::parse("Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n\r\n"
                                     "VW5rbm93biB1c2VyOiBhQGV4YW1wbGUub3Jn\r\nAA$$");
    EXPECT_EQ(message.body().substr(0, 27), "Unknown user: a@example.org");
}

TEST(MimeReader, followsFirstTextLeafRules)
{
    const Part skipsAttachment =
        Part::parse(crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                         "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\nfile\n"
                         "--b\nContent-Type: text/plain\n\nshown\n--b--\n"));
    // A text part marked as an attachment is skipped, and a message with only non-text parts has
    // no first text leaf.
    EXPECT_EQ(skipsAttachment.firstTextLeaf(), "shown");
    EXPECT_EQ(skipsAttachment.parts()[0].isAttachment(), true);

    const Part binary = Part::parse(crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                                         "--b\nContent-Type: application/pdf\n\n%PDF\n--b--\n"));
    EXPECT_EQ(binary.firstTextLeaf(), "");
}

TEST(MimeReader, survivesDeepNesting)
{
    std::string raw;
    // 2000 multiparts nested one inside the next, none closed; parsing and both lookups must
    // finish without failing.
    for (int i = 0; i < 2000; ++i)
        raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
               "\r\n";
    raw += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    const Part message = Part::parse(raw);
    EXPECT_FALSE(message.parts().empty());
    (void)message.firstTextLeaf();
    EXPECT_EQ(message.findContentType("text/html"), nullptr);
}

TEST(MimeReader, parsesMailboxes)
{
    struct Case
    {
        const char* value;
        const char* address;
        const char* name;
    };
    // Quoted name, a list of which the first is taken, bare address, a comment used as the name, a
    // quoted name holding <, > and a comma, bare brackets, an unclosed bracket, and empty input.
    constexpr Case cases[] = {
        {"\"Ann Lee\" <ann@example.org>", "ann@example.org", "Ann Lee"},
        {"Ann Lee <ann@example.org>, bob@example.org", "ann@example.org", "Ann Lee"},
        {"ann@example.org", "ann@example.org", ""},
        {"MAILER-DAEMON@example.org (Mail Delivery System)", "MAILER-DAEMON@example.org", "Mail Delivery System"},
        {"\"a <b>, c\" <real@example.org>", "real@example.org", "a <b>, c"},
        {"<only@example.org>", "only@example.org", ""},
        {"Broken <open@example.org", "open@example.org", "Broken"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const bounce::mime::Mailbox mailbox = bounce::mime::parseMailbox(c.value);
        EXPECT_EQ(mailbox.address, c.address);
        EXPECT_EQ(mailbox.name, c.name);
    }
}

TEST(MimeReader, decodesEncodedWordsToBytes)
{
    // Encoded words decode to the raw bytes of their charset: é stays the single byte 0xE9. Two
    // encoded words with only a blank between them join without it, and a malformed word stays as
    // written.
    EXPECT_EQ(bounce::mime::decodeEncodedWords("=?iso-8859-1?Q?Auto_R=E9ponse?="), "Auto R\xE9ponse");
    EXPECT_EQ(bounce::mime::decodeEncodedWords("=?utf-8?B?QXV0bw==?= =?utf-8?B?bWF0ZWQ=?= x"), "Automated x");
    EXPECT_EQ(bounce::mime::decodeEncodedWords("plain =?broken"), "plain =?broken");
}
