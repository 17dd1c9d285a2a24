/*
 * Checks that a list written by exportList in the comma format is read back by the bulk list
 * import into a list with the same values. Three rows with quotes, commas, a tab, non-ASCII text,
 * numbers and dates are exported; the header is parsed with checkHeaderLine, each import column is
 * mapped to its position in that header, and an ImportRun on a second connection loads the file.
 * Both tables are then read in ID order over the imported columns and compared as joined strings.
 */
#include "ListsFixture.h"
#include "postvane/imports/ImportRun.h"
#include "postvane/imports/ListImport.h"
#include "postvane/lists/DelimitedExport.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The column names the import fills, in importColumns order; the comparison reads only these, so
// columns the import does not set are not compared.
QStringList importedColumns()
{
    QStringList columns;
    for (const imports::ImportColumn& column : imports::importColumns)
        columns << QString::fromLatin1(column.column);
    return columns;
}

} // namespace

// What the list export writes as a comma file (the form the list import reads), the list import
// reads back into an equal list.
TEST_F(ListsTest, anExportedListImportsBackIntoAnEqualList)
{
    makeList(QStringLiteral("Source"));
    addAddress(QStringLiteral("Source"),
               QStringLiteral("ann@x.org"),
               {{"FirstName", "Ann"},
                {"Company", "Smith, Jones & \"Partners\""},
                {"City", "Zoë's town"},
                {"Numeric1", 1234.5},
                {"Numeric2", 5.0},
                {"Currency", 12.25},
                {"Text1", "tab\there"},
                {"UnsubscribeDate", "2026-03-10 14:05:09"}});
    addAddress(QStringLiteral("Source"), QStringLiteral("bob@x.org"), {{"LastName", "O'Brien"}, {"Numeric3", -0.5}});
    addAddress(QStringLiteral("Source"), QStringLiteral("cy@x.org"), {{"UnsubscribeDate", "2026-01-02 00:00:00"}});

    {
        const lists::ExportFormat format = lists::ExportFormat::Comma;
        const QString path = home.file(QStringLiteral("roundtrip.txt"));
        QString error;
        ASSERT_TRUE(lists::exportList(lists, QStringLiteral("Source"), {}, path, format, {}, &error))
            << error.toStdString();

        const QString copy = QStringLiteral("FromCsv");
        makeList(copy);
        imports::ImportJob job;
        job.table = copy;
        job.filePath = path;
        job.headerNames = imports::checkHeaderLine(path).fields;
        // The export header must be the list window's columns, since the field mapping below is
        // built from it.
        ASSERT_EQ(job.headerNames, lists::listWindowColumns());
        for (int i = 0; i < imports::importColumnCount; ++i)
            job.fields[i] = int(job.headerNames.indexOf(QString::fromLatin1(imports::importColumns[i].column))) + 1;
        job.method = imports::ImportMethod::Bulk;

        // The import runs on its own connection to the same database file.
        db::Connection importConnection;
        ASSERT_TRUE(importConnection.open(lists.path(), &error)) << error.toStdString();
        // The import is given a clock that answers with the current time.
        imports::ImportRun run(importConnection, job, {}, [] { return QDateTime::currentDateTime(); }, {});
        QSignalSpy finished(&run, &imports::ImportRun::finished);
        QSignalSpy failed(&run, &imports::ImportRun::failed);
        ASSERT_TRUE(run.start(&error)) << error.toStdString();
        // Waits up to 15000 ms until either finished or failed has been emitted at least once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 15000));
        // The message after << is only built when the assertion fails, which is exactly when
        // failed holds a signal to read.
        ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();

        const QString columns = importedColumns().join(QLatin1Char(','));
        // Each row becomes its values joined with '|', in ID order, so both lists must hold equal
        // rows in the same order.
        const auto table = [&](const QString& list) {
            db::Statement query(lists,
                                QStringLiteral("SELECT %1 FROM %2 ORDER BY ID").arg(columns, db::quoteIdent(list)));
            QStringList all;
            while (query.next()) {
                QStringList cells;
                for (int c = 0; c < query.columnCount(); ++c)
                    cells << query.value(c).toString();
                all << cells.join(QLatin1Char('|'));
            }
            return all;
        };
        EXPECT_EQ(table(copy), table(QStringLiteral("Source")));
    }
}
