/*
 * Tests the bounce classifier end to end along with its helper pieces. Each .eml fixture is parsed
 * into a mime::Part and handed to BounceCheck::ClassifyBounce. The test then compares the
 * resulting type, the address and the last rule-naming info line of the log with a table of
 * expected verdicts. Other tests drive ClsBounce::ExamineMime, the component's entry point, on cut
 * or generated messages. The remaining tests check the pattern matcher, phrase-list search, report
 * parsing, table sizes and the bigram filter on their own. BounceLog is the record the tests
 * share: they read its entries to learn which rule decided.
 */
#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/ClsBounce.h"
#include "bounce/Text.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using namespace bounce;

namespace {

// Reads in binary so CRLF line ends reach the parser untouched. A missing file yields an empty
// string, which the callers reject with ASSERT_FALSE or notice through a wrong verdict.
std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(BOUNCE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects the three outputs of one classification. type starts at -1, outside the 0..14 range the
// tests accept, but classify always overwrites it.
struct Verdict
{
    int type = -1;
    std::string address;
    BounceLog log;
};

// A fresh BounceCheck per call, so no state carries from one message to the next. The bounce data
// output is filled but dropped; only type, address and log are kept.
Verdict classify(std::string_view raw)
{
    Verdict verdict;
    const mime::Part message = mime::Part::parse(raw);
    std::string data;
    BounceCheck check;
    verdict.type = check.ClassifyBounce(message, verdict.address, data, verdict.log);
    return verdict;
}

// One expected outcome per fixture. tag is compared with decisionTag, so an empty tag means that
// no info line named a rule.
struct FixtureCase
{
    const char* file;
    int type;
    const char* address;
    const char* tag; // info line of the deciding rule, empty for none
};

// A tag reads "Bounce type <type>.<rule>", and the number before the dot always equals the type
// column. Some tags carry a colon instead ("Bounce type: 6.481"), and decisionTag accepts both
// forms. An address without an at-sign, such as "carla", shows that a bare name is kept as found.
constexpr FixtureCase fixtureCases[] = {
    // Delivery reports.
    {"dsn_failed.eml", 1, "alice@example.org", "Bounce type 1.10"},
    {"dsn_failed_lf.eml", 1, "alice@example.org", "Bounce type 1.10"},
    {"dsn_delayed.eml", 7, "bert@example.org", "Bounce type 7.6a"},
    {"dsn_blank_first_line.eml", 7, "pia@example.org", "Bounce type 7.6a"},
    {"mbox_from_line.eml", 1, "alice@example.org", "Bounce type 1.10"},
    // Reports in which no recipient failed tell of mail that arrived.
    {"dsn_delivered.eml", 14, "ivy@example.org", "Bounce type 14.4b"},
    {"dsn_relayed_expanded.eml", 14, "jay@example.org", "Bounce type 14.4b"},
    {"dsn_status_success.eml", 14, "kai@example.org", "Bounce type 14.4b"},
    {"dsn_failed_after_delivered.eml", 1, "lou@example.org", "Bounce type 1.10"},
    // A report on several recipients names the failed one; an Action of its own with a 2.x.x Status is success.
    {"dsn_delivered_then_failed.eml", 1, "otto@example.org", "Bounce type 1.10"},
    {"dsn_verified_deliverable.eml", 14, "pia.verified@example.org", "Bounce type 14.4b"},
    {"dsn_quota.eml", 2, "bob@example.org", "Bounce type 2.111"},
    {"dsn_long.eml", 1, "long.reader@example.org", "Bounce type 1.10"},
    {"avg_wrapped_report.eml", 1, "carla", "Bounce type 1.12"},
    {"attached_message.eml", 1, "vera@example.org", "Bounce type 1.14"},
    {"provider_daemon.eml", 1, "xena@" PV_PROVIDER_DOMAIN, "Bounce type 1.AOL"},
    // Auto-replies.
    {"autoreply_header.eml", 6, "dan@example.org", "Bounce type 6.15"},
    {"out_of_office_subject.eml", 6, "eva@example.org", "Bounce type 6.13"},
    {"out_of_office_body.eml", 6, "felix@example.org", "Bounce type: 6.481"},
    {"suspected_autoreply_from.eml", 6, "uma@example.org", "Bounce type: 6.482"},
    {"suspected_donotreply.eml", 6, "doNotReply@shop.example.net", "Bounce type 6.17"},
    // Challenge-response.
    {"challenge_service.eml", 12, "gina@example.org", "Bounce type 12.6"},
    {"challenge_confirm.eml", 12, "harry@example.org", "Bounce type 12.11"},
    {"challenge_phrase.eml", 12, "", "Bounce type 12.5"},
    {"choicemail.eml", 12, "yuri@example.org", "Bounce type 12.2"},
    // Virus notices.
    {"virus_notice.eml", 10, "", "Bounce type 10.1"},
    {"virus_gfi.eml", 10, "gfi@example.net", "Bounce type 10.2"},
    // Transient warnings.
    {"transient_warning.eml", 7, "jon@example.org", "Bounce type 7.2"},
    // Body markers.
    {"marker_recipients_failed.eml", 1, "kim@example.org", "Bounce type 1.10"},
    {"marker_quoted_name.eml", 1, "lena@example.org", "Bounce type 1.10"},
    {"marker_at_dot.eml", 1, "max@example.org", "Bounce type 1.10"},
    {"marker_quota.eml", 2, "nora@example.org", "Bounce type 2.1"},
    {"marker_blocked.eml", 5, "olaf@example.org", "Bounce type 5.3"},
    {"marker_no_at.eml", 1, "paula@example.org", "Bounce type 1.10"},
    {"no_such_user.eml", 1, "walt@example.org", "Bounce type 1.11"},
    // Subject patterns.
    {"subject_user_unknown.eml", 1, "quinn@example.org", "Bounce type 1.1"},
    {"subject_user_unknown_no_angle.eml", 1, "rita@example.org", "Bounce type 1.10"},
    {"subject_unable_to_deliver.eml", 1, "sam@example.org", "Bounce type 1.3"},
    {"subject_unable_no_at.eml", 1, "", "Bounce type 1.3"},
    {"unsubscribe_subject.eml", 9, "tina@example.org", "Bounce type 9.1"},
    {"suspected_plain.eml", 11, "", "Bounce type 11.1"},
    // No bounce.
    {"plain_message.eml", 0, "", ""},
};

// The last info line that names a deciding rule.
std::string decisionTag(const BounceLog& log)
{
    // tag is overwritten on each match, so when several rules log a line, the last one wins.
    std::string tag;
    for (const BounceLog::Entry& entry : log.entries()) {
        if (entry.kind != BounceLog::Kind::Info)
            continue;
        // The second form needs a digit at index 12, right after "Bounce type ", so info lines
        // that go on with words are skipped. For example, "Bounce type 1.10" has '1' at index 12.
        // The size check keeps that index in range.
        if (entry.text.starts_with("Bounce type: ") ||
            (entry.text.starts_with("Bounce type ") && entry.text.size() > 12 && std::isdigit(entry.text[12])))
            tag = entry.text;
    }
    return tag;
}

} // namespace

// SCOPED_TRACE adds the file name to every failure message. ASSERT_FALSE stops the whole test on a
// fixture that could not be read, since every later check would fail anyway.
TEST(BounceRules, classifiesEachFixture)
{
    for (const FixtureCase& c : fixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string raw = readFixture(c.file);
        ASSERT_FALSE(raw.empty());
        const Verdict verdict = classify(raw);
        EXPECT_EQ(verdict.type, c.type);
        EXPECT_EQ(verdict.address, c.address);
        EXPECT_EQ(decisionTag(verdict.log), c.tag);
    }
}

// The response-mailbox reader passes on only the first 3000 bytes plus a CRLF. Type and address
// must come out the same for that cut text, while the deciding rule is not compared here.
TEST(BounceRules, classifiesTheFirst3000BytesAsTheReaderHandsThemOver)
{
    for (const FixtureCase& c : fixtureCases) {
        SCOPED_TRACE(c.file);
        // substr clamps to the length of a shorter fixture, so such a fixture differs from the
        // first test only by the added CRLF.
        std::string raw = readFixture(c.file).substr(0, 3000) + "\r\n";
        const Verdict verdict = classify(raw);
        EXPECT_EQ(verdict.type, c.type);
        EXPECT_EQ(verdict.address, c.address);
    }
}

// entryCount counts the entries before the closing empty one. Pinned counts catch entries that
// were added, dropped or merged.
TEST(BounceRules, tablesHoldEveryEntry)
{
    EXPECT_EQ(entryCount(fromPatterns), 12u);
    EXPECT_EQ(entryCount(subjectPatterns), 313u);
    EXPECT_EQ(entryCount(bodyAddressRules), 250u);
    EXPECT_EQ(entryCount(generalBouncePhrases), 3u);
    EXPECT_EQ(entryCount(autoReplyBodyPhrases), 32u);
    EXPECT_EQ(entryCount(autoReplySubjectPhrases), 46u);
    EXPECT_EQ(entryCount(challengePhrases), 20u);
    EXPECT_EQ(entryCount(spamRejectPhrases), 5u);
    EXPECT_EQ(entryCount(senderBlockedPhrases), 2u);
    EXPECT_EQ(entryCount(quotaPhrases), 26u);
    EXPECT_EQ(entryCount(unsubscribeSubjectPhrases), 2u);
    EXPECT_EQ(entryCount(unsubscribeBodyPhrases), 1u);
    EXPECT_EQ(entryCount(virusPhrases), 67u);
    EXPECT_EQ(entryCount(temporaryFailurePhrases), 2u);
    EXPECT_EQ(entryCount(noSuchUserPhrases), 1u);
    EXPECT_EQ(entryCount(delayPhrases), 16u);
    // Each table ends with its empty entry and nothing after it.
    EXPECT_EQ(std::size(subjectPatterns), 314u);
    EXPECT_EQ(std::size(bodyAddressRules), 251u);
    // Pinning entries at fixed indices makes any reordering or shift inside the tables visible,
    // not only a change in their size.
    EXPECT_EQ(subjectPatterns[150], "Atenci\xF3n: Virus detectado");
    EXPECT_EQ(bodyAddressRules[151], "The " PV_HOSTED_MAIL_PROGRAM_HOST " program");
    EXPECT_EQ(bodyAddressRules[138], "unknown user: \"");
}

// In matchPattern, '*' stands for any run of bytes, and a pattern without an outer '*' is anchored
// at both ends, as the "hours!" case shows. Letter case is ignored: "OUT OF OFFICE" matches "*Out
// of Office*". In "ab" against "ab*b", the head "ab" takes both bytes and leaves none for the tail
// "b"; "abb" leaves one.
TEST(BounceRules, matchesPatternsAndPrefixes)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool match;
    };
    constexpr Case cases[] = {
        {"RE: OUT OF OFFICE until May", "*Out of Office*", true},
        {"Warning: message 1x delayed 4 hours", "Warning: message * delayed * hours", true},
        {"Warning: message 1x delayed 4 hours!", "Warning: message * delayed * hours", false},
        {"mailer-daemon@example.org", "*Mailer-Daemon@*", true},
        {"ab", "ab*b", false}, // the last segment may not reuse what the head matched
        {"abb", "ab*b", true},
        {"x", "*", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(text::matchPattern(c.text, c.pattern), c.match);
    }
}

// MatchPhraseList folds letter case and clears matched on a miss, as the "stale" start value
// proves. On a hit it returns the table entry as written, not the text it met: "MAILBOX FULL"
// yields "ailbox full".
TEST(BounceRules, matchesPhraseListsInAnyCase)
{
    std::string matched = "stale";
    EXPECT_FALSE(BounceCheck::MatchPhraseList("nothing to see", quotaPhrases, matched));
    EXPECT_TRUE(matched.empty());
    EXPECT_TRUE(BounceCheck::MatchPhraseList("the MAILBOX FULL error", quotaPhrases, matched));
    EXPECT_EQ(matched, "ailbox full");
    EXPECT_TRUE(BounceCheck::MatchPhraseList("Re: unsubscribe me", unsubscribeSubjectPhrases, matched));
    EXPECT_EQ(matched, "Unsubscribe");
}

// The body phrases of CheckingForAutoReply are compared byte for byte, so only the capitalised
// text hits a table entry. Both calls write into one log, and hasInfo looks for the line anywhere
// in it.
TEST(BounceRules, testsAutoReplyBodyPhrasesWithLetterCase)
{
    const mime::Part message = mime::Part::parse("From: a@example.org\r\nSubject: Hi\r\n\r\n");
    BounceCheck check;
    BounceLog log;
    EXPECT_FALSE(check.CheckingForAutoReply(message, "this is an auto-reply to your message", log));
    EXPECT_TRUE(log.hasInfo("No auto-reply indicators found."));
    EXPECT_TRUE(check.CheckingForAutoReply(message, "THIS IS AN AUTO-REPLY TO YOUR MESSAGE", log));
    EXPECT_TRUE(log.hasInfo("Found auto-reply indicator in body."));
}

// GetReportInfo takes the recipient after the semicolon even when the address type is not rfc822,
// as "LOCAL" shows. data is the delivery-status body up to the boundary, without its last CRLF.
TEST(BounceRules, readsReportRecipientWithoutTypeName)
{
    const mime::Part message = mime::Part::parse("Content-Type: multipart/report; boundary=r\r\n\r\n"
                                                 "--r\r\nContent-Type: text/plain\r\n\r\nfailed\r\n"
                                                 "--r\r\nContent-Type: message/delivery-status\r\n\r\n"
                                                 "Reporting-MTA: dns; mx\r\n\r\nFinal-Recipient: LOCAL; someone\r\n"
                                                 "Action: failed\r\n--r--\r\n");
    BounceCheck check;
    BounceLog log;
    std::string address, data, action, disposition;
    EXPECT_TRUE(check.GetReportInfo(message, log, address, data, action, disposition));
    EXPECT_EQ(address, "someone");
    EXPECT_EQ(action, "failed");
    EXPECT_EQ(data, "Reporting-MTA: dns; mx\r\n\r\nFinal-Recipient: LOCAL; someone\r\nAction: failed");

    // A message that is not a report still returns true, and it empties all four outputs,
    // including values left over from the call above.
    const mime::Part plain = mime::Part::parse("Subject: x\r\n\r\nbody");
    EXPECT_TRUE(check.GetReportInfo(plain, log, address, data, action, disposition));
    EXPECT_TRUE(address.empty() && data.empty() && action.empty() && disposition.empty());
}

// Body markers are compared byte for byte. The capitalised marker misses, and the message falls
// through to type 11 with no address.
TEST(BounceRules, testsMarkersWithLetterCase)
{
    const std::string body = "\r\n\r\n       kim@example.org\r\n";
    const Verdict exact = classify(
        "From: m@example.net\r\nSubject: Delivery problem\r\n\r\nDelivery to the following recipients failed." + body);
    EXPECT_EQ(exact.type, 1);
    EXPECT_TRUE(exact.log.hasInfo("Bounce type 1.10"));
    const Verdict other = classify(
        "From: m@example.net\r\nSubject: Delivery problem\r\n\r\nDELIVERY TO THE FOLLOWING RECIPIENTS FAILED." + body);
    EXPECT_EQ(other.type, 11);
    EXPECT_EQ(other.address, "");
}

TEST(BounceRules, cleansTheAddressAfterTheCascade)
{
    // "+AEA-" becomes an at-sign, which is then dropped from the front.
    const Verdict utf7 =
        classify("From: m@example.net\r\nSubject: Delivery problem\r\n\r\nUnknown user: +AEA-example.org\r\n");
    EXPECT_EQ(utf7.type, 1);
    EXPECT_EQ(utf7.address, "example.org");

    // A report without recipient fields takes the To of its returned headers.
    const Verdict headers = classify("From: m@example.net\r\nSubject: Report\r\n"
                                     "Content-Type: multipart/report; boundary=r\r\n\r\n"
                                     "--r\r\nContent-Type: text/plain\r\n\r\nNo luck.\r\n"
                                     "--r\r\nContent-Type: message/delivery-status\r\n\r\nAction: failed\r\n"
                                     "--r\r\nContent-Type: text/rfc822-headers\r\n\r\nTo: Tom <tom@example.org>\r\n"
                                     "--r--\r\n");
    EXPECT_EQ(headers.type, 1);
    EXPECT_TRUE(headers.log.hasInfo("Bounce type 1.8"));
    EXPECT_EQ(headers.address, "tom@example.org");
}

// When the second text part equals the first, BounceData holds a single copy. The CRLF before each
// boundary belongs to the delimiter, not to the text.
TEST(BounceRules, doesNotDoubleDataEqualToTheSecondPart)
{
    ClsBounce component;
    std::int32_t success = 0;
    component.ExamineMime("From: m@example.net\r\nSubject: Delivery problem\r\n"
                          "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                          "--m\r\nContent-Type: text/plain\r\n\r\nSame text\r\n"
                          "--m\r\nContent-Type: text/plain\r\n\r\nSame text\r\n--m--\r\n",
                          &success);
    std::string data;
    component.BounceData(&data);
    EXPECT_EQ(data, "Same text");
}

// The word after "Could not deliver to:" gets the provider domain appended when it stands alone.
// With two words, the log records that no address was found and no provider address is built.
TEST(BounceRules, readsTheProviderDaemonsLastWord)
{
    const std::string head = "From: MAILER-DAEMON@" PV_PROVIDER_DOMAIN "\r\nSubject: Hi\r\n\r\n";
    const Verdict one = classify(head + "Could not deliver to: xena\r\n");
    EXPECT_EQ(one.type, 1);
    EXPECT_EQ(one.address, "xena@" PV_PROVIDER_DOMAIN);
    const Verdict two = classify(head + "Could not deliver to: xena smith\r\n");
    EXPECT_TRUE(two.log.hasInfo("No email address found in AOL bounce."));
    EXPECT_NE(two.address, "xena@" PV_PROVIDER_DOMAIN);
}

// Any number outside the known types, here 15 and -1, is described as "Undefined".
TEST(BounceRules, describesBounceTypes)
{
    EXPECT_EQ(GetBounceTypeDescrip(0), "Not a bounce.");
    EXPECT_EQ(GetBounceTypeDescrip(14), "DSN relay success notification");
    EXPECT_EQ(GetBounceTypeDescrip(15), "Undefined");
    EXPECT_EQ(GetBounceTypeDescrip(-1), "Undefined");
}

// BigramFilter may rule out a needle only when one of its adjacent byte pairs never occurs in
// data. Every slice of data, at starts 3 apart and lengths 5 apart including length 0, must pass.
// "Original-Recipient" fails because data has no capital 'O' and so no "Or" pair. A one-byte
// needle has no pair at all, so it can never be ruled out.
TEST(BounceRules, ruleOutNeedlesOnlyByMissingBytePairs)
{
    const std::string data = "Final-Recipient: rfc822; a@example.org\r\nAction: failed";
    const text::BigramFilter filter(data);
    for (std::size_t start = 0; start < data.size(); start += 3) {
        for (std::size_t length = 0; start + length <= data.size(); length += 5)
            EXPECT_TRUE(filter.mayContain(std::string_view(data).substr(start, length)));
    }
    EXPECT_FALSE(filter.mayContain("Original-Recipient"));
    EXPECT_TRUE(filter.mayContain("x"));
}

// Cuts every 7 bytes, from an empty text onward, so headers and boundaries are split mid-line. Any
// prefix must return sOk, set success to 1 and give a type within 0..14. ASSERT stops at the first
// failure instead of flooding the output.
TEST(BounceRules, examinesEveryFixtureCutAtAnyPoint)
{
    for (const FixtureCase& c : fixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string raw = readFixture(c.file);
        for (std::size_t cut = 0; cut <= raw.size(); cut += 7) {
            ClsBounce component;
            std::int32_t success = 0;
            ASSERT_EQ(component.ExamineMime(std::string_view(raw).substr(0, cut), &success), sOk);
            ASSERT_EQ(success, 1);
            std::int32_t type = -1;
            component.BounceType(&type);
            ASSERT_GE(type, 0);
            ASSERT_LE(type, 14);
        }
    }
}

// Every body follows the same From and Subject header. Type 11 with an empty address is the
// outcome when no marker applies to the text.
TEST(BounceRules, cutsAddressesAfterMarkers)
{
    struct Case
    {
        const char* body;
        int type;
        const char* address;
    };
    // clang-format off
    constexpr Case cases[] = {
        // A marker that ends inside the angle brackets.
        {"A continuacion se incluye el mensaje de error:\r\nuser <abc@example.org> unknown\r\n", 1, "abc@example.org"},
        // A "[[" context: the marker counts only after it.
        {"To: first@example.org\r\nunavailable to take delivery of the message\r\nTo: second@example.org\r\n", 1, "second@example.org"},
        // Recipient fields are markers byte for byte.
        {"Final-Recipient: Rfc822; x@example.org\r\n", 11, ""},
        {"Final-Recipient: RFC822; x@example.org\r\n", 1, "x@example.org"},
        // A quoted display name is passed over; an '*' before the address too.
        {"Failed Recipient: \"Ann\" * <ann@example.org>\r\n", 1, "ann@example.org"},
        // Trailing dots and UTF-7 forms are cleaned.
        {"Unknown user: bo+AF8-b+AEA-example.org.\r\n", 1, "bo_b@example.org"},
        // A marker ending in '<': the closing '>' is taken and then removed.
        {"The MTS-ID of the original message is: x\r\n550 5.1.1 <zed@example.org>... unknown\r\n", 1, "zed@example.org"},
        // A "[" context that must be present somewhere in the data.
        {"bad destination mailbox address\r\nhave been processed by the mail server:\r\n  yo@example.org\r\n", 1, "yo@example.org"},
        {"have been processed by the mail server:\r\n  yo@example.org\r\n", 11, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Verdict verdict =
            classify(std::string("From: m@example.net\r\nSubject: Delivery problem\r\n\r\n") + c.body);
        EXPECT_EQ(verdict.type, c.type);
        EXPECT_EQ(verdict.address, c.address);
    }
}

// When the first part is itself multipart, GetBounceText does not descend into it, and data keeps
// its prior value "kept".
TEST(BounceRules, keepsDataWhenTheFirstPartHasNoBodyOfItsOwn)
{
    const mime::Part message = mime::Part::parse("Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                                                 "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
                                                 "--i\r\nContent-Type: text/plain\r\n\r\ninner\r\n--i--\r\n--o--\r\n");
    BounceCheck check;
    std::string data = "kept";
    check.GetBounceText(message, data);
    EXPECT_EQ(data, "kept");
}

TEST(BounceRules, decidesByHeadersInCascadeOrder)
{
    struct Case
    {
        const char* head; // header fields after From and To
        const char* body;
        int type;
        const char* address;
        const char* tag;
    };
    // clang-format off
    constexpr Case cases[] = {
        {"Subject: Delivery failure (joe@example.org)\r\n", "x", 1, "joe@example.org", "Bounce type 1.2"},
        {"Subject: DELIVERY FAILURE: User joe (joe@example.org) unknown\r\n", "x", 1, "joe@example.org", "Bounce type 1.4"},
        {"Subject: Invalid E-Mail Address\r\nOriginal-Recipient: rfc822;joe@example.org\r\n", "x", 1, "joe@example.org", "Bounce type 1.5"},
        {"Subject: Confirmation\r\nX-WhiteList-Confirmation: yes\r\n", "x", 12, "s@example.net", "Bounce type 12.1"},
        {"Subject: Hi\r\nReply-To: Webmaster-Confirm@example.net\r\n", "x", 12, "", "Bounce type 12.3"},
        {"Subject: Hi\r\nDelivered-To: AutoResponder\r\n", "x", 6, "s@example.net", "Bounce type 6.2"},
        {"Subject: Hi\r\n", "This is an AUTO RESPONSE.", 6, "s@example.net", "Bounce type 6.3"},
        {"Subject: Hi\r\n", "Sign up at " PV_INBOX_SCREENING_HOST, 12, "r@example.com", "Bounce type 12.12"},
        {"Subject: Hi\r\nAuto-Submitted: auto-replied\r\n", "x", 6, "s@example.net", "Bounce type 6.4"},
        {"Subject: Hi\r\nPrecedence: auto_reply\r\n", "Sorry for this one-time inconvenience.", 12, "s@example.net", "Bounce type 12.9"},
        {"Subject: Hi\r\nPrecedence: auto_reply\r\n", "x", 6, "s@example.net", "Bounce type 6.5"},
        {"Subject: Hi\r\nPrecedence: Auto_Reply\r\n", "x", 0, "", ""},
        {"Subject: Hi\r\nReply-To: ChallengeReply@example.net\r\n", "x", 6, "s@example.net", "Bounce type 6.6"},
        // Headers earlier in the cascade win over later ones.
        {"Subject: Hi\r\nAuto-Submitted: yes\r\nDelivered-To: autoresponder\r\n", "x", 6, "s@example.net", "Bounce type 6.2"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const Verdict verdict = classify(std::string("From: Sam <s@example.net>\r\nTo: r@example.com\r\n") + c.head +
                                         "\r\n" + c.body + "\r\n");
        EXPECT_EQ(verdict.type, c.type);
        EXPECT_EQ(verdict.address, c.address);
        EXPECT_EQ(decisionTag(verdict.log), c.tag);
    }

    // Both headers are at the sender-challenge domain. "(verification)" in the subject decides
    // rule 12.8; without it, the same headers fall to rule 6.1.
    const std::string challenge =
        "From: <confirm@" PV_SENDER_CHALLENGE_DOMAIN ">\r\nErrors-To: nobody@" PV_SENDER_CHALLENGE_DOMAIN "\r\n";
    EXPECT_TRUE(classify(challenge + "Subject: Re: Hi (verification)\r\n\r\nx").log.hasInfo("Bounce type 12.8"));
    EXPECT_TRUE(classify(challenge + "Subject: Re: Hi\r\n\r\nx").log.hasInfo("Bounce type 6.1"));
}

// SubjectMatch logs the first subject pattern that hits. Literal prefixes are compared with letter
// case ("returned mail" misses), while the wildcard entry matches in any case. "Delivery failure"
// and "Delivery Failure" each find their own entry, so both spellings are table entries.
TEST(BounceRules, scansSubjectPrefixesWithLetterCase)
{
    struct Case
    {
        const char* subject;
        const char* firstMatch; // empty for none
    };
    constexpr Case cases[] = {
        {"Returned mail for you", "Returned mail"},
        {"returned mail for you", ""},
        {"Delivery failure", "Delivery failure"},
        {"Delivery Failure", "Delivery Failure"},
        {"RE: OUT OF OFFICE until May", "*Out of Office*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const Verdict verdict =
            classify(std::string("From: s@example.net\r\nSubject: ") + c.subject + "\r\n\r\nNothing to see.\r\n");
        std::string first;
        for (const BounceLog::Entry& entry : verdict.log.entries()) {
            // The break keeps the first SubjectMatch value; later ones are ignored.
            if (entry.kind == BounceLog::Kind::Value && entry.name == "SubjectMatch") {
                first = entry.text;
                break;
            }
        }
        EXPECT_EQ(first, c.firstMatch);
    }
}

// Builds a delivery-status report from every subset of two or more blocks, in every order. It
// checks that a failed recipient wins over everything, a delayed one over successes, and that only
// successes give type 14.
TEST(BounceRules, namesOnlyAFailedRecipientInEveryOrderOfReportBlocks)
{
    struct Block
    {
        const char* action;
        const char* status;
        const char* address;
    };
    // The failed block is the last; every order of every set of blocks is tried.
    constexpr Block blocks[] = {
        {"delayed", "4.4.7", "dee@example.org"},
        {"delivered", "2.0.0", "del@example.org"},
        {"relayed", "2.0.0", "rel@example.org"},
        {"expanded", "2.0.0", "exp@example.org"},
        {"failed", "5.1.1", "fay@example.org"},
    };
    constexpr int failed = 4;
    constexpr int delayed = 0;
    int reports = 0;
    // set is a bitmask over the five blocks. Indices are pushed in ascending order, so order
    // starts sorted, which next_permutation needs in order to visit every arrangement exactly
    // once.
    for (unsigned set = 1; set < (1u << std::size(blocks)); ++set) {
        std::vector<int> order;
        for (int i = 0; i < int(std::size(blocks)); ++i) {
            if (set & (1u << i))
                order.push_back(i);
        }
        if (order.size() < 2)
            continue;
        const bool anyFailed = std::find(order.begin(), order.end(), failed) != order.end();
        const bool anyDelayed = std::find(order.begin(), order.end(), delayed) != order.end();
        do {
            // The blank line before each Final-Recipient separates the per-recipient fields from
            // the per-message Reporting-MTA field and from the previous block.
            std::string report = "Reporting-MTA: dns; mx.example.net\r\n";
            std::string names;
            for (const int i : order) {
                report += std::string("\r\nFinal-Recipient: rfc822; ") + blocks[i].address +
                          "\r\nAction: " + blocks[i].action + "\r\nStatus: " + blocks[i].status + "\r\n";
                names += std::string(blocks[i].action) + " ";
            }
            SCOPED_TRACE(names);
            ++reports;
            const std::string raw = "From: MAILER-DAEMON@mx.example.net\r\nTo: news@shop.example.com\r\n"
                                    "Subject: Delivery Status Notification\r\n"
                                    "Content-Type: multipart/report; report-type=delivery-status; boundary=r\r\n\r\n"
                                    "--r\r\nContent-Type: text/plain\r\n\r\nA report on your message.\r\n"
                                    "--r\r\nContent-Type: message/delivery-status\r\n\r\n" +
                                    report + "\r\n--r--\r\n";
            ClsBounce component;
            std::int32_t success = 0;
            ASSERT_EQ(component.ExamineMime(raw, &success), sOk);
            std::int32_t type = -1;
            std::string address;
            component.BounceType(&type);
            component.BounceAddress(&address);
            // With no failed or delayed block, the type must be 14 and the address is not checked.
            if (anyFailed) {
                EXPECT_EQ(type, 1);
                EXPECT_EQ(address, "fay@example.org");
            } else if (anyDelayed) {
                EXPECT_EQ(type, 7);
                EXPECT_EQ(address, "dee@example.org");
            } else {
                EXPECT_EQ(type, 14);
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // Subsets of size k give C(5,k)·k! orders: 20 + 60 + 120 + 120 = 320.
    EXPECT_EQ(reports, 320);
}
