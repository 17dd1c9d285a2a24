/*
 * Tests the list routines on a lists database built fresh in the test home folder: creating list
 * tables with their indexes, removing duplicate and empty addresses, removing addresses listed in
 * "Global Bounces", and loading list names. A Recorder turns every feedback callback into one
 * string in a shared event list, so a test can check both the order and the text of what a routine
 * shows and traces. Before each test the fixture opens the file and builds the lists schema;
 * addRow writes rows with plain SQL and ids reads back the surviving IDs.
 */
#include "common/core/ListTables.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "postvane/data/ListServices.h"
#include "support/TestHome.h"

#include <QStringList>

#include <vector>

namespace {

// Records what the routines show and trace, in order.
struct Recorder
{
    QStringList events;
    // Each lambda captures this, so the returned Feedback must not outlive its Recorder, and every
    // Feedback it makes appends to the same list. A message becomes "message[title|icon]: text",
    // with only the Information icon written as info and any other as none.
    data::Feedback feedback()
    {
        data::Feedback f;
        f.message = [this](const QString& title, const QString& text, data::MessageIcon icon) {
            events << QStringLiteral("message[%1|%2]: %3")
                          .arg(title, icon == data::MessageIcon::Information ? "info" : "none", text);
        };
        f.busy = [this](bool on) { events << (on ? "busy" : "idle"); };
        f.rebindGrid = [this] { events << "rebind"; };
        // The prefix alone separates forced traces (TRACE:) from ordinary ones (trace:).
        f.trace = [this](const QString& text, bool force) { events << (force ? "TRACE: " : "trace: ") + text; };
        return f;
    }
};

class ListServices : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        // The schema supplies the internal tables, "Global Bounces" among them, that the tests
        // write to without creating.
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();
    }

    // Values bind positionally, so a default QVariant stores NULL. An ASSERT failure here returns
    // only from addRow, not from the calling test.
    void addRow(const QString& list,
                qint64 id,
                const QVariant& address,
                const QVariant& unsubscribed = {},
                const QVariant& bounced = {})
    {
        ASSERT_TRUE(db::execute(lists,
                                QStringLiteral("INSERT INTO %1 (ID, EmailAddress, UnsubscribeDate, BounceDate) "
                                               "VALUES (?, ?, ?, ?)")
                                    .arg(db::quoteIdent(list)),
                                {id, address, unsubscribed, bounced},
                                &error))
            << error.toStdString();
    }

    std::vector<qint64> ids(const QString& list)
    {
        std::vector<qint64> result;
        // Sorting by ID keeps the comparison independent of storage order.
        db::Statement query(lists, QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(db::quoteIdent(list)));
        while (query.next())
            result.push_back(query.integer(0));
        return result;
    }

    db::Connection lists;
    QString error;
    Recorder recorder;
};

} // namespace

TEST_F(ListServices, createNewListMakesTwoListsEachWithItsIndex)
{
    ASSERT_TRUE(data::CreateNewList(lists, "First", recorder.feedback()));
    // The second name mixes brackets, double quotes and an apostrophe to test quoting; in the
    // index check below the apostrophe is doubled as SQL string literals need, and each index is
    // named IX_TEST_ plus the list name.
    ASSERT_TRUE(data::CreateNewList(lists, "Second [2] \"q\" it's", recorder.feedback()));
    EXPECT_EQ(recorder.events,
              (QStringList{"trace: create new list 1",
                           "trace: create new list 2",
                           "trace: create new list 3",
                           "trace: after adox",
                           "trace: create new list 1",
                           "trace: create new list 2",
                           "trace: create new list 3",
                           "trace: after adox"}));
    EXPECT_EQ(db::scalar(lists,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('IX_TEST_First', 'IX_TEST_Second [2] \"q\" it''s')")
                  .toInt(),
              2);
    EXPECT_EQ(data::LoadListNames(lists, recorder.feedback()), (QStringList{"First", "Second [2] \"q\" it's"}));
}

TEST_F(ListServices, createNewListOnAnExistingNameTracesAndKeepsTheTable)
{
    ASSERT_TRUE(data::CreateNewList(lists, "First", recorder.feedback()));
    addRow("First", 1, "a@x.example");
    recorder.events.clear();
    // SQLite table names ignore case, so "FIRST" collides with "First": the call fails, records
    // two events ending in a forced trace, and row 1 survives.
    EXPECT_FALSE(data::CreateNewList(lists, "FIRST", recorder.feedback()));
    ASSERT_EQ(recorder.events.size(), 2);
    EXPECT_TRUE(recorder.events.last().startsWith("TRACE: CreateNewList: ")) << recorder.events.last().toStdString();
    EXPECT_EQ(ids("First"), std::vector<qint64>{1});
}

TEST_F(ListServices, duplicatesLeaveTheLowestIdWithTheEarliestMarks)
{
    ASSERT_TRUE(data::CreateNewList(lists, "My List", {}));
    // Rows 7, 3 and 9 share one address in different case, 4 and 5 likewise, 6 stands alone, 8 is
    // empty and 10 is NULL. The lowest IDs 3 and 4 stay with 6; 7, 9 and 5 are the 3 removed and 8
    // and 10 the 2 empty. Row 3 takes the earliest UnsubscribeDate of its group, 2023 from row 9
    // over 2024 from row 7, and row 9's BounceDate, the only one.
    addRow("My List", 7, "Ann@X.example", "2024-05-01 10:00:00");
    addRow("My List", 3, "ann@x.example");
    addRow("My List", 9, "ANN@x.EXAMPLE", "2023-01-01 09:00:00", "2025-02-02 00:00:00");
    addRow("My List", 4, "o'brien@y.example");
    addRow("My List", 5, "O'Brien@y.example");
    addRow("My List", 6, "solo@z.example");
    addRow("My List", 8, "");
    addRow("My List", 10, QVariant());

    const data::DuplicateRemoval result = data::RemoveDuplicates(lists, "My List", "EDIT", recorder.feedback());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.removed, 3);
    EXPECT_EQ(result.emptyRemoved, 2);
    EXPECT_EQ(ids("My List"), (std::vector<qint64>{3, 4, 6}));
    EXPECT_EQ(recorder.events,
              (QStringList{"busy", "idle", "rebind", "message[|none]: Completed.  Removed 3 duplicates."}));

    db::Statement kept(lists, "SELECT EmailAddress, UnsubscribeDate, BounceDate FROM \"My List\" WHERE ID = 3");
    ASSERT_TRUE(kept.next());
    EXPECT_EQ(kept.text(0), "ann@x.example");
    EXPECT_EQ(kept.text(1), "2023-01-01 09:00:00");
    EXPECT_EQ(kept.text(2), "2025-02-02 00:00:00");
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM tblDeDupe").toInt(), 0);
}

TEST_F(ListServices, duplicateModesDecideWhatIsShown)
{
    struct ModeCase
    {
        const char* mode;
        bool duplicates;
        QStringList shown;
    };
    // Of the modes tried, only the exact "EDIT" gives the rebind and the result message when rows
    // were removed, as the previous test shows, so "edit" behaves like "IMPORT". With nothing to
    // remove, both EDIT and IMPORT show the info message. The empty row 3 goes in every case.
    const ModeCase cases[] = {
        {"IMPORT", true, {"busy", "idle"}},
        {"", true, {"busy", "idle"}},
        {"edit", true, {"busy", "idle"}},
        {"EDIT", false, {"busy", "idle", "message[|info]: There are no duplicates to remove"}},
        {"IMPORT", false, {"busy", "idle", "message[|info]: There are no duplicates to remove"}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.duplicates ? " with duplicates" : " without"));
        // Dropping L first keeps each case's rows apart; IF EXISTS lets the first pass succeed.
        ASSERT_TRUE(lists.exec("DROP TABLE IF EXISTS L"));
        ASSERT_TRUE(data::CreateNewList(lists, "L", {}));
        addRow("L", 1, "a@x.example");
        addRow("L", 2, c.duplicates ? "A@x.example" : "b@x.example");
        addRow("L", 3, "");
        recorder.events.clear();
        const data::DuplicateRemoval result = data::RemoveDuplicates(lists, "L", c.mode, recorder.feedback());
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(recorder.events, c.shown);
        EXPECT_EQ(ids("L"), c.duplicates ? std::vector<qint64>{1} : (std::vector<qint64>{1, 2}));
    }
}

TEST_F(ListServices, duplicateFailureShowsItsDescriptionAndChangesNothing)
{
    const data::DuplicateRemoval result = data::RemoveDuplicates(lists, "Missing", "EDIT", recorder.feedback());
    EXPECT_FALSE(result.ok);
    // With no such table the result is not ok and three events are recorded, the last a message
    // with no title or icon whose text is result.error.
    ASSERT_EQ(recorder.events.size(), 3);
    EXPECT_EQ(recorder.events.last(), "message[|none]: " + result.error);
}

TEST_F(ListServices, globalBouncesRemoveSuppressedAddressesWhateverTheirCase)
{
    ASSERT_TRUE(data::CreateNewList(lists, "Customers", {}));
    addRow("Customers", 1, "keep@x.example");
    addRow("Customers", 2, "Gone@X.Example");
    addRow("Customers", 3, "o'hara@y.example");
    addRow("Customers", 4, "marked@x.example", {}, "1970-01-01 00:00:00");
    addRow("Customers", 5, "bounced@x.example", {}, "2024-01-01 00:00:00");
    addRow("Global Bounces", 1, "gone@x.example");
    addRow("Global Bounces", 2, "O'HARA@y.example");

    // Rows 2 and 3 match bounce entries despite case, and row 4, whose BounceDate is 1970-01-01
    // 00:00:00, goes too, while row 5 with a 2024 BounceDate stays. The bounce rows themselves are
    // untouched.
    ASSERT_TRUE(data::RemoveGlobalBounces(lists, "Customers", &error)) << error.toStdString();
    EXPECT_EQ(ids("Customers"), (std::vector<qint64>{1, 5}));
    EXPECT_EQ(ids("Global Bounces"), (std::vector<qint64>{1, 2}));

    // The suppression list is never checked against itself, which would empty it.
    ASSERT_TRUE(data::RemoveGlobalBounces(lists, "Global Bounces", &error));
    EXPECT_EQ(ids("Global Bounces"), (std::vector<qint64>{1, 2}));

    EXPECT_FALSE(data::RemoveGlobalBounces(lists, "Missing", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ListServices, loadListNamesLeavesOutTheInternalTables)
{
    EXPECT_TRUE(data::LoadListNames(lists, recorder.feedback()).isEmpty());
    EXPECT_TRUE(recorder.events.isEmpty());
    lists.close();
    // After close the result is still empty but one forced trace is recorded, whereas the open
    // database with no lists records nothing.
    EXPECT_TRUE(data::LoadListNames(lists, recorder.feedback()).isEmpty());
    ASSERT_EQ(recorder.events.size(), 1);
    EXPECT_TRUE(recorder.events.first().startsWith("TRACE: "));
}
