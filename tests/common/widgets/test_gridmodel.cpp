/*
 * Tests Grid and its GridModel over a real list table made by the schema code. Rows are added in
 * one transaction, and the grid reads them through its own connection to the file. Each grid
 * result is compared with the IDs that the same ordering gives in plain SQL. The tests cover
 * paging, sorting, grouping, background ordering of long lists, editing and storing, new records,
 * refused edits, deletes, conditions and colours, find, and layouts. Grid rows count from 1 and
 * model rows from 0, and the model has one extra new-row line at the end.
 */
#include "common/core/Schema.h"
#include "common/widgets/Grid.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Header sections count from 0, so LastName is section 2. Sort keys, group keys and find columns
// count from 1, with 0 meaning none: 1 is EmailAddress, 2 FirstName, 3 LastName and 4 City.
const QStringList fields = {QStringLiteral("EmailAddress"),
                            QStringLiteral("FirstName"),
                            QStringLiteral("LastName"),
                            QStringLiteral("City"),
                            QStringLiteral("Numeric1"),
                            QStringLiteral("AddedDate"),
                            QStringLiteral("BounceDate"),
                            QStringLiteral("ID")};

// A real list table on disk, read by a grid through its own connection.
class ListGridTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        path = home.file(QStringLiteral("velmoranlists.sto"));
        ASSERT_TRUE(conn.open(path, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createListTable(conn, QStringLiteral("Leads")));
    }

    // For row i: LastName is Null when i is a multiple of 7, and otherwise the letter at (i * 7)
    // mod 26 followed by "name". City cycles by i mod 5 through Oslo, bergen, Bergen, Null and
    // Tromso. Numeric1 is i mod 10. Example: i = 2 gives "oname", Bergen and 2, while i = 3 gives
    // a Null City.
    void addRows(int count)
    {
        ASSERT_TRUE(conn.exec(QStringLiteral("BEGIN")));
        db::Statement insert(conn,
                             QStringLiteral("INSERT INTO Leads (EmailAddress, FirstName, LastName, City, Numeric1) "
                                            "VALUES (?, ?, ?, ?, ?)"));
        const char* cities[] = {"Oslo", "bergen", "Bergen", nullptr, "Tromso"};
        for (int i = 1; i <= count; ++i) {
            // The prepared statement is reset before each row so it can be bound and run again
            // inside the one transaction.
            insert.reset();
            insert.bind(1, QStringLiteral("user%1@example.org").arg(i))
                .bind(2, QStringLiteral("First%1").arg(i))
                .bind(3, i % 7 == 0 ? QVariant() : QVariant(QStringLiteral("%1name").arg(QChar('a' + (i * 7) % 26))))
                .bind(4, cities[i % 5] ? QVariant(QString::fromLatin1(cities[i % 5])) : QVariant())
                .bind(5, double(i % 10));
            ASSERT_TRUE(insert.run());
        }
        ASSERT_TRUE(conn.exec(QStringLiteral("COMMIT")));
    }

    // Binds the grid to the Leads fields with ID as the key and no condition, editable unless told
    // otherwise. A failed rebind stops the test with its message.
    void bind(bool editable = true)
    {
        ASSERT_TRUE(grid.setDatabase(path));
        grid.setTableSource(QStringLiteral("Leads"), fields, QStringLiteral("ID"), {}, editable);
        QString error;
        ASSERT_TRUE(grid.rebind(&error)) << error.toStdString();
    }

    // First-column integers in the order the SQL gives. These are the reference that each grid
    // order is compared with.
    QList<qint64> sqlIds(const QString& sql)
    {
        QList<qint64> ids;
        db::Statement query(conn, sql);
        while (query.next())
            ids << query.integer(0);
        return ids;
    }

    QList<qint64> gridIds(int first, int last)
    {
        QList<qint64> ids;
        for (int row = first; row <= last; ++row)
            ids << grid.value(row, QStringLiteral("ID")).toLongLong();
        return ids;
    }

    GridModel* model() { return grid.gridModel(); }
    // Turns a grid row, counted from 1, and a field name into a model index. Model rows count from
    // 0, and fieldColumn finds the field's column.
    QModelIndex cell(int row, const QString& field) { return model()->index(row - 1, model()->fieldColumn(field)); }

    QString path;
    db::Connection conn;
    Grid grid;
};

} // namespace

TEST_F(ListGridTest, readsOnlyThePagesInViewAndPassesTheModelTester)
{
    addRows(2000);
    bind();
    EXPECT_EQ(grid.rowCount(), 2000);
    EXPECT_EQ(grid.recordCount(), 2000);
    // The model reports one line more than the grid: the new-row line after the last record.
    EXPECT_EQ(model()->rowCount(), 2001); // the new-row line
    const int before = model()->pagesRead();
    // A row far beyond the first page appears when asked for, at the cost of its page alone.
    EXPECT_EQ(grid.value(1999, QStringLiteral("EmailAddress")).toString(), QStringLiteral("user1999@example.org"));
    // pagesRead counts reads from the table. Reading row 1999 costs exactly one more page.
    EXPECT_EQ(model()->pagesRead(), before + 1);
    grid.resize(600, 300);
    grid.show();
    grid.setRow(1500);
    QCoreApplication::processEvents();
    // Showing row 1500 in a 300-pixel view may read the few pages around it, but no more than four
    // beyond the count from before.
    EXPECT_LE(model()->pagesRead(), before + 4);
    EXPECT_EQ(grid.row(), 1500);

    // Every row in key order, whether read from the end backwards or from the top down.
    const QList<qint64> all = sqlIds(QStringLiteral("SELECT ID FROM Leads ORDER BY ID"));
    // The grid is rebound before each full walk. Both the walk from the end backwards and the walk
    // from the top must give every ID in key order.
    ASSERT_TRUE(grid.rebind());
    QList<qint64> backwards;
    for (int row = 2000; row >= 1; --row)
        backwards.prepend(grid.value(row, QStringLiteral("ID")).toLongLong());
    EXPECT_EQ(backwards, all);
    ASSERT_TRUE(grid.rebind());
    EXPECT_EQ(gridIds(1, 2000), all);

    // The tester attaches only after the walks and checks the model through one more rebind.
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(grid.rebind());
}

TEST_F(ListGridTest, sortAndGroupGiveWhatSqlGives)
{
    addRows(300);
    bind();
    grid.horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder); // a header click on LastName
    // Header section 2 is LastName, and sortKey counts from 1, so it reports 3.
    EXPECT_EQ(grid.sortKey(), 3);
    // Records with a Null or equal LastName fall back to ID order, matching the ID tie-break in
    // the SQL.
    EXPECT_EQ(gridIds(1, 300),
              sqlIds(QStringLiteral("SELECT ID FROM Leads ORDER BY LastName COLLATE NOCASE DESC, ID")));

    // Sorts by LastName (3) inside groups by City (4), both ascending.
    ASSERT_TRUE(grid.setKeys(3, Qt::AscendingOrder, 4, Qt::AscendingOrder));
    // Group rows only, until a group is opened; letter case makes no group of its own.
    const QList<qint64> groupCounts =
        sqlIds(QStringLiteral("SELECT count(*) FROM Leads GROUP BY City COLLATE NOCASE ORDER BY City COLLATE NOCASE"));
    // While closed, each group is one row. Ignoring case, the cities form four groups, Null,
    // bergen, Oslo and Tromso, with Null first.
    ASSERT_EQ(grid.rowCount(), groupCounts.size());
    for (int row = 1; row <= grid.rowCount(); ++row)
        EXPECT_TRUE(grid.isGroupRow(row));
    // A group label gives the field, the value, or (empty) for Null, and the item count.
    EXPECT_EQ(model()->data(model()->index(0, 0)).toString(),
              QStringLiteral("City: (empty) (%1 items)").arg(groupCounts.at(0)));
    // Which spelling labels the merged group is not fixed, so either is accepted.
    EXPECT_TRUE(model()->data(model()->index(1, 0)).toString().startsWith(QStringLiteral("City: bergen (")) ||
                model()->data(model()->index(1, 0)).toString().startsWith(QStringLiteral("City: Bergen (")));

    // Grid row 2 is the bergen group. Opening it puts its records at rows 3 onwards.
    grid.setGroupOpen(2, true); // Bergen, both spellings
    ASSERT_EQ(grid.rowCount(), groupCounts.size() + groupCounts.at(1));
    EXPECT_EQ(
        gridIds(3, 2 + int(groupCounts.at(1))),
        sqlIds(QStringLiteral("SELECT ID FROM Leads WHERE City = 'bergen' ORDER BY LastName COLLATE NOCASE, ID")));
    // The next group row stands directly after the last record of the opened group.
    EXPECT_TRUE(grid.isGroupRow(3 + int(groupCounts.at(1))));
    grid.setGroupOpen(2, false);
    EXPECT_EQ(grid.rowCount(), groupCounts.size());
}

TEST_F(ListGridTest, longListShowsTheFirstRowsOfASortOrGroupThenTheRest)
{
    constexpr int rows = 25000; // long enough to be ordered in the background
    addRows(rows);
    bind();
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // orderCompleted must be emitted exactly once, when the background order finishes.
    QSignalSpy completed(model(), &GridModel::orderCompleted);
    const QList<qint64> sorted =
        sqlIds(QStringLiteral("SELECT ID FROM Leads ORDER BY LastName COLLATE NOCASE DESC, ID"));

    // setKeys returns while the order is still being built, but the row count and the first page
    // are already right.
    ASSERT_TRUE(grid.setKeys(3, Qt::DescendingOrder, 0, Qt::AscendingOrder));
    // The first page stands before the order is complete, in the order's own sequence.
    EXPECT_TRUE(model()->isOrdering());
    EXPECT_EQ(grid.rowCount(), rows);
    // The top pageSize rows already match the SQL order.
    EXPECT_EQ(gridIds(1, GridModel::pageSize), sorted.mid(0, GridModel::pageSize));
    // Waits up to 60 seconds, processing events, for the background order to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isOrdering(); }, 60000));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(grid.rowCount(), rows);
    // The last 100 rows, grid rows 24901 to 25000, match SQL positions 24900 onwards.
    EXPECT_EQ(gridIds(rows - 99, rows), sorted.mid(rows - 100));
    // Rows of the order built behind are deleted by their own keys.
    EXPECT_EQ(model()->deleteRows({0, 2}), 2);
    // Model rows 0 and 2 passed to deleteRows were the first and third sorted records. Exactly
    // those IDs are gone from the table, and deleteRows reports 2.
    EXPECT_EQ(sqlIds(QStringLiteral("SELECT count(*) FROM Leads WHERE ID IN (%1, %2)").arg(sorted[0]).arg(sorted[2])),
              QList<qint64>{0});
    // The remaining rows close up: grid rows 1 and 2 now hold the second and fourth sorted
    // records.
    EXPECT_EQ(gridIds(1, 2), (QList<qint64>{sorted[1], sorted[3]}));

    // Grouped: the groups show with their counts at once; opening one waits for the order.
    ASSERT_TRUE(grid.setKeys(3, Qt::AscendingOrder, 4, Qt::AscendingOrder));
    // Grouping also starts a background order, yet the group rows and their counts are ready at
    // once.
    EXPECT_TRUE(model()->isOrdering());
    const QList<qint64> groupCounts =
        sqlIds(QStringLiteral("SELECT count(*) FROM Leads GROUP BY City COLLATE NOCASE ORDER BY City COLLATE NOCASE"));
    ASSERT_EQ(grid.rowCount(), groupCounts.size());
    for (int row = 1; row <= grid.rowCount(); ++row)
        EXPECT_TRUE(model()
                        ->data(model()->index(row - 1, 0))
                        .toString()
                        .endsWith(QStringLiteral(" (%1 items)").arg(groupCounts.at(row - 1))))
            << row;
    grid.setGroupOpen(2, true);
    // Opening a group completes the order first, so ordering is over when setGroupOpen returns.
    EXPECT_FALSE(model()->isOrdering());
    EXPECT_EQ(
        gridIds(3, 2 + int(groupCounts.at(1))),
        sqlIds(QStringLiteral("SELECT ID FROM Leads WHERE City = 'bergen' ORDER BY LastName COLLATE NOCASE, ID")));
}

TEST_F(ListGridTest, editsAreWrittenToTheirOwnRecord)
{
    addRows(50);
    bind();
    // Under FirstName descending, First9, First8 and First7 lead as text, so grid row 3 holds ID
    // 7. The edit must reach that record by its ID.
    ASSERT_TRUE(grid.setKeys(2, Qt::DescendingOrder, 0, Qt::AscendingOrder));
    const qint64 id = grid.value(3, QStringLiteral("ID")).toLongLong();
    // setData keeps the change pending: the cell shows it while the table stays unchanged.
    ASSERT_TRUE(model()->setData(cell(3, QStringLiteral("FirstName")), QStringLiteral("Changed")));
    EXPECT_TRUE(grid.hasPendingEdit());
    EXPECT_EQ(model()->data(cell(3, QStringLiteral("FirstName"))).toString(), QStringLiteral("Changed"));
    // Nothing is written before the record is stored.
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT count(*) FROM Leads WHERE FirstName = 'Changed'")).toInt(), 0);
    // Storing writes the change to the record with that ID. Row 3 keeps its place and still shows
    // "Changed", though that value would sort last.
    ASSERT_TRUE(grid.storePendingEdit());
    EXPECT_EQ(sqlIds(QStringLiteral("SELECT ID FROM Leads WHERE FirstName = 'Changed'")), QList<qint64>{id});
    EXPECT_EQ(grid.value(3, QStringLiteral("FirstName")).toString(), QStringLiteral("Changed"));

    // Leaving the row stores it too.
    grid.setRow(5);
    ASSERT_TRUE(model()->setData(cell(5, QStringLiteral("City")), QStringLiteral("Narvik")));
    const qint64 fifth = grid.value(5, QStringLiteral("ID")).toLongLong();
    // Moving to row 6 first stores the pending City change of row 5 and leaves nothing pending.
    grid.setRow(6);
    EXPECT_FALSE(grid.hasPendingEdit());
    EXPECT_EQ(sqlIds(QStringLiteral("SELECT ID FROM Leads WHERE City = 'Narvik'")), QList<qint64>{fifth});
}

TEST_F(ListGridTest, newRecordGetsTheNextIdAndItsAddedDate)
{
    addRows(10);
    // Removing the highest ID before binding leaves nine records, IDs 1 to 9.
    ASSERT_TRUE(db::execute(conn, QStringLiteral("DELETE FROM Leads WHERE ID = 10")));
    bind();
    // Current row -1 is the new-row line.
    grid.setRow(-1);
    EXPECT_EQ(grid.row(), -1);
    // Setting column 0 of the new-row line starts a new record with that EmailAddress.
    ASSERT_TRUE(model()->setData(model()->index(model()->newRow(), 0), QStringLiteral("new@example.org")));
    int stored = 0;
    QObject::connect(&grid, &Grid::afterRecordUpdate, [&] { ++stored; });
    ASSERT_TRUE(grid.storePendingEdit());
    // afterRecordUpdate is emitted exactly once for the stored new record.
    EXPECT_EQ(stored, 1);
    // IDs are never reused: 11, not 10.
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT ID FROM Leads WHERE EmailAddress = 'new@example.org'")).toInt(),
              11);
    EXPECT_FALSE(db::scalar(conn, QStringLiteral("SELECT AddedDate FROM Leads WHERE ID = 11")).toString().isEmpty());
    // The new record joins the grid as row 10, with its ID and the AddedDate the table gave it.
    EXPECT_EQ(grid.rowCount(), 10);
    EXPECT_EQ(grid.value(10, QStringLiteral("ID")).toInt(), 11);
    EXPECT_FALSE(grid.value(10, QStringLiteral("AddedDate")).isNull());
    EXPECT_EQ(grid.row(), -1); // still on the new-row line, for the next record
}

TEST_F(ListGridTest, refusedCellOrRecordChangesNothing)
{
    addRows(5);
    bind();
    // The handler receives the column counted from 1, the old value, and pointers to the new value
    // and a cancel flag. It refuses an empty EmailAddress (1) and replaces any Numeric1 (5) value
    // with 42.
    QObject::connect(&grid, &Grid::beforeCellUpdate, [](int column, const QVariant&, QVariant* value, bool* cancel) {
        if (column == 1 && value->toString().isEmpty())
            *cancel = true;
        if (column == 5)
            *value = 42.0;
    });
    // A cancelled cell change makes setData fail, and nothing becomes pending.
    EXPECT_FALSE(model()->setData(cell(2, QStringLiteral("EmailAddress")), QString()));
    EXPECT_FALSE(grid.hasPendingEdit());
    // The text "7x" is accepted but replaced by the handler, so 42 is stored.
    ASSERT_TRUE(model()->setData(cell(2, QStringLiteral("Numeric1")), QStringLiteral("7x")));
    ASSERT_TRUE(grid.storePendingEdit());
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT Numeric1 FROM Leads WHERE ID = 2")).toDouble(), 42.0);

    bool refuse = true;
    // beforeRecordUpdate can refuse the whole store, and refuse stays true here.
    QObject::connect(&grid, &Grid::beforeRecordUpdate, [&](bool* cancel) { *cancel = refuse; });
    ASSERT_TRUE(model()->setData(cell(3, QStringLiteral("FirstName")), QStringLiteral("Nope")));
    QString error;
    // A refused store fails without a message and drops the pending edit. Both the table and the
    // grid keep First3.
    EXPECT_FALSE(grid.storePendingEdit(&error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(grid.hasPendingEdit());
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT FirstName FROM Leads WHERE ID = 3")).toString(),
              QStringLiteral("First3"));
    EXPECT_EQ(grid.value(3, QStringLiteral("FirstName")).toString(), QStringLiteral("First3"));
}

TEST_F(ListGridTest, deletesTheSelectedRecordsAfterTheQuestion)
{
    addRows(20);
    bind();
    // Under EmailAddress descending, row 2 holds ID 8, row 3 holds ID 7 and row 7 holds ID 3, so
    // the IDs are read before deleting.
    ASSERT_TRUE(grid.setKeys(1, Qt::DescendingOrder, 0, Qt::AscendingOrder));
    const QList<qint64> doomed = {grid.value(2, QStringLiteral("ID")).toLongLong(),
                                  grid.value(3, QStringLiteral("ID")).toLongLong(),
                                  grid.value(7, QStringLiteral("ID")).toLongLong()};
    for (const int row : {2, 3, 7})
        grid.setRowSelected(row, true);
    EXPECT_EQ(grid.selectedRowCount(), 3);
    int asked = 0;
    bool cancel = true;
    // beforeDelete receives the number of selected rows and may cancel. cancel starts out true.
    QObject::connect(&grid, &Grid::beforeDelete, [&](int count, bool* c) {
        asked = count;
        *c = cancel;
    });
    // deleteSelected still returns true when the question cancels it, but deletes nothing.
    ASSERT_TRUE(grid.deleteSelected());
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT count(*) FROM Leads")).toInt(), 20);

    cancel = false;
    ASSERT_TRUE(grid.deleteSelected());
    EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT count(*) FROM Leads")).toInt(), 17);
    for (const qint64 id : doomed)
        EXPECT_EQ(db::scalar(conn, QStringLiteral("SELECT count(*) FROM Leads WHERE ID = ?"), {id}).toInt(), 0);
    EXPECT_EQ(grid.rowCount(), 17);
    // The 17 remaining rows keep the sort and leave no gaps.
    EXPECT_EQ(gridIds(1, 17),
              sqlIds(QStringLiteral("SELECT ID FROM Leads ORDER BY EmailAddress COLLATE NOCASE DESC, ID")));

    // Unsorted, the rows stand in key order; separate selections go together.
    ASSERT_TRUE(grid.setKeys(0, Qt::AscendingOrder, 0, Qt::AscendingOrder));
    // Keys 0 and 0 clear both sort and group, so grid rows stand in ID order.
    const QList<qint64> before = gridIds(1, 17);
    grid.clearSelection();
    for (const int row : {1, 5, 6, 17})
        grid.setRowSelected(row, true);
    ASSERT_TRUE(grid.deleteSelected());
    QList<qint64> expected = before;
    // Rows are removed from the highest down, so each removal leaves the positions of the rows
    // still to go unchanged.
    for (const int row : {17, 6, 5, 1})
        expected.removeAt(row - 1);
    EXPECT_EQ(sqlIds(QStringLiteral("SELECT ID FROM Leads ORDER BY ID")), expected);
    EXPECT_EQ(gridIds(1, 13), expected);
}

TEST_F(ListGridTest, conditionLimitsTheRowsAndColoursFollowTheDates)
{
    addRows(30);
    ASSERT_TRUE(db::execute(conn, QStringLiteral("UPDATE Leads SET BounceDate = '2026-01-02 03:04:05' WHERE ID = 4")));
    ASSERT_TRUE(grid.setDatabase(path));
    // The condition "ID <= 10" limits the grid to IDs 1 to 10.
    grid.setTableSource(QStringLiteral("Leads"), fields, QStringLiteral("ID"), QStringLiteral("ID <= 10"), true);
    ASSERT_TRUE(grid.rebind());
    EXPECT_EQ(grid.rowCount(), 10);
    grid.addFormatCondition(QStringLiteral("BounceDate"), Qt::red);
    // The BounceDate condition colours other columns of the matching record too. City in row 4,
    // which has the date, is red, while row 5 has no foreground colour.
    EXPECT_EQ(model()->data(cell(4, QStringLiteral("City")), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(model()->data(cell(5, QStringLiteral("City")), Qt::ForegroundRole).isValid());
}

TEST_F(ListGridTest, findsForwardBackwardAndInsideGroups)
{
    addRows(40);
    ASSERT_TRUE(db::execute(conn, QStringLiteral("UPDATE Leads SET FirstName = 'Needle' WHERE ID IN (4, 9, 33)")));
    bind();
    struct Case
    {
        const char* text;
        int start;
        int direction;
        int found; // 0 = not found
    };
    // find takes a column counted from 1, the text, a start row that is updated on success, and a
    // direction of 1 or -1. The search begins after the start row, ignores case, matches inside
    // values and does not wrap. % is plain text, and on failure the start row is left as it was.
    constexpr Case cases[] = {
        {"needle", 0, 1, 4}, // letter case ignored
        {"NEEDLE", 4, 1, 9},
        {"eedl", 9, 1, 33}, // contained
        {"needle", 33, 1, 0}, // no wrap
        {"needle", 33, -1, 9},
        {"needle", 4, -1, 0},
        {"first17", 0, 1, 17},
        {"100%", 0, 1, 0}, // wildcards are plain text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int start = c.start;
        const bool found = grid.find(2, QString::fromLatin1(c.text), start, c.direction);
        EXPECT_EQ(found, c.found != 0);
        if (c.found) {
            EXPECT_EQ(start, c.found);
            EXPECT_EQ(grid.row(), c.found);
            EXPECT_EQ(grid.column(), 2);
        } else {
            EXPECT_EQ(start, c.start);
        }
    }

    // Grouped: the group of the row found opens.
    ASSERT_TRUE(grid.setKeys(0, Qt::AscendingOrder, 4, Qt::AscendingOrder));
    int start = 0;
    // Grouped by City with all groups closed, the group of the found record opens, and start
    // points at the record row rather than at a group row.
    ASSERT_TRUE(grid.find(1, QStringLiteral("user33@"), start, 1));
    EXPECT_EQ(grid.value(start, QStringLiteral("ID")).toInt(), 33);
    EXPECT_FALSE(grid.isGroupRow(start));
}

TEST_F(ListGridTest, layoutKeepsSortAndGroup)
{
    addRows(20);
    bind();
    // Sorts by LastName descending and groups by City. The layout file keeps both keys.
    ASSERT_TRUE(grid.setKeys(3, Qt::DescendingOrder, 4, Qt::AscendingOrder));
    const QString file = home.file(QStringLiteral("ll.dat"));
    ASSERT_TRUE(grid.saveLayout(file));

    Grid other;
    ASSERT_TRUE(other.setDatabase(path));
    other.setTableSource(QStringLiteral("Leads"), fields, QStringLiteral("ID"), {}, true);
    ASSERT_TRUE(other.rebind());
    QString error;
    ASSERT_TRUE(other.loadLayout(file, &error)) << error.toStdString();
    EXPECT_EQ(other.sortKey(), 3);
    EXPECT_EQ(other.sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(other.groupKey(), 4);
    // Row 1 of the reloaded grid is a group row, so the group was applied as well as read.
    EXPECT_TRUE(other.isGroupRow(1));
}
