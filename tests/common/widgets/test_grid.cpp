/*
 * Tests Grid over a small campaign table built in SetUp. Its three rows are inserted as Bravo,
 * alpha, Charlie, so insertion order differs from a sort that ignores letter case. The fixture
 * keeps its own connection to change rows between rebinds, while the grid opens the same file by
 * path. The tests cover the model tester, a sort kept through rebind, a failed rebind, selection
 * and the current row, Return activation, saving and loading a layout, refusal of broken layout
 * files, and the choice of folder for layout files.
 */
#include "common/widgets/Grid.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Three fields: CampaignID is model column 0, CampaignName column 1 and ListName column 2.
constexpr const char* recordSource = "select CampaignID, CampaignName, ListName from tblCampaigns";

class GridTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        path = home.file(QStringLiteral("velmoran.sto"));
        ASSERT_TRUE(conn.open(path, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(
            conn.exec(QStringLiteral("create table tblCampaigns (CampaignID integer primary key autoincrement, "
                                     "CampaignName text(100) collate nocase, ListName text(100) collate nocase)")));
        // In a new table these rows get IDs 1, 2 and 3. The mixed case puts alpha first only under
        // a sort that ignores letter case.
        for (const char* name : {"Bravo", "alpha", "Charlie"})
            ASSERT_TRUE(db::execute(conn,
                                    QStringLiteral("insert into tblCampaigns (CampaignName, ListName) values (?, 'L')"),
                                    {QString::fromLatin1(name)}));
        // The database, the source and the caption are all set before rebind reads the rows.
        ASSERT_TRUE(grid.setDatabase(path));
        grid.setRecordSource(QString::fromLatin1(recordSource));
        grid.setCaption(QStringLiteral("CampaignName"), QStringLiteral("Campaign Name"));
        ASSERT_TRUE(grid.rebind());
    }

    // Campaign names in the grid's current row order. Grid rows count from 1.
    QStringList names() const
    {
        QStringList list;
        for (int row = 1; row <= grid.rowCount(); ++row)
            list << grid.value(row, QStringLiteral("CampaignName")).toString();
        return list;
    }

    QString path;
    db::Connection conn;
    Grid grid;
};

} // namespace

TEST_F(GridTest, modelPassesTheModelTester)
{
    // In Fatal mode the tester stops the test at the first model rule it sees broken during the
    // rebind.
    QAbstractItemModelTester tester(grid.gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(grid.rebind());
    // Header 1 shows the caption set in SetUp. Header 0 has no caption and shows its field name.
    EXPECT_EQ(grid.gridModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Campaign Name"));
    EXPECT_EQ(grid.gridModel()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("CampaignID"));
}

TEST_F(GridTest, rebindReadsNewRowsAndKeepsTheUsersSort)
{
    EXPECT_EQ(names(), (QStringList{"Bravo", "alpha", "Charlie"}));
    // A click on the header sorts (letter case ignored).
    grid.horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    // Setting the sort indicator, as a header click would, sorts column 1 descending without
    // letter case: Charlie, Bravo, alpha.
    EXPECT_EQ(names(), (QStringList{"Charlie", "Bravo", "alpha"}));

    ASSERT_TRUE(
        db::execute(conn, QStringLiteral("insert into tblCampaigns (CampaignName, ListName) values ('Delta', 'L')")));
    ASSERT_TRUE(db::execute(conn, QStringLiteral("delete from tblCampaigns where CampaignName = 'Bravo'")));
    // After rebind, Delta is present, Bravo is gone, and the descending sort still applies.
    ASSERT_TRUE(grid.rebind());
    EXPECT_EQ(names(), (QStringList{"Delta", "Charlie", "alpha"}));
    EXPECT_EQ(grid.sortField(), QStringLiteral("CampaignName"));
    EXPECT_EQ(grid.sortOrder(), Qt::DescendingOrder);
}

TEST_F(GridTest, failedRebindKeepsTheRows)
{
    grid.setRecordSource(QStringLiteral("select * from NoSuchTable"));
    QString error;
    // The bad source fails at rebind with a message, and the three rows read before are still
    // there.
    EXPECT_FALSE(grid.rebind(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(grid.rowCount(), 3);
}

TEST_F(GridTest, selectedRowBecomesCurrentAndGivesItsValues)
{
    // Row 0 means no selected row and no current row.
    EXPECT_EQ(GetSelectedRow(grid), 0);
    EXPECT_EQ(grid.row(), 0);
    grid.setRowSelected(3, true);
    grid.setRowSelected(2, true);
    // Rows 3 and 2 are both selected. GetSelectedRow and the current row follow the one selected
    // last, row 2, which holds alpha with ID 2.
    EXPECT_EQ(GetSelectedRow(grid), 2);
    EXPECT_EQ(grid.row(), 2);
    EXPECT_EQ(grid.value(QStringLiteral("CampaignName")).toString(), QStringLiteral("alpha"));
    // Field names are matched without letter case.
    EXPECT_EQ(grid.value(QStringLiteral("campaignid")).toLongLong(), 2);
    EXPECT_TRUE(grid.isRowSelected(3));
    EXPECT_FALSE(grid.isRowSelected(1));
}

TEST_F(GridTest, rowActivationIsSignalled)
{
    grid.show();
    QSignalSpy activated(&grid, &Grid::rowActivated);
    // setRow(1) selects the first row, since grid rows count from 1.
    grid.setRow(1);
    // Each Return on the current row is one activation; moving to another row is none.
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(activated.count(), 1);
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(grid.row(), 2);
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(activated.count(), 2);
}

TEST_F(GridTest, layoutFileRoundTrip)
{
    QHeaderView* header = grid.horizontalHeader();
    // After the move, CampaignName (section 1) is the last visible section. Stretching is turned
    // off on both grids so that the saved width of 173 stays exact.
    header->setStretchLastSection(false);
    // visualIndex(2) gives ListName's current place, and moving it to 0 puts it first.
    header->moveSection(header->visualIndex(2), 0); // ListName first
    header->resizeSection(1, 173);
    grid.sortByField(QStringLiteral("CampaignName"), Qt::AscendingOrder);
    const QString file = home.file(QStringLiteral("pl.dat"));
    ASSERT_TRUE(grid.saveLayout(file));

    // A second grid over the same file and source loads the file. The column order, the width and
    // the sort all return, and under the ascending sort that ignores case, alpha is row 1.
    Grid other;
    ASSERT_TRUE(other.setDatabase(path));
    other.setRecordSource(QString::fromLatin1(recordSource));
    ASSERT_TRUE(other.rebind());
    other.horizontalHeader()->setStretchLastSection(false);
    QString error;
    ASSERT_TRUE(other.loadLayout(file, &error)) << error.toStdString();
    EXPECT_EQ(other.horizontalHeader()->visualIndex(2), 0);
    EXPECT_EQ(other.horizontalHeader()->sectionSize(1), 173);
    EXPECT_EQ(other.sortField(), QStringLiteral("CampaignName"));
    EXPECT_EQ(other.value(1, QStringLiteral("CampaignName")).toString(), QStringLiteral("alpha"));
}

TEST_F(GridTest, unreadableLayoutFileLeavesTheDesignLayout)
{
    // Each content must be refused: an empty file, a wrong first line, an unknown version, a
    // non-number where a number belongs, an unknown field, and an unknown sort direction.
    constexpr const char* broken[] = {
        "",
        "not a layout\n",
        "PostvaneGridLayout 99\nsort\t\tasc\n",
        "PostvaneGridLayout 1\ncolumn\tCampaignName\tx\t10\t0\n",
        "PostvaneGridLayout 1\ncolumn\tNoSuchField\t0\t10\t0\n",
        "PostvaneGridLayout 1\nsort\tCampaignName\tsideways\n",
    };
    const QString file = home.file(QStringLiteral("pl.dat"));
    for (const char* content : broken) {
        SCOPED_TRACE(content);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        QString error;
        EXPECT_FALSE(grid.loadLayout(file, &error));
        EXPECT_FALSE(error.isEmpty());
        // After each refusal the design layout stays in place: columns in their original places,
        // no sort, and rows in insertion order.
        EXPECT_EQ(grid.horizontalHeader()->visualIndex(0), 0);
        EXPECT_EQ(grid.horizontalHeader()->visualIndex(2), 2);
        EXPECT_TRUE(grid.sortField().isEmpty());
        EXPECT_EQ(names(), (QStringList{"Bravo", "alpha", "Charlie"}));
    }
    // A missing file fails as well, and the error pointer may be left out.
    EXPECT_FALSE(grid.loadLayout(home.file(QStringLiteral("missing.dat"))));
}

TEST(GridLayoutPath, writesToTheDataFolderWhenTheProgramFolderIsNotWritable)
{
    TestHome home;
    const QString program = home.file(QStringLiteral("program"));
    const QString data = home.file(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(program));
    // A program folder that exists receives the file, while a program folder that does not exist
    // sends writes to the data folder.
    EXPECT_EQ(Grid::layoutWritePath(QStringLiteral("pl.dat"), program, data), program + QStringLiteral("/pl.dat"));
    const QString gone = home.file(QStringLiteral("no-such-program-folder"));
    EXPECT_EQ(Grid::layoutWritePath(QStringLiteral("pl.dat"), gone, data), data + QStringLiteral("/pl.dat"));
    // Reads use the program folder while the data folder holds no copy of the file. Once the data
    // folder holds the file, reads go there instead.
    EXPECT_EQ(Grid::layoutReadPath(QStringLiteral("pl.dat"), gone, data), gone + QStringLiteral("/pl.dat"));
    QDir().mkpath(data);
    QFile(data + QStringLiteral("/pl.dat")).open(QIODevice::WriteOnly);
    EXPECT_EQ(Grid::layoutReadPath(QStringLiteral("pl.dat"), gone, data), data + QStringLiteral("/pl.dat"));
}
