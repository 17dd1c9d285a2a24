/*
 * Checks FilteredList, the view of one list through an optional filter, built on the fixture's
 * lists and master connections. The tests cover the name shown for the global bounce list, which
 * filters checkFilter accepts, the sort and group memory kept in a settings row shared by all
 * lists, the custom column captions read from tblConfiguration, and duplicate removal that reports
 * through a data::Feedback and touches only its own list.
 */
#include "ListsFixture.h"
#include "postvane/lists/FilteredList.h"

using lists::FilteredList;

class FilteredListTest : public ListsTest
{
protected:
    // A fresh FilteredList on the fixture's two connections for the given name and filter.
    FilteredList list(const QString& name, const QString& filter = {})
    {
        return FilteredList(lists, master, name, filter);
    }
};

TEST_F(FilteredListTest, showsTheGlobalBounceListByItsUserFacingName)
{
    // Only "Global Bounces" is shown under another name; any other list keeps its own.
    EXPECT_EQ(list(QStringLiteral("Global Bounces")).shownName(), QStringLiteral("Global Suppression List"));
    EXPECT_EQ(list(QStringLiteral("Customers")).shownName(), QStringLiteral("Customers"));
    EXPECT_EQ(list(QStringLiteral("Customers")).databasePath(), lists.path());
}

TEST_F(FilteredListTest, acceptsOnlyFiltersThatReadTheList)
{
    makeList(QStringLiteral("Customers"));
    addAddress(QStringLiteral("Customers"), QStringLiteral("ann@example.org"));
    // A filter passes only if it reads the list: an unknown column, a second statement that
    // deletes, and a syntax error are all refused, and the error text is set exactly when a filter
    // is refused.
    const struct
    {
        const char* filter;
        bool accepted;
    } cases[] = {
        {"", true},
        {"EmailAddress LIKE '%example%'", true},
        {"ID IN (SELECT ID FROM Customers WHERE Numeric1 > 2)", true},
        {"NoSuchColumn = 1", false},
        {"1) ; DELETE FROM Customers; SELECT (1", false},
        {"1 = (", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        QString error;
        EXPECT_EQ(list(QStringLiteral("Customers"), QString::fromLatin1(c.filter)).checkFilter(&error), c.accepted)
            << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.accepted);
    }
    EXPECT_EQ(count(QStringLiteral("Customers")), 1) << "no filter changes the list";
}

TEST_F(FilteredListTest, keepsTheSortAndGroupInTheSettingsRow)
{
    const FilteredList customers = list(QStringLiteral("Customers"));
    // Sort by key 3 descending, group by key 5 ascending.
    const lists::SortMemory stored{3, Qt::DescendingOrder, 5, Qt::AscendingOrder};
    QString error;
    ASSERT_TRUE(customers.storeSortMemory(stored, &error)) << error.toStdString();

    // Another list reads the same memory: it belongs to the window, not to one list.
    const std::optional<lists::SortMemory> read = list(QStringLiteral("Others")).sortMemory(&error);
    ASSERT_TRUE(read) << error.toStdString();
    // A list other than the one that stored the memory reads back each of the four values.
    EXPECT_EQ(read->sortKey, 3);
    EXPECT_EQ(read->sortOrder, Qt::DescendingOrder);
    EXPECT_EQ(read->groupKey, 5);
    EXPECT_EQ(read->groupOrder, Qt::AscendingOrder);
}

TEST_F(FilteredListTest, readsTheCustomCaptionsInColumnOrder)
{
    // Two labels are set and Numeric2Label is cleared to NULL, to see both a set caption and an
    // empty one.
    ASSERT_TRUE(db::execute(master,
                            QStringLiteral("UPDATE tblConfiguration SET Numeric1Label = 'Age', Text3Label = 'Town', "
                                           "Numeric2Label = NULL")));
    const std::optional<QStringList> captions = list(QStringLiteral("Customers")).customCaptions();
    ASSERT_TRUE(captions);
    // Six captions; Numeric1's caption comes first and Text3's last, and a NULL label reads as an
    // empty string.
    ASSERT_EQ(captions->size(), 6);
    EXPECT_EQ(captions->at(0), QStringLiteral("Age"));
    EXPECT_EQ(captions->at(1), QString());
    EXPECT_EQ(captions->at(5), QStringLiteral("Town"));
}

TEST_F(FilteredListTest, removesDuplicateAddressesOfItsList)
{
    makeList(QStringLiteral("Customers"));
    makeList(QStringLiteral("Others"));
    const qint64 first = addAddress(QStringLiteral("Customers"), QStringLiteral("ann@example.org"));
    // Differs only in letter case, so it counts as a duplicate of the first row and is the one
    // removed.
    addAddress(QStringLiteral("Customers"), QStringLiteral("ANN@example.org"));
    addAddress(QStringLiteral("Customers"), QStringLiteral("bob@example.org"));
    // Two identical rows in Others, which the removal on Customers must keep.
    addAddress(QStringLiteral("Others"), QStringLiteral("ann@example.org"));
    addAddress(QStringLiteral("Others"), QStringLiteral("ann@example.org"));

    data::Feedback feedback;
    QStringList messages;
    int rebinds = 0;
    // Collects each message text and counts grid rebinds, so the test can see what the removal
    // reported.
    feedback.message = [&](const QString&, const QString& text, data::MessageIcon) { messages << text; };
    feedback.rebindGrid = [&] { ++rebinds; };
    const data::DuplicateRemoval removal = list(QStringLiteral("Customers")).removeDuplicates(feedback);
    ASSERT_TRUE(removal.ok) << removal.error.toStdString();
    EXPECT_EQ(removal.removed, 1);
    EXPECT_EQ(count(QStringLiteral("Customers")), 2);
    EXPECT_EQ(count(QStringLiteral("Customers"), QStringLiteral("ID = %1").arg(first)), 1) << "the lowest ID stays";
    EXPECT_EQ(count(QStringLiteral("Others")), 2) << "another list is left alone";
    EXPECT_EQ(rebinds, 1) << "the list window's grid reads the list anew";
    EXPECT_FALSE(messages.isEmpty()) << "the count is reported";
}
