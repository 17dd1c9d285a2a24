#include "common/core/Base64.h"
#include "common/core/DataFolder.h"
#include "common/core/Trace.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

namespace {

struct EncodeCase
{
    const char* text;
    const char* pad;
    const char* encoded;
};

constexpr EncodeCase encodeCases[] = {
    {"123", "A", "MTIz"},
    {"12", "A", "MTIA"},
    {"1", "A", "MQAA"},
    {"123", "=", "MTIz"},
    {"12", "=", "MTI="},
    {"1", "=", "MQ=="},
    {"12", "AB", "MTIA"}, // only the first pad character counts
    {"", "A", ""},
    {"123", "", "MTIz"}, // no padding needed: an empty pad is not used
    {"4711", "A", "NDcxMQAA"},
    {"user@example.com", "=", "dXNlckBleGFtcGxlLmNvbQ=="},
};

struct DecodeCase
{
    const char* encoded;
    const char* text;
};

constexpr DecodeCase decodeCases[] = {
    {"MTIA", "12"},
    {"MTI=", "12"},
    {"MQAA", "1"},
    {"MQ==", "1"},
    {"MQ", "1"},
    {"MTIz", "123"},
    {"NDcxMQAA", "4711"},
    {"", ""},
    {"dXNlckBleGFtcGxlLmNvbQ==", "user@example.com"},
};

} // namespace

TEST(Base64, encodesWithTheCallersPad)
{
    for (const EncodeCase& c : encodeCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64_encode(QString::fromLatin1(c.text), QString::fromLatin1(c.pad)), QLatin1String(c.encoded));
    }
}

TEST(Base64, decodesAndDropsPadNuls)
{
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Base64_decode(QString::fromLatin1(c.encoded)), QLatin1String(c.text));
    }
}

TEST(Base64, roundTripsUnsubscribeIdsAndByteText)
{
    for (int id = 0; id < 2000; id += 7) {
        const QString text = QString::number(id);
        ASSERT_EQ(Base64_decode(Base64_encode(text, QStringLiteral("A"))), text);
    }
    QString bytes;
    for (int code = 1; code < 256; ++code)
        bytes += QChar(code);
    EXPECT_EQ(Base64_decode(Base64_encode(bytes, QStringLiteral("="))), bytes);
}

TEST(Base64, longTextIsOneLine)
{
    const QString encoded = Base64_encode(QString(200, QLatin1Char('x')), QStringLiteral("="));
    EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));
    EXPECT_EQ(encoded.size(), 268);
}

TEST(Base64, badInputKeepsGroupPositions)
{
    // A character outside the alphabet occupies its place and counts as -1: "MT I" gives "1" (M, T)
    // and the low eight bits of -1 x 64 + 8 (I), 200; the lone "z" gives nothing.
    EXPECT_EQ(Base64_decode(QStringLiteral("MT Iz")), QStringLiteral("1") + QChar(200));
    // A line break shifts every later group: "\r\nMT" gives 243 and 19, "Iz" gives "#".
    EXPECT_EQ(Base64_decode(QStringLiteral("MTIz\r\nMTIz")),
              QStringLiteral("123") + QChar(243) + QChar(19) + QStringLiteral("#"));
    // Characters outside the alphabet make no byte of their own.
    EXPECT_EQ(Base64_decode(QStringLiteral("****")), QString());
}

TEST(Base64, conversions)
{
    EXPECT_EQ(memeencode(0), QStringLiteral("A"));
    EXPECT_EQ(memeencode(63), QStringLiteral("/"));
    EXPECT_EQ(memeencode(-1), QString());
    EXPECT_EQ(memeencode(64), QString());
    EXPECT_EQ(mimedecode(QStringLiteral("z")), 51);
    EXPECT_EQ(mimedecode(QStringLiteral("=")), -1);
    EXPECT_EQ(mimedecode(QString()), -1);
}

TEST_F(HomeTest, base64EmptyPadFailsWithForcedTraceLine)
{
    QDir().mkpath(home.file(QStringLiteral("data/debug")));
    SetDataPath(home.file(QStringLiteral("data")));
    SetDebugMode(false);
    EXPECT_EQ(Base64_encode(QStringLiteral("12"), QString()), QString());
    QFile trace(home.file(QStringLiteral("data/debug/trace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Base64/Base64_encode: Error "));
    SetDataPath(QString());
}
