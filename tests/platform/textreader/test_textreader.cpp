/*
 * Tests TextReader, which reads a delimited text file record by record. Setters choose the file,
 * separator, quoting, blank-line skipping and a byte bound per record. open() makes the first line
 * record 0, readNext() moves on, and field(i) counts from 1. The reader picks one decoding for the
 * whole file, splits quoted fields across line breaks, skips and counts records over the bound,
 * and reports errors as text. run() reads the same way from the event loop, raising lineRead per
 * record and endOfFile once, and can be paused or stopped, or have the reader deleted inside its
 * own signal.
 */
#include "platform/textreader/TextReader.h"
#include "support/TestHome.h"

#include <QFile>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <vector>

using textreader::TextReader;

namespace {

using Records = std::vector<QStringList>;

class TextReaderTest : public HomeTest
{
protected:
    // Writes the bytes unchanged to a file in the test's home, emptying any earlier file of that
    // name, and returns its path.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("input.csv"))
    {
        const QString path = home.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // Every record of the file as the reader splits it, the first line included.
    Records readAll(const QString& path, bool skipBlank = true)
    {
        // Each call uses a new reader set for comma-separated, quoted fields, so cases share no
        // state.
        TextReader reader;
        reader.setFileName(path);
        reader.setFieldSeparator(QLatin1Char(','));
        reader.setQuotedFields(true);
        reader.setSkipBlankLines(skipBlank);
        Records records;
        // A file that fails to open gives no records, and the caller's comparison then reports the
        // failure.
        if (!reader.open())
            return records;
        do {
            // The first line is record 0 and each readNext adds one, so the number equals the
            // count of records already kept.
            EXPECT_EQ(reader.recordNumber(), qint64(records.size()));
            QStringList fields;
            // Field numbers run from 1 to fieldCount, so each record keeps exactly as many fields
            // as its own line has.
            for (int i = 1; i <= reader.fieldCount(); ++i)
                fields << reader.field(i);
            records.push_back(fields);
        } while (reader.readNext());
        // Checked after the loop, because readNext also returns false on an error, and the loop
        // alone cannot tell that from the end of the file.
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
        return records;
    }
};

struct Case
{
    const char* name;
    QByteArray bytes;
    Records expected;
};

} // namespace

TEST_F(TextReaderTest, splitsEachCaseAsExpected)
{
    // Built from code points, so the expectations do not depend on the encoding of this source
    // file.
    const QString euro = QString(QChar(0x20AC));
    const QString eAcute = QString(QChar(0xE9));
    // clang-format off
    const std::vector<Case> cases = {
        {"plain LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"CR only", "a,b\r1,2\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"no final line end", "a\n1", {{"a"}, {"1"}}},
        {"empty last line", "a\n1\n\n", {{"a"}, {"1"}}},
        {"blank lines inside", "a\n\n1\r\n\r\n2\n", {{"a"}, {"1"}, {"2"}}},
        {"quoted separator", "a,b\n\"x,y\",z\n", {{"a", "b"}, {"x,y", "z"}}},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
        {"line breaks inside quotes", "a,b\n\"one\r\ntwo\nthree\",4\n", {{"a", "b"}, {"one\r\ntwo\nthree", "4"}}},
        {"quote inside unquoted field", "a\nit\"s\n", {{"a"}, {"it\"s"}}},
        {"text after closing quote", "a\n\"x\"y,z\n", {{"a"}, {"xy", "z"}}},
        {"empty quoted field", "a,b\n\"\",2\n", {{"a", "b"}, {"", "2"}}},
        {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
        {"blanks kept", "a, b \n 1 ,2\n", {{"a", " b "}, {" 1 ", "2"}}},
        {"ragged rows", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
        {"UTF-8 BOM dropped", "\xEF\xBB\xBF" "Email,Name\nx@y.z,Jos\xC3\xA9\n", {{"Email", "Name"}, {"x@y.z", "Jos" + eAcute}}},
        {"Windows-1252", "Name,Price\nJos\xE9,\x80" "5\n", {{"Name", "Price"}, {"Jos" + eAcute, euro + "5"}}},
        {"BOM then Windows-1252", "\xEF\xBB\xBF" "Name\n\xE9\n", {{"Name"}, {eAcute}}},
        {"quote in the first line", "\"E,mail\",Name\n1,2\n", {{"E,mail", "Name"}, {"1", "2"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the case in any failure, since all cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(write(c.bytes)), c.expected);
    }
}

TEST_F(TextReaderTest, blankLinesCountWhenTheSwitchIsOff)
{
    // With skipping off, an empty line becomes a record of one empty field instead of being passed
    // over.
    EXPECT_EQ(readAll(write("a\n\n1\n"), false), (Records{{"a"}, {""}, {"1"}}));
}

TEST_F(TextReaderTest, fieldsBeyondALineAreEmptyAndNumbersCountFromOne)
{
    TextReader reader;
    reader.setFileName(write("a,b\n"));
    ASSERT_TRUE(reader.open());
    // Right after open, the header line is current: record 0 with its two fields.
    EXPECT_EQ(reader.recordNumber(), 0);
    EXPECT_EQ(reader.fieldCount(), 2);
    // Numbers outside 1 to fieldCount, here 0 and 3, give an empty string rather than failing.
    EXPECT_EQ(reader.field(0), QString());
    EXPECT_EQ(reader.field(3), QString());
    // A file of one line has no next record, and reaching the end is not an error.
    EXPECT_FALSE(reader.readNext());
    EXPECT_FALSE(reader.hasError());
}

TEST_F(TextReaderTest, missingOrEmptyFileFailsToOpen)
{
    TextReader reader;
    reader.setFileName(home.file(QStringLiteral("none.csv")));
    // A missing file and a file of zero bytes both fail to open and set an error.
    EXPECT_FALSE(reader.open());
    EXPECT_TRUE(reader.hasError());
    reader.setFileName(write(""));
    EXPECT_FALSE(reader.open());
    EXPECT_TRUE(reader.hasError());
}

TEST_F(TextReaderTest, decodingIsDecidedOverTheWholeFileAcrossReadChunks)
{
    // Valid UTF-8 for more than a read chunk, then one Windows-1252 byte: the whole file is 1252.
    QByteArray bytes = "Name\n";
    const QByteArray line = "Jos\xC3\xA9\n";
    // Repeating the valid line up to 3 MB puts the single Windows-1252 byte well past the first
    // read chunk, so a choice made on that chunk alone would differ.
    while (bytes.size() < 3 * 1024 * 1024)
        bytes += line;
    bytes += "caf\xE9\n";
    TextReader reader;
    reader.setFileName(write(bytes));
    ASSERT_TRUE(reader.open());
    // One invalid byte anywhere decides for Windows-1252, so the UTF-8 bytes of the first data
    // line are read as single-byte characters.
    EXPECT_FALSE(reader.isUtf8());
    ASSERT_TRUE(reader.readNext());
    EXPECT_EQ(reader.field(1), QString::fromUtf8("Jos\xC3\x83\xC2\xA9"));

    // A multi-byte sequence split by a chunk end stays valid UTF-8.
    QByteArray utf8 = "Name\n";
    // The 5 header bytes plus 1048570 fill bytes end at offset 1048575, so the three-byte sequence
    // starts on the last byte of the first 1 MB chunk and ends in the second.
    utf8 += QByteArray(1024 * 1024 - utf8.size() - 1, 'x');
    utf8 += "\xE2\x82\xAC\n";
    reader.setFileName(write(utf8, QStringLiteral("split.csv")));
    ASSERT_TRUE(reader.open());
    EXPECT_TRUE(reader.isUtf8());
    ASSERT_TRUE(reader.readNext());
    EXPECT_TRUE(reader.field(1).endsWith(QChar(0x20AC)));
}

TEST_F(TextReaderTest, overlongRecordIsAnError)
{
    QByteArray bytes = "a\n\"";
    bytes += QByteArray(3 * 1024 * 1024, 'x');
    TextReader reader;
    // The record that begins with the open quote runs past this 2 MB bound, so readNext fails and
    // sets an error instead of returning the record.
    reader.setMaxRecordBytes(2 * 1024 * 1024);
    reader.setFileName(write(bytes));
    ASSERT_TRUE(reader.open());
    EXPECT_FALSE(reader.readNext());
    EXPECT_TRUE(reader.hasError());
}

TEST_F(TextReaderTest, byteOrderMarkSelectsUtf16OrUtf32)
{
    // CR LF line ends, plus a quoted field holding an LF and a character beyond the Basic
    // Multilingual Plane, which UTF-16 stores as a surrogate pair and UTF-32 as one unit.
    const QString text = QStringLiteral("Email,Name\r\nx@y.z,\"Jos\u00E9\n\U0001F600\"\r\n");
    const Records expected = {{"Email", "Name"}, {"x@y.z", QStringLiteral("Jos\u00E9\n\U0001F600")}};
    for (const auto encoding :
         {QStringConverter::Utf16LE, QStringConverter::Utf16BE, QStringConverter::Utf32LE, QStringConverter::Utf32BE}) {
        SCOPED_TRACE(QStringConverter::nameForEncoding(encoding));
        // WriteBom puts the byte order mark in front, and the mark is what selects the encoding
        // for the reader.
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = encoder(text);
        EXPECT_EQ(readAll(write(bytes)), expected);
    }
}

TEST_F(TextReaderTest, surrogatePairSplitByAReadReadsAsInOnePiece)
{
    // An unpaired first half, then a pair whose second half begins the second 1 MB read.
    const QString tail = QStringLiteral("\xD83D\xD83D\xDE00\n");
    const QString head = QStringLiteral("Name\n");
    // Counted in UTF-16 units: half of 1 MB is 524288, less 2 for the lone half and the pair's
    // first half, less 5 for the header, gives 524281.
    const qsizetype fill = 1024 * 1024 / 2 - 2 - head.size();
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        SCOPED_TRACE(QStringConverter::nameForEncoding(encoding));
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        // The same tail read without a split gives the reference: whatever the reader makes of the
        // lone half and the pair, the split file must give the same.
        const Records whole = readAll(write(encoder(head + u'x' + tail), QStringLiteral("whole.csv")));
        ASSERT_EQ(whole.size(), 2u);
        // Drops the single x before the tail, leaving only the reader's rendering of the tail.
        const QString expected = whole[1].value(0).mid(1);
        EXPECT_TRUE(expected.endsWith(QStringLiteral("\U0001F600"))) << expected.toStdString();

        QStringEncoder splitEncoder(encoding, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = splitEncoder(head + QString(fill, u'x') + tail);
        // Traces the layout: 2 BOM bytes plus 2 x (5 + 524281) is 1048574, then 2 bytes each for
        // the lone half and the pair's first half, so the second half starts at byte 1048578,
        // which is 2 + 1 MB.
        ASSERT_EQ(bytes.indexOf(QByteArrayView(encoding == QStringConverter::Utf16LE ? "\x00\xDE" : "\xDE\x00", 2)),
                  2 + 1024 * 1024);
        const Records split = readAll(write(bytes, QStringLiteral("split.csv")));
        ASSERT_EQ(split.size(), 2u);
        const QString got = split[1].value(0);
        // Length and ending together show that the fill came through whole and the tail matches
        // the unsplit read; comparing std::string values gives a readable failure message.
        EXPECT_EQ(got.size(), fill + expected.size());
        EXPECT_EQ(got.right(expected.size()).toStdString(), expected.toStdString());
    }
}

TEST_F(TextReaderTest, quoteLeftOpenAtTheEndIsAnErrorNamingItsLine)
{
    TextReader reader;
    reader.setFileName(write("a\n1\n\"open,1\n2\n"));
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.readNext());
    EXPECT_FALSE(reader.readNext());
    EXPECT_EQ(reader.errorString(),
              "Line 3 of the file opens a quoted field that is not closed before the end of the file");
}

TEST_F(TextReaderTest, lineOverTheBoundIsSkippedAndCountedAndLinesKeepTheirNumbers)
{
    // Lines are: 1 h, 2 short, 3 a 5000-byte line, 4 and 5 a quoted field of over 3000 bytes, 6
    // and 7 a quoted field, 8 after.
    const QByteArray bytes = "h\nshort\n" + QByteArray(5000, 'x') + "\n\"" + QByteArray(3000, 'y') + "\r\n" +
                             QByteArray(10, 'y') + "\"\n\"two\r\nlines\"\nafter\n";
    TextReader reader;
    // Both long records exceed this 1024-byte bound and are skipped; the rest keep the line number
    // on which their record starts.
    reader.setMaxRecordBytes(1024);
    reader.setFileName(write(bytes));
    ASSERT_TRUE(reader.open());
    std::vector<std::pair<QString, qint64>> seen;
    do
        seen.emplace_back(reader.field(1), reader.lineNumber());
    while (reader.readNext());
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    const std::vector<std::pair<QString, qint64>> expected = {
        {"h", 1}, {"short", 2}, {"two\r\nlines", 6}, {"after", 8}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(reader.skippedLines(), 2);
    EXPECT_EQ(reader.firstSkippedLines(), (std::vector<qint64>{3, 4}));

    // A first line over the bound is no header: the file cannot be used.
    reader.setMaxRecordBytes(10);
    reader.setFileName(write("0123456789abc\nx\n", QStringLiteral("long.csv")));
    EXPECT_FALSE(reader.open());
    // The bound is shown in MB exactly as QString::number prints 10 / 1048576.0, so the expected
    // text is built the same way.
    EXPECT_EQ(reader.errorString(),
              "The first line of the file is longer than " + QString::number(10 / 1048576.0) + " MB");
}

TEST_F(TextReaderTest, runRaisesLineEventsThenEndOfFileAndStopEndsIt)
{
    QByteArray bytes = "Email\n";
    for (int i = 0; i < 5000; ++i)
        bytes += "a" + QByteArray::number(i) + "@x.org\n";
    const QString path = write(bytes);

    TextReader reader;
    reader.setFileName(path);
    reader.setSliceMilliseconds(1);
    std::vector<qint64> numbers;
    QObject::connect(&reader, &TextReader::lineRead, [&] { numbers.push_back(reader.recordNumber()); });
    QSignalSpy ends(&reader, &TextReader::endOfFile);
    ASSERT_TRUE(reader.run());
    EXPECT_TRUE(numbers.empty()); // nothing before the event loop runs
    // qWaitFor turns the event loop until endOfFile has fired once, for at most 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count() == 1; }, 10000));
    // 5001 events: the header as record 0, plus the 5000 address lines numbered 1 to 5000.
    ASSERT_EQ(numbers.size(), 5001u);
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers.back(), 5000);
    EXPECT_DOUBLE_EQ(reader.percent(), 100.0);

    // Stopped from a line handler: no further event.
    TextReader stopped;
    stopped.setFileName(path);
    int lines = 0;
    QObject::connect(&stopped, &TextReader::lineRead, [&] {
        if (++lines == 10)
            stopped.stop();
    });
    QSignalSpy stoppedEnds(&stopped, &TextReader::endOfFile);
    ASSERT_TRUE(stopped.run());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines >= 10; }, 10000));
    // Extra event-loop time lets any event queued after stop arrive, so the counts below would
    // catch it.
    QTest::qWait(50);
    EXPECT_EQ(lines, 10);
    EXPECT_EQ(stoppedEnds.count(), 0);
    EXPECT_FALSE(stopped.isOpen());
}

TEST_F(TextReaderTest, pausedReaderWaitsUntilResumed)
{
    QByteArray bytes = "Email\n";
    for (int i = 0; i < 100; ++i)
        bytes += "x\n";
    TextReader reader;
    reader.setFileName(write(bytes));
    int lines = 0;
    QObject::connect(&reader, &TextReader::lineRead, [&] {
        if (++lines == 5)
            reader.setPaused(true);
    });
    QSignalSpy ends(&reader, &TextReader::endOfFile);
    ASSERT_TRUE(reader.run());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines >= 5; }, 10000));
    // 30 ms more of event loop with no new lines shows that the pause holds.
    QTest::qWait(30);
    EXPECT_EQ(lines, 5);
    reader.setPaused(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count() == 1; }, 5000));
    // Resuming finishes the file: the header plus 100 lines gives 101 events and one endOfFile.
    EXPECT_EQ(lines, 101);
}

TEST_F(TextReaderTest, readerDeletedByItsOwnerRaisesNothingMore)
{
    QByteArray bytes = "Email\n";
    for (int i = 0; i < 1000; ++i)
        bytes += "x\n";
    auto* owner = new QObject;
    // The reader is a child of owner, so deleting owner deletes the reader too.
    auto* reader = new TextReader(owner);
    reader->setFileName(write(bytes));
    int lines = 0;
    QObject::connect(reader, &TextReader::lineRead, [&] {
        if (++lines == 3)
            delete owner; // the reader goes with it, inside its own signal
    });
    ASSERT_TRUE(reader->run());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines >= 3; }, 10000));
    // 50 ms more of event loop shows that no further lineRead arrives after the deletion.
    QTest::qWait(50);
    EXPECT_EQ(lines, 3);
}
