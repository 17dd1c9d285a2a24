// Every verdict stays as it was: the phrase lists are searched in one pass, and that pass must pick the same
// entry as searching entry by entry in table order; and a corpus of messages that touches every phrase table
// and every address marker must keep its bounce type, address, data and whole log, as stored in
// expected/results.tsv. BOUNCE_WRITE_EXPECTED=<file> writes that file anew from the running code.
#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/ClsBounce.h"
#include "bounce/PhraseIndex.h"
#include "bounce/RuleIndex.h"
#include "bounce/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace bounce;

namespace {

// Both paths come from build definitions, not from the working directory.
const std::string fixtureDir = BOUNCE_FIXTURE_DIR;
const std::string expectedFile = BOUNCE_EXPECTED_FILE;

// name labels traces and builds the corpus entry names; list is the table under test.
struct Table
{
    const char* name;
    PhraseList list;
};

// The thirteen phrase tables searched by MatchPhraseList. The pattern tables and bodyAddressRules
// are not included.
const Table phraseTables[] = {
    {"generalBounce", generalBouncePhrases},
    {"autoReplyBody", autoReplyBodyPhrases},
    {"autoReplySubject", autoReplySubjectPhrases},
    {"challenge", challengePhrases},
    {"spamReject", spamRejectPhrases},
    {"senderBlocked", senderBlockedPhrases},
    {"quota", quotaPhrases},
    {"unsubscribeSubject", unsubscribeSubjectPhrases},
    {"unsubscribeBody", unsubscribeBodyPhrases},
    {"virus", virusPhrases},
    {"temporaryFailure", temporaryFailurePhrases},
    {"noSuchUser", noSuchUserPhrases},
    {"delay", delayPhrases},
};

// The search as it was: every entry in table order, folded text against folded entry, the first found wins.
bool referenceMatch(std::string_view text, PhraseList list, std::string& matched)
{
    // Clearing first gives a miss an empty matched, the same contract MatchPhraseList keeps.
    matched.clear();
    const std::string folded = text::toLower(text);
    // Stops at the first empty entry, which ends every table, and never reads more than 2001
    // entries.
    for (std::size_t i = 0; i < list.size() && i < 2001; ++i) {
        if (list[i].empty())
            return false;
        // Both sides are folded for each entry, so the first entry in table order that occurs
        // anywhere in the text wins, wherever it stands.
        if (folded.find(text::toLower(list[i])) != std::string::npos) {
            matched.assign(list[i]);
            return true;
        }
    }
    return false;
}

// Entries before the closing empty one.
std::size_t used(PhraseList list)
{
    // Counts the entries before the first empty one, or the whole list when it has none.
    std::size_t count = 0;
    while (count < list.size() && !list[count].empty())
        ++count;
    return count;
}

// Folds ASCII letters only; bytes above 0x7F pass through unchanged, and swapCase below does the
// same.
std::string upper(std::string_view in)
{
    std::string out(in);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string swapCase(std::string_view in)
{
    std::string out(in);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sorted by name so the corpus, and with it the stored result lines, come out in the same order
// whatever order the directory yields.
std::vector<std::pair<std::string, std::string>> fixtures()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureDir)) {
        if (entry.path().extension() == ".eml")
            out.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Texts that put the entries of one list side by side, in and out of table order, whole and cut short.
std::vector<std::string> probeTexts(PhraseList list, const std::vector<std::pair<std::string, std::string>>& mail)
{
    // The empty text, a single byte and a sentence without phrases probe the no-hit path.
    std::vector<std::string> texts = {"", "x", "nothing of note here"};
    const std::size_t count = used(list);
    std::string backwards;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string entry(list[i]);
        texts.push_back(entry);
        texts.push_back(upper(entry));
        texts.push_back(swapCase(entry));
        // The entry without its last byte, framed by dots, is a near miss that only another entry
        // can turn into a hit. used() excludes empty entries, so size() - 1 stays in range.
        texts.push_back("..." + entry.substr(0, entry.size() - 1) + "...");
        texts.push_back(entry.substr(1));
        texts.push_back("head " + entry.substr(0, entry.size() / 2) + " " + entry + " tail");
        // A later entry early in the text, an earlier one after it.
        const std::string later(list[(i + 1) % count]);
        texts.push_back(later + "\r\n" + entry);
        texts.push_back(entry + later);
        // Inserting at the front reverses the table order, so the table's first entry comes last
        // in the text and must still be the one reported.
        backwards.insert(0, entry + " | ");
    }
    texts.push_back(backwards);
    for (const auto& [name, raw] : mail) {
        texts.push_back(raw);
        // The guard keeps list[count - 1] in range for a table with no entries.
        if (count > 0)
            texts.push_back(raw + std::string(list[count - 1]) + raw.substr(0, 200) + std::string(list[count / 2]));
    }
    return texts;
}

// Each probe must give the same hit flag and the same entry as referenceMatch. got starts as
// "stale" to prove it is always overwritten.
TEST(BounceSameResults, phraseSearchPicksTheFirstEntryInTableOrder)
{
    const auto mail = fixtures();
    for (const Table& table : phraseTables) {
        SCOPED_TRACE(table.name);
        for (const std::string& text : probeTexts(table.list, mail)) {
            std::string expected;
            const bool expectedHit = referenceMatch(text, table.list, expected);
            std::string got = "stale";
            ASSERT_EQ(BounceCheck::MatchPhraseList(text, table.list, got), expectedHit) << text;
            ASSERT_EQ(got, expected) << text;
        }
    }
    // A list of the caller's own, with an entry after its end marker that must never count.
    const std::string_view own[] = {"Zeta", "alpha", "", "omega"};
    std::string got;
    // Both entries occur, and "Zeta" wins because it comes first in the table, though it comes
    // later in the text.
    EXPECT_TRUE(BounceCheck::MatchPhraseList("ALPHA then zeta", own, got));
    EXPECT_EQ(got, "Zeta");
    // "omega" lies after the empty end marker, so it is not found and got is cleared.
    EXPECT_FALSE(BounceCheck::MatchPhraseList("omega", own, got));
    EXPECT_TRUE(got.empty());
}

// CheckingForAutoReply must agree with an exact-case find of any entry. The expected value scans
// all entries because a variant may contain another entry. The long text places the exact entry
// more than 3600 bytes in, so the body must be searched past that point.
TEST(BounceSameResults, autoReplyBodyEntriesKeepTheirLetterCase)
{
    const mime::Part message = mime::Part::parse("From: a@example.org\r\nSubject: Hi\r\n\r\n");
    BounceCheck check;
    for (std::size_t i = 0; i < entryCount(autoReplyBodyPhrases); ++i) {
        const std::string entry(autoReplyBodyPhrases[i]);
        for (const std::string& text : {entry,
                                        swapCase(entry),
                                        "> " + entry + " <",
                                        entry.substr(0, entry.size() - 1),
                                        std::string(3000, 'x') + upper(entry) + std::string(600, '.') + entry}) {
            bool expected = false;
            for (std::size_t k = 0; k < entryCount(autoReplyBodyPhrases); ++k)
                expected = expected || text.find(autoReplyBodyPhrases[k]) != std::string::npos;
            BounceLog log;
            EXPECT_EQ(check.CheckingForAutoReply(message, text, log), expected) << text;
            EXPECT_EQ(log.hasInfo("Found auto-reply indicator in body."), expected) << text;
        }
    }
}

TEST(BounceSameResults, textSearchFindsTheFirstOccurrence)
{
    // Texts around the 16-byte blocks of the fast search, needles of every length, matches at every place.
    const auto naive = [](std::string_view text, std::string_view needle, std::size_t from, bool fold) {
        // A start past the end gives npos, and text::find and findNoCase must agree on that.
        if (from > text.size())
            return text::npos;
        for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
            std::size_t k = 0;
            while (k < needle.size() &&
                   (fold ? text::lower(text[i + k]) == text::lower(needle[k]) : text[i + k] == needle[k]))
                ++k;
            if (k == needle.size())
                return i;
        }
        return text::npos;
    };
    std::string text;
    // A 70-byte text repeating an 11-byte cycle, so each byte falls at many offsets within the
    // 16-byte blocks. '@', '`', '[' and '{' sit right next to the letter ranges. The two high
    // bytes check that folding treats them as text::lower does.
    for (int i = 0; i < 70; ++i)
        text += "aB@`[{\xC1\xE1 Zz"[i % 11];
    // The empty needle matches at from whenever from is within the text. "q" never occurs.
    const std::string_view needles[] = {"",
                                        "a",
                                        "A",
                                        "@",
                                        "`",
                                        "z",
                                        "\xE1",
                                        "ab",
                                        "AB@",
                                        "b@`[",
                                        "z a",
                                        "zZ",
                                        "Ab@`[{\xC1\xE1 Zz",
                                        "aB@`[{\xC1\xE1 Zza",
                                        "[{\xc1",
                                        "q"};
    for (std::size_t size = 0; size <= text.size(); ++size) {
        const std::string_view cut = std::string_view(text).substr(0, size);
        for (const std::string_view needle : needles) {
            // from steps by 3 up to size + 1, so for some sizes it starts past the end of the
            // text.
            for (std::size_t from = 0; from <= size + 1; from += 3) {
                ASSERT_EQ(text::find(cut, needle, from), naive(cut, needle, from, false)) << size << needle << from;
                ASSERT_EQ(text::findNoCase(cut, needle, from), naive(cut, needle, from, true))
                    << size << needle << from;
            }
        }
    }
}

TEST(BounceSameResults, phraseIndexFindsNeedlesWhereverTheyStand)
{
    // Long texts are read in stretches side by side: needles are placed across every seam, at both ends and
    // in every letter case, and each must be found exactly when a plain search finds it.
    const std::string longest = "The recipient of this message has exceeded their message limits, they have "
                                "not received it";
    // Each needle pairs its text with its anyCase flag, and hits are reported by the needle's
    // position in this vector.
    const std::vector<text::PhraseIndex::Needle> needles = {
        {longest, true}, {"MailInBlack", false}, {"q", true}, {"zz", false}, {"", true}, {"Z\xE1", true}};
    const text::PhraseIndex index(needles);
    const auto expectSame = [&](const std::string& text) {
        const text::PhraseIndex::Hits hits = index.scan(text);
        for (std::size_t id = 0; id < needles.size(); ++id) {
            const bool plain = needles[id].anyCase ? text::containsNoCase(text, needles[id].text)
                                                   : text::contains(text, needles[id].text);
            ASSERT_EQ(hits.has(id), plain) << id << " in a text of " << text.size() << " bytes";
        }
    };
    // Sizes one byte apart, such as 791 and 792 or 1400 and 1401, probe lengths on either side of
    // a point. 0 and 1 cover texts too short for most needles.
    for (const std::size_t size : {0, 1, 90, 500, 791, 792, 1024, 1400, 1401, 2049, 3002}) {
        const std::string filler(size, '-');
        expectSame(filler);
        // Every start place is tried up to 1500 bytes, and every third above that, to bound the
        // run time.
        for (std::size_t at = 0; at <= size; at += (size > 1500 ? 3 : 1)) {
            for (const std::string& needle : {longest,
                                              upper(longest),
                                              std::string("MailInBlack"),
                                              std::string("mailinblack"),
                                              std::string("zZ"),
                                              std::string("z\xE1")}) {
                if (at + needle.size() > size)
                    continue;
                std::string text = filler;
                // replace overwrites the filler in place, so the text length stays size.
                text.replace(at, needle.size(), needle);
                expectSame(text);
            }
        }
    }
}

// ---- the stored corpus ----

std::uint64_t fnv(std::uint64_t hash, std::string_view bytes)
{
    // XOR each byte in, then multiply, so the digest depends on the order of the bytes. The
    // unsigned char cast keeps bytes above 0x7F from sign-extending.
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// One line per message: type, address, deciding tag, and a digest of the data and the whole log (less the
// build date, which changes with every build).
std::string verdictLine(const std::string& name, std::string_view raw)
{
    ClsBounce component;
    std::int32_t success = 0;
    // The return value is not checked; success is written into the line instead.
    component.ExamineMime(raw, &success);
    std::int32_t type = -1;
    std::string address;
    std::string data;
    component.BounceType(&type);
    component.BounceAddress(&address);
    component.BounceData(&data);
    std::uint64_t digest = fnv(0xcbf29ce484222325ULL, data);
    std::string tag = "-";
    for (const BounceLog::Entry& entry : component.log().entries()) {
        if (entry.kind == BounceLog::Kind::Value && entry.name == "DllDate")
            continue;
        // The kind digit and the 0x01 and 0x02 separators mark field boundaries in the digest, so
        // name "ab" with text "c" differs from "a" with "bc".
        const char kind = static_cast<char>('0' + static_cast<int>(entry.kind));
        digest = fnv(digest, std::string_view(&kind, 1));
        digest = fnv(digest, entry.name);
        digest = fnv(fnv(digest, "\x01"), entry.text);
        digest = fnv(digest, "\x02");
        // The deciding line names a rule: "Bounce type 1.10", "Bounce type: 6.481".
        const std::string_view line = entry.text;
        // Accepts a colon at index 11 or a digit at index 12, the same two forms decisionTag
        // reads. The size check keeps index 12 in range.
        if (entry.kind == BounceLog::Kind::Info && line.starts_with("Bounce type") && line.size() > 12 &&
            (line[11] == ':' || (line[12] >= '0' && line[12] <= '9')))
            tag = entry.text;
    }
    // The line is tab-separated and ends in a newline, so these bytes in an address would break
    // its fields.
    for (char& c : address) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    // 16 hex digits plus the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return name + "\t" + std::to_string(success) + "\t" + std::to_string(type) + "\t" +
           (address.empty() ? "-" : address) + "\t" + tag + "\t" + hex;
}

// Messages that carry each list entry and each address marker into the rules that read them.
std::vector<std::pair<std::string, std::string>> corpus()
{
    std::vector<std::pair<std::string, std::string>> out;
    // A message over 3000 bytes also gets a "/cut" copy, pushed before the whole one.
    const auto add = [&](std::string name, std::string raw) {
        // Whole, and as the response-mailbox reader hands it over.
        if (raw.size() > 3000)
            out.emplace_back(name + "/cut", raw.substr(0, 3000) + "\r\n");
        out.emplace_back(std::move(name), std::move(raw));
    };

    // The benchmark corpus: each fixture and copies padded with transcript lines.
    std::string padding;
    // Sixty numbered lines. Each fits the 96-byte buffer, so snprintf never truncates.
    for (int i = 0; i < 60; ++i) {
        char line[96];
        std::snprintf(
            line, sizeof line, "Transcript line %03d: remote host mail.example.org kept the connection open.\r\n", i);
        padding += line;
    }
    for (const auto& [name, raw] : fixtures()) {
        add(name, raw);
        // The padding goes right after the first blank line, at the start of the body. A fixture
        // without a blank line gets no padded copies.
        const std::size_t split = raw.find("\r\n\r\n");
        if (split == std::string::npos)
            continue;
        for (int n = 1; n < 4; ++n) {
            // n/4 of the padding: a quarter, a half and three quarters.
            const std::string padded =
                raw.substr(0, split + 4) + padding.substr(0, padding.size() * n / 4) + raw.substr(split + 4);
            add(name + "/pad" + std::to_string(n), padded);
        }
    }

    const std::string daemon = "From: MAILER-DAEMON@example.net\r\nTo: news@shop.example.com\r\n";
    for (const Table& table : phraseTables) {
        const std::size_t count = used(table.list);
        // Each entry goes into nine messages: beside a marker, in plain text, in capitals, after
        // the next entry, as the subject, in a report, in a provider notice and beside an attached
        // message. Together they reach every rule that reads the lists.
        for (std::size_t i = 0; i < count; ++i) {
            const std::string entry(table.list[i]);
            const std::string later(table.list[(i + 1) % count]);
            const std::string id = std::string(table.name) + "/" + std::to_string(i) + "/";
            add(id + "marker",
                daemon + "Subject: Delivery problem\r\n\r\n" + entry + "\r\nUnknown user: kim@example.org\r\n");
            add(id + "plain",
                daemon + "Subject: Delivery problem\r\n\r\nThe message could not be delivered.\r\n" + entry +
                    "\r\nkim@example.org\r\n");
            add(id + "upper", daemon + "Subject: Delivery problem\r\n\r\n" + upper(entry) + "\r\n");
            add(id + "order", daemon + "Subject: Delivery problem\r\n\r\n" + later + " and " + entry + "\r\n");
            add(id + "subject", daemon + "Subject: " + entry + "\r\n\r\nNo details.\r\n");
            add(id + "subjectMarker", daemon + "Subject: " + entry + "\r\n\r\nUnknown user: kim@example.org\r\n");
            add(id + "report",
                "From: reports@example.net\r\nSubject: Report\r\n"
                "Content-Type: multipart/report; boundary=r\r\n\r\n"
                "--r\r\nContent-Type: text/plain\r\n\r\n" +
                    entry +
                    "\r\n--r\r\nContent-Type: message/delivery-status\r\n\r\n"
                    "Final-Recipient: rfc822; kim@example.org\r\nAction: failed\r\n--r--\r\n");
            add(id + "provider",
                "From: MAILER-DAEMON@" PV_PROVIDER_DOMAIN "\r\nSubject: Hi\r\n\r\n" + entry +
                    "\r\nCould not deliver to: xena\r\n");
            add(id + "attached",
                "From: someone@example.net\r\nSubject: Delivery problem\r\n"
                "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                "--m\r\nContent-Type: text/plain\r\n\r\n" +
                    entry +
                    "\r\n--m\r\nContent-Type: message/rfc822\r\n\r\n"
                    "To: kim@example.org\r\nSubject: News\r\n\r\nHello\r\n--m--\r\n");
        }
    }
    // A rule may open with a context in single or double square brackets; it is split off into
    // bracket, and the rest becomes the marker.
    for (std::size_t i = 0; i < entryCount(bodyAddressRules); ++i) {
        const std::string_view rule = bodyAddressRules[i];
        std::string bracket;
        std::string marker(rule);
        // entryCount excludes the empty end entry, so rule[0] is always in range.
        if (rule[0] == '[') {
            const std::size_t start = rule.size() > 1 && rule[1] == '[' ? 2 : 1;
            const std::size_t close = rule.find(']', start);
            if (close != std::string_view::npos) {
                bracket = std::string(rule.substr(start, close - start));
                marker = std::string(rule.substr(close + 1));
            } else {
                // With no closing bracket, the text after the opening brackets is taken whole as
                // the marker.
                marker = std::string(rule.substr(start));
            }
        }
        const std::string id = "rule/" + std::to_string(i) + "/";
        const std::string head = daemon + "Subject: Delivery problem\r\n\r\n";
        // Four placements: context before marker with a quoted display name, context after marker,
        // the marker alone with an [AT]/[DOT] address, a trailing dot and a quota phrase, and
        // everything in capitals.
        add(id + "both", head + bracket + "\r\n" + marker + " \"Kim\" <kim@example.org>\r\n");
        add(id + "swapped", head + marker + " kim@example.org\r\n" + bracket + "\r\n");
        add(id + "alone", head + marker + "   kim[AT]example[DOT]org.\r\nquota exceeded\r\n");
        add(id + "upper", head + upper(bracket) + "\r\n" + upper(marker) + " kim@example.org\r\n");
    }
    return out;
}

TEST(BounceSameResults, ruleTablesWrittenAtBuildAreTheOnesBuiltNow)
{
    // The component reads the rule index's tables as the build wrote them: they must be exactly the tables
    // the same needles give here.
    const RuleIndex built(nullptr);
    // RuleIndex(nullptr) builds its tables from the needles now, while get() returns the tables
    // written at build time.
    const text::PhraseIndex::Tables& now = built.tables();
    const text::PhraseIndex::Tables& written = RuleIndex::get().tables();
    // Distinct storage proves the comparisons below do not hold a table up against itself.
    ASSERT_NE(now.next.data(), written.next.data());
    EXPECT_EQ(built.needleCount(), prebuiltRuleNeedleCount);
    EXPECT_EQ(now.columns, written.columns);
    EXPECT_EQ(now.firstEndingRow, written.firstEndingRow);
    // std::equal with both ranges also compares the lengths.
    const auto same = [](auto a, auto b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
    EXPECT_TRUE(same(now.byteColumns, written.byteColumns));
    EXPECT_TRUE(same(now.next, written.next));
    EXPECT_TRUE(same(now.depth, written.depth));
    EXPECT_TRUE(same(now.endsFrom, written.endsFrom));
    EXPECT_TRUE(same(now.ends, written.ends));
    EXPECT_TRUE(same(now.empty, written.empty));
}

TEST(BounceSameResults, corpusKeepsEveryVerdict)
{
    std::string got;
    for (const auto& [name, raw] : corpus())
        got += verdictLine(name, raw) + "\n";

    // With the variable set, the corpus lines replace the stored file and the comparison is
    // skipped.
    if (const char* target = std::getenv("BOUNCE_WRITE_EXPECTED")) {
        std::ofstream(target, std::ios::binary) << got;
        GTEST_SKIP() << "wrote " << target;
    }
    const std::string expected = readFile(expectedFile);
    ASSERT_FALSE(expected.empty()) << expectedFile;
    std::map<std::string, std::string> wanted;
    std::size_t pos = 0;
    while (pos < expected.size()) {
        const std::size_t end = expected.find('\n', pos);
        const std::string line = expected.substr(pos, end - pos);
        // Keyed by the message name, the text up to the first tab. A repeated name keeps its last
        // line.
        wanted[line.substr(0, line.find('\t'))] = line;
        pos = end + 1;
    }
    std::size_t lines = 0;
    pos = 0;
    while (pos < got.size()) {
        const std::size_t end = got.find('\n', pos);
        const std::string line = got.substr(pos, end - pos);
        // operator[] gives an empty line for a name not stored, so a new corpus message fails
        // here.
        EXPECT_EQ(line, wanted[line.substr(0, line.find('\t'))]);
        ++lines;
        pos = end + 1;
    }
    // The operator[] above also adds unknown names to wanted, so this count check fails only when
    // stored lines are no longer produced.
    EXPECT_EQ(lines, wanted.size());
}

} // namespace
