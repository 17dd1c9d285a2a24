#include "common/core/DataFolder.h"
#include "common/core/Phrases.h"
#include "support/TestHome.h"

#include <QFile>

namespace {

struct PhraseCase
{
    const char* content;
    long number;
    const char* text;
};

constexpr PhraseCase phraseCases[] = {
    {"1,one\r\n2,two\r\n3,three\r\n", 2, "two"},
    {"1,one\r\n2,two\r\n3,three\r\n", 3, "three"},
    {"1,one\r\n2,two\r\n3,three\r\n", 4, ""}, // beyond the end
    {"1,one\r\n2,two\r\n3,three\r\n\r\n", 4, ""}, // a final empty line adds no record
    {"1,one\r\n2,two\r\n", 0, ""},
    {"1,one\n2,two\n3,three", 3, "three"}, // LF only, no final line end
    {"1,one\r2,two\r3,three\r", 2, "two"}, // CR only
    {"5,first\r\n9,second\r\n", 1, "first"}, // keys are not compared
    {"1,\"a, b, and c\"\r\n2,\"x\"\r\n", 1, "a, b, and c"},
    {"1,   padded   \r\n", 1, "padded"},
    {"1,\r\n2,two\r\n", 1, ""}, // an empty text
    {"1,\r\n2,two\r\n", 2, "two"},
    {"1\r\none\r\n2,two\r\n", 1, "one"}, // one field on a line: the text comes from the next line
    {"onlykey\r\n2,two\r\n3,three\r\n", 2, "3"}, // a lone field shifts every later record
    {"1,one\r\n2", 2, "GetLMF: Unknown error Index:2"}, // a record cut off by the end of the file
};

} // namespace

class PhraseFile : public HomeTest
{
protected:
    QString write(const QByteArray& content)
    {
        const QString path = home.file(QStringLiteral("test.lmf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(content);
        return path;
    }
};

TEST_F(PhraseFile, readsTheNthRecord)
{
    for (const PhraseCase& c : phraseCases) {
        SCOPED_TRACE(c.content);
        const QString path = write(c.content);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(GetLMFAt(path, c.number), QString::fromLatin1(c.text));
    }
}

TEST_F(PhraseFile, missingFileGivesTheErrorText)
{
    EXPECT_EQ(GetLMFAt(home.file(QStringLiteral("none.lmf")), 9), QStringLiteral("GetLMF: Unknown error Index:9"));
}

TEST_F(PhraseFile, fortyRecords)
{
    QByteArray content;
    for (int i = 1; i <= 40; ++i)
        content += QByteArray::number(i) + ",\"Text " + QByteArray::number(i) + "\"\r\n";
    const QString path = write(content);
    EXPECT_EQ(GetLMFAt(path, 40), QStringLiteral("Text 40"));
    EXPECT_EQ(GetLMFAt(path, 41), QString());
}

TEST_F(PhraseFile, readsFromTheProgramFolder)
{
    write("1,one\r\n2,\"t\xe9l\xe9phone\"\r\n");
    SetProgramFolder(home.path());
    EXPECT_EQ(GetLMF(2, QStringLiteral("test.lmf")), QString::fromUtf8("t\xC3\xA9l\xC3\xA9phone"));
    SetProgramFolder(QString());
}

// The phrase file shipped with sender: every record its run reads is there and not empty.
TEST(SenderPhrases, shipsEveryTextTheSenderReads)
{
    const QString path = QStringLiteral(PV_SOURCE_DIR "/resources/sender.lmf");
    constexpr long used[] = {5,  6,  7,  9,  10, 18, 21, 22, 23, 24, 25, 26,
                             27, 28, 30, 31, 35, 36, 37, 39, 41, 42, 44, 45};
    for (const long number : used) {
        SCOPED_TRACE(number);
        const QString text = GetLMFAt(path, number);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.startsWith(QStringLiteral("GetLMF:")));
    }
    EXPECT_EQ(GetLMFAt(path, 37), QStringLiteral("Velmoran Sender"));
    EXPECT_EQ(GetLMFAt(path, 44), QStringLiteral("Current task:"));
    EXPECT_EQ(GetLMFAt(path, 45), QStringLiteral("Task status:"));
}

TEST(DefaultPhrases, holdsTheRunCommandTexts)
{
    LoadDefaultPhrases();
    EXPECT_EQ(DefaultPhrases().value(48), QStringLiteral("The Return Path Address has not been set"));
    EXPECT_EQ(DefaultPhrases().value(49), QStringLiteral("The From Address has not been set"));
}
