/*
 * Tests the order tables and the page cache behind the grid, over a five-row People table with
 * mixed letter case in names and towns. planOrder turns a sort and group choice into a plan, and
 * buildOrderTables builds its tables and reports the row and group counts. The Order filled from
 * both is then read back through a PageCache. The second test uses an identity order read directly
 * by key, and checks that a page is read once, kept, and read again after dropPage.
 */
#include "common/widgets/GridOrder.h"
#include "common/widgets/GridPageCache.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace grid;

namespace {

// A temporary SQLite table of names and towns, the grid's source over it.
class GridOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(conn.open(home.file(QStringLiteral("grid.sto")), nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(
            db::execute(conn, QStringLiteral("CREATE TABLE People (ID INTEGER PRIMARY KEY, Name TEXT, Town TEXT)")));
        // These rows get IDs 1 to 5 in this order. "bern" and "Bern" differ only in case, so
        // grouping by town without case gives three groups: Bern, Oslo and Rome.
        const char* rows[][2] = {{"dee", "Oslo"}, {"Ann", "bern"}, {"cy", "Oslo"}, {"Bob", "Bern"}, {"eve", "Rome"}};
        for (const auto& [name, town] : rows)
            ASSERT_TRUE(db::execute(conn,
                                    QStringLiteral("INSERT INTO People (Name, Town) VALUES (?, ?)"),
                                    {QString::fromLatin1(name), QString::fromLatin1(town)}));
        // The source gives the connection, the quoted table, the key as a column of the table
        // alias s, and the fields, where field 1 is Name.
        source.conn = &conn;
        source.table = db::quoteIdent(QStringLiteral("People"));
        source.key = QStringLiteral("s.\"ID\"");
        source.fields = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Town")};
    }

    // The names in the order's positions, read through the page cache.
    QStringList names(const Order& order)
    {
        QStringList result;
        PageCache cache;
        // Only page 0 is read, so order.count must not exceed pageSize. The five rows here fit.
        const Page* page = cache.page(source, order, 0);
        EXPECT_NE(page, nullptr);
        // A page holds pageSize positions; those past the end are blank.
        for (int i = 0; page && i < order.count; ++i)
            result << page->rows.at(size_t(i)).value(1).toString();
        return result;
    }

    TestHome home;
    db::Connection conn;
    Source source;
};

} // namespace

TEST_F(GridOrderTest, ordersAndGroupsAsSqlWithoutCase)
{
    const struct
    {
        int sortColumn;
        Qt::SortOrder sortOrder;
        int groupColumn;
        QStringList names;
        int groups;
    } cases[] = {
        {1, Qt::AscendingOrder, -1, {"Ann", "Bob", "cy", "dee", "eve"}, 0},
        {1, Qt::DescendingOrder, -1, {"eve", "dee", "cy", "Bob", "Ann"}, 0},
        {1, Qt::AscendingOrder, 2, {"Ann", "Bob", "cy", "dee", "eve"}, 3},
    };
    // Each plan gets a new serial number, 1, 2 and 3 in turn.
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(serial);
        // Sort and group columns are field positions, and -1 means no group. The grouped case
        // still gives plain name order because the groups by town are Ann and Bob, then cy and
        // dee, then eve.
        const OrderPlan plan =
            planOrder(source, ++serial, c.sortColumn, c.sortOrder, c.groupColumn, Qt::AscendingOrder);
        Order order;
        QString error;
        // The build fills count and groupCount. The order and groups table names are then copied
        // from the plan into the Order that the cache reads.
        ASSERT_TRUE(buildOrderTables(conn, plan, &order.count, &order.groupCount, &error)) << error.toStdString();
        order.table = plan.order;
        order.groups = plan.groups;
        EXPECT_EQ(order.count, 5);
        EXPECT_EQ(order.groupCount, c.groups);
        EXPECT_EQ(names(order), c.names);
    }
}

TEST_F(GridOrderTest, pageCacheReadsByKeyAndRereadsADroppedPage)
{
    Order order;
    // With no order table, positions follow the key: position 0 holds key 1, whose name is dee.
    order.identity = true;
    order.count = 5;
    PageCache cache;
    const Page* page = cache.page(source, order, 0);
    ASSERT_NE(page, nullptr);
    // The page carries pageSize keys even though only five rows exist.
    ASSERT_EQ(page->keys.size(), size_t(pageSize));
    EXPECT_EQ(page->keys.front(), 1);
    EXPECT_EQ(page->rows.front().value(1).toString(), QStringLiteral("dee"));
    EXPECT_EQ(cache.pagesRead(), 1);
    // A second request for page 0 is served from the cache without another read.
    cache.page(source, order, 0);
    EXPECT_EQ(cache.pagesRead(), 1); // kept

    ASSERT_TRUE(db::execute(conn, QStringLiteral("UPDATE People SET Name = 'Dora' WHERE ID = 1")));
    cache.dropPage(0);
    // Dropping page 0 makes the next request read it again, so the updated name shows.
    page = cache.page(source, order, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(cache.pagesRead(), 2);
    EXPECT_EQ(page->rows.front().value(1).toString(), QStringLiteral("Dora"));
}
