/*
 * Tests the report module end to end. It parses XML report definitions, opens Report objects over
 * a query on a test database, pages their rows, exports them to PDF, RTF, HTML and text, and reads
 * the exports back with outside tools. It also checks ReportView paging and zoom, rtfEscaped, and
 * how TextFileDocument splits and pages a text file. ReportTest builds a fresh People table for
 * each test, parses the Bounces definition, and opens reports with the txtListName header field
 * set to "People".
 */
#include "ExportReaders.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/report/Report.h"
#include "platform/report/ReportDefinition.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportView.h"
#include "platform/report/TextFileDocument.h"
#include "support/TestHome.h"

#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace report;

namespace {

// Holds two reports, so parsing must pick the right one by name. rows="40" gives 40 rows a page,
// and the header line is filled from the txtListName field passed at open.
constexpr const char* rowsDefinition = R"(<?xml version="1.0" encoding="UTF-8"?>
<reports format="1">
  <report name="Other"><columns><column caption="X" column="X"/></columns></report>
  <report name="Bounces" title="Bounced addresses">
    <page size="A4" margin="10" font="Sans Serif" font-size="9" rows="40"/>
    <header><line caption="List:" field="txtListName"/></header>
    <columns>
      <column caption="Email Address" column="EmailAddress" width="60"/>
      <column caption="Bounce Date" column="BounceDate" format="date" width="30"/>
    </columns>
    <empty>Nothing bounced.</empty>
  </report>
</reports>)";

std::string text(const QString& s)
{
    return s.toStdString();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ReportDefinition, readsTheNamedReportAndRefusesBadFiles)
{
    QString error;
    const std::optional<ReportDefinition> def =
        parseDefinition(rowsDefinition, QStringLiteral("Bounces"), QStringLiteral("test.xml"), &error);
    ASSERT_TRUE(def) << text(error);
    EXPECT_EQ(def->title, QStringLiteral("Bounced addresses"));
    EXPECT_EQ(def->pageLayout.pageSize().id(), QPageSize::A4);
    EXPECT_DOUBLE_EQ(def->fontSize, 9);
    ASSERT_EQ(def->header.size(), 1);
    EXPECT_EQ(def->header[0].field, QStringLiteral("txtListName"));
    ASSERT_EQ(def->columns.size(), 2);
    EXPECT_EQ(def->columns[1].format, ValueFormat::Date);
    EXPECT_EQ(def->columns[1].width, 30);
    EXPECT_EQ(def->emptyText, QStringLiteral("Nothing bounced."));

    // Each malformed document must fail with an error that contains its reason text; the last one
    // is cut off mid-element.
    const struct
    {
        const char* xml;
        const char* reason;
        // clang-format off
    } bad[] = {
        {"<reports><report name=\"Else\"/></reports>", "holds no report named"},
        {"<layout/>", "no report definition file"},
        {"<reports><report name=\"Bounces\"><bogus/></report></reports>", "unknown element"},
        {"<reports><report name=\"Bounces\"><columns><column column=\"A\" width=\"0\"/></columns></report></reports>", "bad width"},
        {"<reports><report name=\"Bounces\"><header><line format=\"money\"/></header></report></reports>", "unknown format"},
        {"<reports><report name=\"Bounces\"><page size=\"Tabloid\"/></report></reports>", "bad size"},
        {"<reports><report name=\"Bounces\"><header>", "cannot be read"},
    };
    // clang-format on
    for (const auto& [xml, reason] : bad) {
        SCOPED_TRACE(xml);
        QString why;
        EXPECT_FALSE(parseDefinition(xml, QStringLiteral("Bounces"), QStringLiteral("test.xml"), &why));
        EXPECT_TRUE(why.contains(QLatin1String(reason))) << text(why);
    }
    QString why;
    // A missing file fails before any parsing, at the open step.
    EXPECT_FALSE(loadDefinition(QStringLiteral("/nonexistent/x.xml"), QStringLiteral("Bounces"), &why));
    EXPECT_TRUE(why.contains(QLatin1String("cannot be opened"))) << text(why);
}

TEST(ReportDefinition, shippedDefinitionsLoadUnderTheirNames)
{
    const struct
    {
        const char* file;
        const char* name;
        int columns;
    } shipped[] = {
        {"SummaryReport.xml", "Summary Report", 0},
        {"BounceDetailedReport.xml", "Bounce Detailed Report", 2},
        {"UnsubscribeDetailedReport.xml", "Unsubscribe Detailed Report", 2},
        {"EmailDomainDistribution.xml", "Email Domain Distribution", 2},
    };
    // The definitions shipped in the source tree must load under their names, and each must show
    // the txtListName header line.
    for (const auto& [file, name, columns] : shipped) {
        SCOPED_TRACE(file);
        QString error;
        const std::optional<ReportDefinition> def = loadDefinition(
            QStringLiteral(PV_SOURCE_DIR "/resources/reports/") + QLatin1String(file), QLatin1String(name), &error);
        ASSERT_TRUE(def) << text(error);
        EXPECT_EQ(def->columns.size(), columns);
        bool showsListName = false;
        for (const ReportLine& line : def->header)
            showsListName |= line.field == QLatin1String("txtListName");
        EXPECT_TRUE(showsListName);
    }
}

class ReportTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        dbPath = home.file(QStringLiteral("rows.db"));
        // Each test gets its own database file inside the test home.
        ASSERT_TRUE(conn.open(dbPath, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(conn.exec(QStringLiteral("CREATE TABLE People (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                             "EmailAddress TEXT(100) COLLATE NOCASE, BounceDate TEXT)")));
        QString error;
        def = *parseDefinition(rowsDefinition, QStringLiteral("Bounces"), QStringLiteral("test.xml"), &error);
        // A fixed date format makes the expected strings exact; it drops the seconds of the stored
        // time.
        options.dateText = [](const QDateTime& when) { return when.toString(QStringLiteral("dd.MM.yyyy hh:mm")); };
    }

    void addRows(int count)
    {
        // All inserts share one transaction. Rows are named row1 … rowN in insertion order.
        db::Transaction txn(conn);
        for (int i = 1; i <= count; ++i)
            ASSERT_TRUE(
                db::execute(conn,
                            QStringLiteral("INSERT INTO People (EmailAddress, BounceDate) VALUES (?, ?)"),
                            {QStringLiteral("row%1@example.org").arg(i), QStringLiteral("2026-03-05 14:07:33")}));
        ASSERT_TRUE(txn.commit());
    }

    std::unique_ptr<Report> open(QString* error = nullptr) { return open(allRows, error); }
    // The header field txtListName is given as "People"; open() without a source selects every
    // row.
    std::unique_ptr<Report> open(const QString& source, QString* error)
    {
        return Report::open(
            def, dbPath, source, {{QStringLiteral("txtListName"), QStringLiteral("People")}}, options, error);
    }

    const QString allRows = QStringLiteral("SELECT EmailAddress, BounceDate FROM People");
    QString dbPath;
    db::Connection conn;
    ReportDefinition def;
    ReportOptions options;
};

TEST_F(ReportTest, pagesHoldTheirRowsAsText)
{
    addRows(95);
    QString error;
    const std::unique_ptr<Report> report = open(&error);
    ASSERT_TRUE(report) << text(error);
    EXPECT_EQ(report->rowCount(), 95);
    // 95 rows at 40 a page give pages of 40, 40 and 15 rows.
    EXPECT_EQ(report->pageCount(), 3);
    EXPECT_EQ(report->rowsOnPage(2), 15);
    ASSERT_EQ(report->headerLines().size(), 1);
    EXPECT_EQ(report->headerLines()[0].second, QStringLiteral("People"));

    QStringList seen;
    // The offset is zero-based, so offset 40 and count 3 read rows 41 to 43.
    ASSERT_TRUE(report->readRows(
        40,
        3,
        [&](const QStringList& row) {
            seen << row.join(QLatin1Char('|'));
            return true;
        },
        &error));
    EXPECT_EQ(seen,
              QStringList({QStringLiteral("row41@example.org|05.03.2026 14:07"),
                           QStringLiteral("row42@example.org|05.03.2026 14:07"),
                           QStringLiteral("row43@example.org|05.03.2026 14:07")}));

    // A small image serves only as the paint device the page is laid out for.
    QImage device(10, 10, QImage::Format_RGB32);
    const std::unique_ptr<QTextDocument> last = report->page(2, device, &error);
    ASSERT_TRUE(last) << text(error);
    const QString lastText = last->toPlainText();
    EXPECT_TRUE(lastText.contains(QLatin1String("row81@example.org")));
    EXPECT_TRUE(lastText.contains(QLatin1String("row95@example.org")));
    EXPECT_FALSE(lastText.contains(QLatin1String("row80@example.org")));
    EXPECT_TRUE(lastText.contains(QLatin1String("Bounced addresses")));
    // Page index 3 is past the last page, so no document is returned.
    EXPECT_FALSE(report->page(3, device, &error));
}

TEST_F(ReportTest, anEmptySourceIsOnePageWithTheEmptyText)
{
    // The table is empty, yet the report still has one page, which shows the definition's empty
    // text.
    const std::unique_ptr<Report> report = open();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->pageCount(), 1);
    QImage device(10, 10, QImage::Format_RGB32);
    const std::unique_ptr<QTextDocument> page = report->page(0, device, nullptr);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->toPlainText().contains(QLatin1String("Nothing bounced.")));
}

TEST_F(ReportTest, openRefusesWhatTheDefinitionCannotShow)
{
    const struct
    {
        const char* source;
        const char* reason;
    } cases[] = {
        {"DELETE FROM People", "not authorized"},
        {"SELECT EmailAddress FROM People", "BounceDate"},
        {"SELECT * FROM Nobody", "no such table"},
    };
    for (const auto& [source, reason] : cases) {
        SCOPED_TRACE(source);
        QString error;
        EXPECT_FALSE(open(QString::fromLatin1(source), &error));
        EXPECT_TRUE(error.contains(QLatin1String(reason))) << text(error);
    }
    QString error;
    // Without the txtListName value the error names the missing field; a missing database file
    // also fails.
    EXPECT_FALSE(Report::open(def, dbPath, QStringLiteral("SELECT * FROM People"), {}, options, &error));
    EXPECT_TRUE(error.contains(QLatin1String("txtListName"))) << text(error);
    EXPECT_FALSE(
        Report::open(def, home.file(QStringLiteral("missing.db")), QStringLiteral("SELECT 1"), {}, options, &error));
}

TEST_F(ReportTest, exportsKeepMarkupInValuesAsText)
{
    addRows(95);
    // Each value holds markup of one export format (HTML tag, RTF group, HTML entity) or a
    // non-ASCII letter, and must come out as literal text.
    const QString tricky[] = {QStringLiteral("<b>bold@example.org"),
                              QStringLiteral("{\\rtf1 curly@example.org}"),
                              QStringLiteral("a&amp;b@example.org"),
                              QStringLiteral("j\u00FCrgen@example.org")};
    for (const QString& address : tricky)
        ASSERT_TRUE(db::execute(conn, QStringLiteral("INSERT INTO People (EmailAddress) VALUES (?)"), {address}));
    // 95 plus 4 rows at 40 a page makes 3 pages, which the PDF page count checks at the end.
    def.rowsPerPage = 40;
    const std::unique_ptr<Report> report = open();
    ASSERT_TRUE(report);

    const struct
    {
        ExportFormat format;
        const char* file;
        // A null reader means the file is read directly as UTF-8.
        std::optional<QString> (*read)(const QString&);
    } formats[] = {
        {ExportFormat::Pdf, "out.pdf", pdfText},
        {ExportFormat::Rtf, "out.rtf", rtfText},
        {ExportFormat::Html, "out.html", htmlText},
        {ExportFormat::Text, "out.txt", nullptr},
    };
    for (const auto& [format, file, read] : formats) {
        SCOPED_TRACE(file);
        const QString path = home.file(QLatin1String(file));
        QString error;
        ASSERT_TRUE(exportReport(*report, format, path, {}, &error)) << text(error);
        const std::optional<QString> content = read ? read(path) : QString::fromUtf8(readFile(path));
        ASSERT_TRUE(content) << "the reader failed";
        // holds() also accepts the value when unrtf placed its cell tab inside it.
        for (const QString& address : tricky)
            EXPECT_TRUE(holds(*content, address)) << text(address) << "\n" << text(content->right(2000));
        EXPECT_TRUE(content->contains(QLatin1String("row1@example.org")));
        EXPECT_TRUE(content->contains(QLatin1String("row95@example.org")));
        EXPECT_TRUE(content->contains(QLatin1String("05.03.2026 14:07")));
        if (format == ExportFormat::Html) {
            // Each value is one text node: markup in it never split it into elements.
            EXPECT_TRUE(content->split(QLatin1Char('\n')).contains(tricky[0]));
        }
    }
    EXPECT_EQ(pdfPages(home.file(QStringLiteral("out.pdf"))), 3);
}

TEST_F(ReportTest, aFailedOrStoppedExportLeavesTheOldFile)
{
    // The progress callback returns false on its first call, so every format stops. A stopped
    // export returns false with an empty error, and the existing file still holds "old".
    addRows(1500);
    const std::unique_ptr<Report> report = open();
    ASSERT_TRUE(report);
    const QString path = home.file(QStringLiteral("kept.html"));
    ASSERT_TRUE(writeFile(path, "old"));
    for (const ExportFormat format : {ExportFormat::Pdf, ExportFormat::Html, ExportFormat::Text, ExportFormat::Rtf}) {
        QString error = QStringLiteral("unset");
        EXPECT_FALSE(exportReport(
            *report, format, path, [](qint64, qint64) { return false; }, &error));
        EXPECT_TRUE(error.isEmpty()) << text(error);
        EXPECT_EQ(readFile(path), QByteArray("old"));
    }
    QString error;
    // A real failure, writing into a missing folder, does set an error text.
    EXPECT_FALSE(
        exportReport(*report, ExportFormat::Text, home.file(QStringLiteral("no/such/folder/x.txt")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ReportTest, viewShowsOnePageAtItsZoom)
{
    addRows(95);
    std::shared_ptr<Report> report = open();
    ASSERT_TRUE(report);
    // The view shares ownership of the report and starts on page 0.
    ReportView view;
    view.setDocument(report);
    EXPECT_EQ(view.pageCount(), 3);
    EXPECT_EQ(view.currentPage(), 0);
    EXPECT_TRUE(view.pageError().isEmpty());
    const QSize natural = view.pageImage().size();
    ASSERT_FALSE(natural.isEmpty());
    view.setZoom(200);
    // 200% zoom doubles the width, allowing 2 pixels for rounding.
    EXPECT_NEAR(view.pageImage().width(), 2 * natural.width(), 2);

    // The buttons are found by object name, so renaming them breaks this test.
    auto* next = view.findChild<QToolButton*>(QStringLiteral("nextPageButton"));
    auto* last = view.findChild<QToolButton*>(QStringLiteral("lastPageButton"));
    ASSERT_TRUE(next && last);
    next->click();
    EXPECT_EQ(view.currentPage(), 1);
    last->click();
    EXPECT_EQ(view.currentPage(), 2);
    EXPECT_FALSE(next->isEnabled());
    // A page past the end is clamped to the last page, index 2.
    view.setCurrentPage(10);
    EXPECT_EQ(view.currentPage(), 2);

    // A null document empties the view: 0 pages and a null image.
    view.setDocument(nullptr);
    EXPECT_EQ(view.pageCount(), 0);
    EXPECT_TRUE(view.pageImage().isNull());
}

TEST(RtfText, escapesWhatRtfWouldRead)
{
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("{\\rtf1}"), "\\{\\\\rtf1\\}"},
        {QStringLiteral("a\r\nb\nc"), "a\\line b\\line c"},
        {QStringLiteral("t\tx\x01"), "t\\tab x "},
        {QStringLiteral("\u00FC\u20AC"), "\\u252\\'fc\\u8364?"},
        {QStringLiteral("\uFFFD"), "\\u-3?"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(text(input));
        EXPECT_EQ(rtfEscaped(input), expected);
    }
}

TEST(TextFile, readsLinesAtEveryLineEndPageByPage)
{
    TestHome home;
    // CR, LF and CRLF each end a line. A final line end adds no empty line, so "\n\n" gives two
    // lines. A BOM selects UTF-8; otherwise byte 0x80 reads as "€", as in Windows-1252. Even an
    // empty file has one page.
    const struct
    {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"one\r\ntwo\rthree\nfour", {"one", "two", "three", "four"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {"\xEF\xBB\xBFutf8 \xC3\xA9", {QStringLiteral("utf8 \u00E9")}},
        {"ansi \xE9\x80", {QStringLiteral("ansi \u00E9\u20AC")}},
    };
    int n = 0;
    for (const auto& [bytes, lines] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        const QString path = home.file(QStringLiteral("log%1.txt").arg(n++));
        ASSERT_TRUE(writeFile(path, bytes));
        QString error;
        const std::unique_ptr<TextFileDocument> doc = TextFileDocument::open(path, &error);
        ASSERT_TRUE(doc) << text(error);
        EXPECT_EQ(doc->pageCount(), 1);
        EXPECT_EQ(doc->lineCount(), lines.size());
        EXPECT_EQ(doc->lines(0), lines);
    }

    QByteArray many;
    // 100 lines that alternate CRLF and CR endings, split into pages of linesPerPage lines.
    for (int i = 1; i <= 100; ++i)
        many += "line " + QByteArray::number(i) + (i % 2 ? "\r\n" : "\r");
    const QString path = home.file(QStringLiteral("many.txt"));
    ASSERT_TRUE(writeFile(path, many));
    const std::unique_ptr<TextFileDocument> doc = TextFileDocument::open(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), 3);
    const std::optional<QStringList> last = doc->lines(2);
    ASSERT_TRUE(last);
    // The last page holds what the first two full pages leave over: 100 − 2·linesPerPage lines.
    EXPECT_EQ(last->size(), 100 - 2 * TextFileDocument::linesPerPage);
    EXPECT_EQ(last->first(), QStringLiteral("line %1").arg(2 * TextFileDocument::linesPerPage + 1));
    EXPECT_EQ(last->last(), QStringLiteral("line 100"));
    QImage device(10, 10, QImage::Format_RGB32);
    const std::unique_ptr<QTextDocument> page = doc->page(1, device, nullptr);
    ASSERT_TRUE(page);
    // A page's document has one block for each line.
    EXPECT_EQ(page->blockCount(), TextFileDocument::linesPerPage);

    QString error;
    // The error for a missing file names that file.
    EXPECT_FALSE(TextFileDocument::open(home.file(QStringLiteral("gone.txt")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("gone.txt")));
}

TEST(TextFile, columnsAlignedWithBlanksLineUp)
{
    TestHome home;
    const QString path = home.file(QStringLiteral("columns.txt"));
    // Narrow and wide letters followed by two blanks: cursor position 6 is the start of the second
    // column.
    ASSERT_TRUE(writeFile(path, "iiii  1\r\nWWWW  2\r\n"));
    const std::unique_ptr<TextFileDocument> doc = TextFileDocument::open(path);
    ASSERT_TRUE(doc);
    QImage device(10, 10, QImage::Format_RGB32);
    const std::unique_ptr<QTextDocument> page = doc->page(0, device, nullptr);
    ASSERT_TRUE(page);
    const auto columnX = [&](int block) {
        const QTextLayout* layout = page->findBlockByNumber(block).layout();
        return layout->lineAt(0).cursorToX(6);
    };
    // The x positions match only when every character has the same width, so the page must use a
    // fixed-pitch font.
    EXPECT_EQ(columnX(0), columnX(1));
}
