/*
 * Checks the dBase table code: a .dbf data file with a .mdx index beside it, fixed-width character
 * fields and named index tags. Tables are made with create() and reopened with open(). They are
 * filled with append(), or with appendPending() followed by writeThrough(), and searched with
 * selectTag() and then seek(). The later tests swap the file system calls through setFileCalls(),
 * which FileCallsGuard restores, to make writes, reservations and syncs fail or to count them.
 * Together the tests show that a new table appears whole or not at all, that a torn trailing
 * record is ignored, and that reserve() asks for room without growing the file.
 */
#include "platform/dbase/Table.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>

namespace {

// Two character fields of width 50 and 100, each indexed by a tag of the same name.
const QList<dbase::Field> resumeFields = {{"UNIQUEID", 50}, {"EMAIL", 100}};
const QList<dbase::Tag> resumeTags = {{"UNIQUEID", "UNIQUEID"}, {"EMAIL", "EMAIL"}};

class DbaseTable : public HomeTest
{
protected:
    // The index file shares the base name, so it is camp0042.mdx.
    QString path() const { return home.file("camp0042.dbf"); }
};

TEST_F(DbaseTable, appendsSeekAndReopen)
{
    QString error;
    {
        auto table = dbase::Table::create(path(), resumeFields, resumeTags, &error);
        ASSERT_TRUE(table) << error.toStdString();
        EXPECT_TRUE(QFile::exists(home.file("camp0042.mdx")));
        ASSERT_TRUE(table->selectTag("EMAIL"));
        EXPECT_FALSE(table->seek("ann@example.org"));
        ASSERT_TRUE(table->append({"17", "ann@example.org"}, &error)) << error.toStdString();
        ASSERT_TRUE(table->append({"18", "bob@example.org"}, &error));
        EXPECT_TRUE(table->seek("ann@example.org"));
        // Trailing blanks still match, while a different letter case or a shorter key does not.
        EXPECT_TRUE(table->seek("ann@example.org   "));
        EXPECT_FALSE(table->seek("Ann@example.org"));
        EXPECT_FALSE(table->seek("ann@example.or"));
    }
    auto table = dbase::Table::open(path(), &error);
    ASSERT_TRUE(table) << error.toStdString();
    EXPECT_EQ(table->recordCount(), 2);
    // value(row, column) counts from zero, so this is the second record's UNIQUEID.
    EXPECT_EQ(table->value(1, 0), "18");
    // Tag names match in any letter case.
    ASSERT_TRUE(table->selectTag("email"));
    EXPECT_TRUE(table->seek("bob@example.org"));
    ASSERT_TRUE(table->selectTag("UNIQUEID"));
    EXPECT_TRUE(table->seek("17"));
    EXPECT_FALSE(table->seek("19"));
}

TEST_F(DbaseTable, manyKeysAreFoundExactlyAfterGrowingAndReopening)
{
    // Only even numbers are appended, 10000 keys in all. Each seek is checked against the number's
    // parity, so found must be 10000 and wrong 0.
    constexpr int count = 20000; // the index grows several times; reopening reads it in runs
    const auto address = [](int i) { return "user" + QByteArray::number(i) + "@example.org"; };
    QString error;
    {
        auto table = dbase::Table::create(path(), resumeFields, resumeTags, &error);
        ASSERT_TRUE(table) << error.toStdString();
        ASSERT_TRUE(table->selectTag("EMAIL"));
        for (int i = 0; i < count; i += 2)
            ASSERT_TRUE(table->appendPending({QByteArray::number(i), address(i)}, &error)) << error.toStdString();
        ASSERT_TRUE(table->writeThrough(&error));
    }
    auto table = dbase::Table::open(path(), &error);
    ASSERT_TRUE(table) << error.toStdString();
    for (const char* tag : {"EMAIL", "UNIQUEID"}) {
        ASSERT_TRUE(table->selectTag(tag));
        int found = 0;
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            // The tag's first letter picks the kind of key: addresses for EMAIL, bare numbers for
            // UNIQUEID.
            const QByteArray key = tag[0] == 'E' ? address(i) : QByteArray::number(i);
            const bool there = table->seek(key);
            found += there;
            wrong += there != (i % 2 == 0);
        }
        EXPECT_EQ(found, count / 2) << tag;
        EXPECT_EQ(wrong, 0) << tag;
    }
    ASSERT_TRUE(table->selectTag("EMAIL"));
    // Keys one character short or one character long are not found. An append after reopening also
    // goes into the index.
    EXPECT_FALSE(table->seek("user2@example.or"));
    EXPECT_FALSE(table->seek("user2@example.orgx"));
    ASSERT_TRUE(table->append({"x", "late@example.org"}, &error));
    EXPECT_TRUE(table->seek("late@example.org"));
}

TEST_F(DbaseTable, longKeysKeepHundredCharacters)
{
    // The 102-character address is stored and indexed cut to the field's 100 characters.
    const QByteArray address = QByteArray(90, 'a') + "@example.org"; // 102 characters
    auto table = dbase::Table::create(path(), resumeFields, resumeTags);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->append({"1", address}));
    ASSERT_TRUE(table->selectTag("EMAIL"));
    EXPECT_TRUE(table->seek(address.left(100)));
    EXPECT_EQ(table->value(0, 1), address.left(100));
}

TEST_F(DbaseTable, recordWrittenWithoutItsCountIsNotTrusted)
{
    {
        auto table = dbase::Table::create(path(), resumeFields, resumeTags);
        ASSERT_TRUE(table);
        ASSERT_TRUE(table->append({"1", "a@b.co"}));
    }
    // A torn append: half a record after the last complete one.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(40, 'x'));
    file.close();
    auto table = dbase::Table::open(path());
    ASSERT_TRUE(table);
    // The 40 stray bytes are not counted, and the next append lands as record 1, after the last
    // complete record.
    EXPECT_EQ(table->recordCount(), 1);
    ASSERT_TRUE(table->append({"2", "c@d.co"}));
    auto again = dbase::Table::open(path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->recordCount(), 2);
    EXPECT_EQ(again->value(1, 1), "c@d.co");
}

TEST_F(DbaseTable, refusesFilesThatAreNoTable)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text is long enough to hold a header but is no table, so open() fails with an error
    // text. A missing file also gives no table.
    file.write("not a table at all, just text that is long enough to have a header");
    file.close();
    QString error;
    EXPECT_FALSE(dbase::Table::open(path(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(dbase::Table::open(home.file("missing.dbf")));
}

TEST_F(DbaseTable, readsBackWithDbfread)
{
    {
        auto table = dbase::Table::create(path(), resumeFields, resumeTags);
        ASSERT_TRUE(table);
        ASSERT_TRUE(table->append({"17", "ann@example.org"}));
        // 94 b's and "@x.org" make exactly 100 characters, the full field width.
        ASSERT_TRUE(table->append({"18", QByteArray(94, 'b') + "@x.org"}));
    }
    QProcess python;
    // Needs python3 with the dbfread module. It prints each field's name, type and length, then
    // each record as UNIQUEID|EMAIL.
    python.start("/usr/bin/python3", // Debian's, which carries dbfread

                 {"-c",
                  "import sys, dbfread\n"
                  "t = dbfread.DBF(sys.argv[1])\n"
                  "print([(f.name, f.type, f.length) for f in t.fields])\n"
                  "for r in t: print(r['UNIQUEID'] + '|' + r['EMAIL'])\n",
                  path()});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const std::string out = python.readAllStandardOutput().toStdString();
    const std::string expected =
        "[('UNIQUEID', 'C', 50), ('EMAIL', 'C', 100)]\n17|ann@example.org\n18|" + std::string(94, 'b') + "@x.org\n";
    EXPECT_EQ(out, expected);
}

} // namespace

namespace {

// Stand-ins for the system calls, as a full disk answers them.
ssize_t fullDiskWrite(int, const void*, size_t, off_t)
{
    // These replacement calls set errno the way a full disk (ENOSPC) or a file system without
    // reservations (EOPNOTSUPP) answers.
    errno = ENOSPC;
    return -1;
}
int fullDiskAllocate(int, int, off_t, off_t)
{
    errno = ENOSPC;
    return -1;
}
int noReserveAllocate(int, int, off_t, off_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

class FileCallsGuard
{
public:
    // setFileCalls() returns the calls it replaces. The guard keeps them and puts them back when
    // it is destroyed, also when an assertion leaves the test early.
    explicit FileCallsGuard(const dbase::FileCalls& calls)
        : m_before(dbase::setFileCalls(calls))
    {}
    ~FileCallsGuard() { dbase::setFileCalls(m_before); }

private:
    dbase::FileCalls m_before;
};

// A table that cannot be written whole never appears under its name, nor does it take the place
// of the one there.
TEST_F(DbaseTable, newTableAppearsWholeOrNotAtAll)
{
    {
        auto old = dbase::Table::create(path(), resumeFields, resumeTags);
        ASSERT_TRUE(old);
        ASSERT_TRUE(old->append({"1", "ann@example.org"}));
    }
    {
        dbase::FileCalls full;
        full.pwrite = &fullDiskWrite;
        const FileCallsGuard guard(full);
        QString error;
        // The failed create reports the system's "No space left" text. Afterwards only the old
        // pair of files is there, and the old table still has its one record.
        EXPECT_FALSE(dbase::Table::create(path(), resumeFields, resumeTags, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("No space left"))) << error.toStdString();
    }
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList({"camp0042.dbf", "camp0042.mdx"}));
    auto table = dbase::Table::open(path());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->recordCount(), 1);

    QFile::remove(path());
    QFile::remove(home.file("camp0042.mdx"));
    {
        dbase::FileCalls full;
        full.pwrite = &fullDiskWrite;
        const FileCallsGuard guard(full);
        // With no old table, the failed create leaves the directory empty, with no partial files.
        EXPECT_FALSE(dbase::Table::create(path(), resumeFields, resumeTags));
    }
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::Files).isEmpty());
}

int countedSyncs = 0;
// Counts each sync and still performs the real fdatasync.
int countedSync(int fd)
{
    ++countedSyncs;
    return ::fdatasync(fd);
}

// A table whose creation syncs wait for its first record stands under its name at once, and its
// first writeThrough() puts the header and the record on the disk in one sync.
TEST_F(DbaseTable, creationSyncCanWaitForTheFirstRecord)
{
    dbase::FileCalls counting;
    counting.fdatasync = &countedSync;
    const FileCallsGuard guard(counting);
    countedSyncs = 0;
    // A default create syncs once. With WithFirstWrite it does not sync, yet the files are in
    // place at once. The first writeThrough() then syncs once, and each later one syncs once more.
    ASSERT_TRUE(dbase::Table::create(path(), resumeFields, resumeTags));
    EXPECT_EQ(countedSyncs, 1);

    countedSyncs = 0;
    auto table =
        dbase::Table::create(path(), resumeFields, resumeTags, nullptr, dbase::Table::CreateSync::WithFirstWrite);
    ASSERT_TRUE(table);
    EXPECT_EQ(countedSyncs, 0);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList({"camp0042.dbf", "camp0042.mdx"}));
    ASSERT_TRUE(table->appendPending({"1", "ann@example.org"}));
    EXPECT_EQ(dbase::Table::open(path())->recordCount(), 1); // in the file before its sync
    ASSERT_TRUE(table->writeThrough());
    EXPECT_EQ(countedSyncs, 1);
    ASSERT_TRUE(table->appendPending({"2", "bob@example.org"}));
    ASSERT_TRUE(table->writeThrough());
    EXPECT_EQ(countedSyncs, 2);
}

// Room for the next records is asked of the disk before they are written.
TEST_F(DbaseTable, reserveTellsAFullDisk)
{
    auto table = dbase::Table::create(path(), resumeFields, resumeTags);
    ASSERT_TRUE(table);
    // Under the full-disk call, reserve(1) still succeeds because that room is held already, while
    // reserve(200) fails. EOPNOTSUPP counts as success.
    EXPECT_TRUE(table->reserve(1));
    {
        dbase::FileCalls full;
        full.fallocate = &fullDiskAllocate;
        const FileCallsGuard guard(full);
        EXPECT_TRUE(table->reserve(1)); // reserved already
        EXPECT_FALSE(table->reserve(200));
    }
    {
        dbase::FileCalls cannot;
        cannot.fallocate = &noReserveAllocate;
        const FileCallsGuard guard(cannot);
        EXPECT_TRUE(table->reserve(500)); // a file system without reservations: the writes will tell
    }
    ASSERT_TRUE(table->append({"1", "ann@example.org"}));
    // The expected size counts the one appended record only, so reserve(200) and reserve(500) left
    // no trace in it.
    EXPECT_EQ(QFileInfo(path()).size(), 97 + 151 + 1); // reserving never changes the file's size
}

} // namespace
