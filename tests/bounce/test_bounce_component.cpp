/*
 * Tests ClsBounce directly: its starting state, examining files, MIME text and e-mail objects, the
 * encoding of its results, saving its log, and which class keys its factory accepts. Results and
 * logText read the results through the ITarnletBounce interface and expect every getter to return
 * sOk. A failed examination is expected to leave the previous results in place, to report failure
 * only through the success flag while the call itself returns sOk, and to name the failing call in
 * the log.
 */
#include "bounce/ClsBounce.h"
#include "bounce/TarnletBounce.h"
#include "support/TestHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <string>

using namespace bounce;

namespace {

const std::string fixtureDir = BOUNCE_FIXTURE_DIR;

struct Results
{
    // Starts at -1 so that a getter which writes nothing shows up as a wrong type.
    std::int32_t type = -1;
    std::string address;
    std::string data;
};

Results results(const ITarnletBounce& component)
{
    Results r;
    EXPECT_EQ(component.BounceType(&r.type), sOk);
    EXPECT_EQ(component.BounceAddress(&r.address), sOk);
    EXPECT_EQ(component.BounceData(&r.data), sOk);
    return r;
}

std::string logText(const ITarnletBounce& component)
{
    std::string text;
    EXPECT_EQ(component.LastErrorText(&text), sOk);
    return text;
}

// A mail-layer e-mail object whose MIME text cannot be read.
struct FailingEmail final : ITarnletEmail2
{
    // Returning false makes every examination through this object fail to get MIME text.
    bool GetMime(std::string&) const noexcept override { return false; }
};

} // namespace

TEST(BounceComponent, startsEmptyAndNamesItsVersion)
{
    ClsBounce component;
    const Results r = results(component);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.address, "");
    EXPECT_EQ(r.data, "");
    std::string version;
    EXPECT_EQ(component.Version(&version), sOk);
    EXPECT_EQ(version, "2.3.9");
    // A null out-pointer is refused with ePointer rather than written through.
    EXPECT_EQ(component.BounceType(nullptr), ePointer);
}

TEST(BounceComponent, keepsResultsWhenAFileCannotBeExamined)
{
    ClsBounce component;
    std::int32_t success = -1;
    EXPECT_EQ(component.ExamineEml(fixtureDir + "/dsn_failed.eml", &success), sOk);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(results(component).address, "alice@example.org");
    // A successful ExamineEml log holds no "Success." line, unlike the ExamineMime log checked in
    // endsAMimeExaminationWithSuccess.
    EXPECT_EQ(logText(component).find("Success."), std::string::npos);

    EXPECT_EQ(component.ExamineEml(fixtureDir + "/no-such-file.eml", &success), sOk);
    // The missing file is reported only through success 0; type 1 and the address from the earlier
    // fixture stay.
    EXPECT_EQ(success, 0);
    const Results kept = results(component);
    EXPECT_EQ(kept.type, 1);
    EXPECT_EQ(kept.address, "alice@example.org");
    const std::string log = logText(component);
    EXPECT_NE(log.find("ExamineEml"), std::string::npos);
    // The build date in the compiler's form, "Aug  3 2011".
    EXPECT_TRUE(std::regex_search(log, std::regex("DllDate: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\r\n")));
    // The log of the failed call has no closing Success or Failed line and no results section.
    EXPECT_EQ(log.find("Success."), std::string::npos);
    EXPECT_EQ(log.find("Failed."), std::string::npos);
    EXPECT_EQ(log.find("BounceType"), std::string::npos);

    // A folder opens but cannot be read: the same as a missing file.
    EXPECT_EQ(component.ExamineEml(fixtureDir, &success), sOk);
    EXPECT_EQ(success, 0);
    EXPECT_EQ(results(component).address, "alice@example.org");
    EXPECT_EQ(logText(component).find("Error"), std::string::npos);
}

class BounceComponentFiles : public HomeTest
{
};

TEST_F(BounceComponentFiles, rejectsAFileThatIsNoMessage)
{
    const std::string path = home.file("plain.txt").toStdString();
    // A file with no header fields at all.
    std::ofstream(path) << "just some words\r\n";
    ClsBounce component;
    std::int32_t success = -1;
    EXPECT_EQ(component.ExamineEml(path, &success), sOk);
    EXPECT_EQ(success, 0);
    // ExamineEml refuses the file, yet the same text through ExamineMime is accepted as an empty
    // message of type 0.
    EXPECT_NE(logText(component).find("Failed to create email object from MIME text"), std::string::npos);

    // The same text handed over as MIME is examined as an empty message.
    EXPECT_EQ(component.ExamineMime("just some words\r\n", &success), sOk);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(results(component).type, 0);
}

TEST(BounceComponent, endsAMimeExaminationWithSuccess)
{
    ClsBounce component;
    std::int32_t success = 0;
    EXPECT_EQ(component.ExamineMime("From: a@example.org\r\nSubject: Out of office\r\n\r\nAway.\r\n", &success), sOk);
    EXPECT_EQ(success, 1);
    const std::string log = logText(component);
    // The log starts with the name of the call that wrote it.
    EXPECT_EQ(log.substr(0, 12), "ExamineMime:");
    const std::size_t tail = log.rfind("Success.");
    ASSERT_NE(tail, std::string::npos);
    // After the closing "Success." there is no "Bounce type" text, while the description of the
    // type appears earlier in the log.
    EXPECT_EQ(log.find("Bounce type", tail), std::string::npos);
    EXPECT_NE(log.find("BounceTypeDescrip: Auto-reply or out-of-office"), std::string::npos);

    std::string xml;
    std::string html;
    EXPECT_EQ(component.LastErrorXml(&xml), sOk);
    EXPECT_EQ(component.LastErrorHtml(&html), sOk);
    EXPECT_NE(xml.find("<context name=\"ExamineMime\">"), std::string::npos);
    EXPECT_NE(xml.find("<info>Success.</info>"), std::string::npos);
    EXPECT_NE(html.find("Success."), std::string::npos);
}

TEST(BounceComponent, examinesAnEmailObjectThroughItsMime)
{
    ClsBounce component;
    EXPECT_EQ(component.ExamineMail(nullptr, nullptr), sOk);
    // Null object and null success pointer still return sOk.
    EXPECT_EQ(component.ExamineEmail(nullptr, nullptr), sOk);

    std::int32_t success = -1;
    FailingEmail failing;
    EXPECT_EQ(component.ExamineMail(&failing, &success), sOk);
    EXPECT_EQ(success, 0);

    TarnletEmail email;
    std::ifstream in(fixtureDir + "/dsn_delayed.eml", std::ios::binary);
    email.mime.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The object is examined through its MIME text, so the log names ExamineMime; the
    // delayed-delivery fixture is expected to give type 7.
    EXPECT_EQ(component.ExamineEmail(&email, &success), sOk);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(results(component).type, 7);
    EXPECT_NE(logText(component).find("ExamineMime"), std::string::npos);
}

TEST(BounceComponent, handsOutValidUtf8WithoutByteOrderMark)
{
    ClsBounce component;
    std::int32_t success = 0;
    // The body begins with a UTF-8 byte order mark and holds a lone 0xF6 byte, which is not valid
    // UTF-8.
    component.ExamineMime(
        "From: m@example.net\r\nSubject: Delivery problem\r\n\r\n\xEF\xBB\xBFUnknown user: j\xF6rg@example.org\r\n",
        &success);
    const Results r = results(component);
    EXPECT_EQ(r.type, 1);
    // The invalid byte comes back as the bytes of U+FFFD, the replacement character, and the data
    // starts with "Unknown", without the byte order mark.
    EXPECT_EQ(r.address, "j\xEF\xBF\xBDrg@example.org");
    EXPECT_EQ(r.data.substr(0, 7), "Unknown");
}

TEST_F(BounceComponentFiles, savesItsLog)
{
    ClsBounce component;
    std::int32_t success = 0;
    component.ExamineMime("Subject: x\r\n\r\ny", &success);
    const std::string path = home.file("log.txt").toStdString();
    EXPECT_EQ(component.SaveLastError(path, &success), sOk);
    EXPECT_EQ(success, 1);
    std::ifstream in(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The saved file matches LastErrorText byte for byte; a path in a missing folder gives success
    // 0 while the call still returns sOk.
    EXPECT_EQ(saved, logText(component));
    EXPECT_EQ(component.SaveLastError(home.file("missing/dir/log.txt").toStdString(), &success), sOk);
    EXPECT_EQ(success, 0);
}

TEST(BounceFactory, createsOnlyForItsClass)
{
    struct Case
    {
        const char* key;
        HResult result;
    };
    // The class id is matched in either letter case but only inside braces, and two names are
    // accepted; an id differing in its last digit, another id and an empty key are refused.
    constexpr Case cases[] = {
        {"{221CBE0C-46EB-4249-B465-D84E5FE27F96}", sOk},
        {"{221cbe0c-46eb-4249-b465-d84e5fe27f96}", sOk},
        {"TarnletBounce.TarnletBounce", sOk},
        {"Tarnlet.Bounce", sOk},
        {"{221CBE0C-46EB-4249-B465-D84E5FE27F97}", classNotAvailable},
        {"221CBE0C-46EB-4249-B465-D84E5FE27F96", classNotAvailable},
        {"{7EDBD49C-223F-48E8-A78F-9C71DF424A7A}", classNotAvailable},
        {"", classNotAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The out-pointer starts non-null so the test proves that a refused key writes nullptr.
        ITarnletBounce* component = reinterpret_cast<ITarnletBounce*>(0x1);
        EXPECT_EQ(TarnletBounceCreateInstance(c.key, &component), c.result);
        EXPECT_EQ(component != nullptr, c.result == sOk);
        if (component)
            component->Release();
    }
    ITarnletBounce* component = nullptr;
    // A null key or a null out-pointer gives ePointer, and a null key leaves the out-pointer null.
    EXPECT_EQ(TarnletBounceCreateInstance(nullptr, &component), ePointer);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(TarnletBounceCreateInstance(classId, nullptr), ePointer);
}
