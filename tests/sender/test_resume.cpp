#include "common/core/DataFolder.h"
#include "platform/dbase/Table.h"
#include "sender/CampaignFiles.h"
#include "sender/SenderTrace.h"
#include "support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

using namespace sender;

namespace {

class ResumeFileTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        QDir().mkpath(home.file("temporary"));
    }
    int recordsOnFile() const
    {
        auto table = dbase::Table::open(resumeTablePath(home.path(), 42));
        return table ? table->recordCount() : -1;
    }
};

// The sync runs behind the caller's back; the record itself must be in the file at once, so a
// process killed before the sync still skips the address next time.
TEST_F(ResumeFileTest, recordIsInTheFileBeforeItsSyncIsWaitedFor)
{
    ResumeFile resume;
    QString error;
    ASSERT_TRUE(resume.openOrCreate(home.path(), 42, &error)) << error.toStdString();
    ASSERT_TRUE(resume.add("1", "Ann@Example.org", &error)) << error.toStdString();
    EXPECT_EQ(recordsOnFile(), 1);
    ASSERT_TRUE(resume.add("2", "bob@example.org", &error)); // waits for the first sync itself
    ASSERT_TRUE(resume.add("3", "ANN@example.org", &error)); // there already: no second record
    EXPECT_TRUE(resume.waitWritten(&error)) << error.toStdString();
    EXPECT_TRUE(resume.waitWritten(&error)); // nothing pending: returns at once
    resume.close();
    EXPECT_EQ(recordsOnFile(), 2);

    ResumeFile again;
    ASSERT_TRUE(again.openOrCreate(home.path(), 42, &error));
    EXPECT_TRUE(again.contains("ann@example.org"));
    EXPECT_TRUE(again.contains("BOB@example.org"));
    EXPECT_FALSE(again.contains("cid@example.org"));
}

// A run that crashed before its first record was synced may leave the new table empty: nothing
// in it was recorded, so the next run makes it anew.
TEST_F(ResumeFileTest, emptyTableLeftByACrashIsMadeAnew)
{
    QFile empty(resumeTablePath(home.path(), 42));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ResumeFile resume;
    QString error;
    ASSERT_TRUE(resume.openOrCreate(home.path(), 42, &error)) << error.toStdString();
    ASSERT_TRUE(resume.add("1", "ann@example.org", &error)) << error.toStdString();
    resume.close();
    EXPECT_EQ(recordsOnFile(), 1);
}

// A slow disk: every sync takes 40 ms and is counted; from `failFrom` on the syncs fail.
struct SlowDisk
{
    SlowDisk() { before = dbase::setFileCalls({::pwrite, &slowSync, ::fallocate}); }
    ~SlowDisk() { dbase::setFileCalls(before); }
    static int slowSync(int fd)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (++syncs >= failFrom) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    }
    static inline std::atomic<int> syncs{0};
    static inline std::atomic<int> failFrom{1 << 30};
    dbase::FileCalls before;
};

// Records added while a sync runs share the next one; the caller waits only for records older
// than the window, and every record is in the file at once.
TEST_F(ResumeFileTest, slowSyncsAreGroupedWithinTheWindow)
{
    ResumeFile resume;
    QString error;
    ASSERT_TRUE(resume.openOrCreate(home.path(), 42, &error)) << error.toStdString();
    SlowDisk disk;
    SlowDisk::syncs = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(resume.waitDue(&error)) << error.toStdString();
        ASSERT_TRUE(resume.add(QString::number(i), QString("user%1@example.org").arg(i), &error));
        EXPECT_EQ(recordsOnFile(), i);
    }
    EXPECT_LT(timer.elapsed(), 20 * 40 / 2); // not one sync per record
    ASSERT_TRUE(resume.waitWritten(&error)) << error.toStdString();
    EXPECT_LT(SlowDisk::syncs.load(), 20);

    // A failed sync fails every later wait and add: the run must end.
    SlowDisk::failFrom = SlowDisk::syncs.load() + 1;
    ASSERT_TRUE(resume.add("22", "fails@example.org", &error));
    EXPECT_FALSE(resume.waitWritten(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(resume.waitDue(&error));
    EXPECT_FALSE(resume.add("23", "after@example.org", &error));
    SlowDisk::failFrom = 1 << 30;
    resume.close();
}

// The key is the whole address: long addresses alike in their first hundred characters differ.
TEST_F(ResumeFileTest, keysOnTheWholeAddress)
{
    const QString common = QString(150, 'a');
    QString error;
    {
        ResumeFile resume;
        ASSERT_TRUE(resume.openOrCreate(home.path(), 42, &error)) << error.toStdString();
        ASSERT_TRUE(resume.reserve(&error)) << error.toStdString();
        ASSERT_TRUE(resume.add("1", common + "1@example.org", &error)) << error.toStdString();
        EXPECT_FALSE(resume.contains(common + "2@example.org"));
    }
    ResumeFile again;
    ASSERT_TRUE(again.openOrCreate(home.path(), 42, &error));
    EXPECT_TRUE(again.contains(common + "1@EXAMPLE.org"));
    EXPECT_FALSE(again.contains(common + "2@example.org"));
}

// The logs and the trace name subscribers: only their owner may read them.
TEST_F(ResumeFileTest, logsAndTheTraceAreForTheOwnerOnly)
{
    ASSERT_TRUE(QDir().mkpath(home.file("logs")));
    ASSERT_TRUE(QDir().mkpath(home.file("debug")));
    CampaignLog(home.file("logs/log.TXT")).WriteCampaignLog(QStringLiteral("entry"));
    SuccessFile success;
    ASSERT_TRUE(success.open(home.file("logs/success.TXT")));
    success.writeLine(QStringLiteral("ann@example.org"));
    success.close();
    SetDataPath(home.path());
    WriteTraceSmtp(QStringLiteral("line"), true);
    SetDataPath({});
    for (const char* file : {"logs/log.TXT", "logs/success.TXT", "debug/tracesmtp.log"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(QFile::exists(home.file(file)));
        EXPECT_EQ(QFile::permissions(home.file(file)) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnlyFile);
    }
}

// A data folder without its debug folder: the trace, when asked for (debug mode or a forced line),
// makes the folder for the owner alone and writes its line; a trace not asked for makes nothing.
TEST_F(ResumeFileTest, anAskedForTraceMakesItsDebugFolder)
{
    struct Case
    {
        bool debugMode;
        bool force;
        bool written;
    };
    const Case cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    QStringList told;
    SetWriteFailureHandler([&](const QString& text) { told << text; });
    SetDataPath(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "debug mode " << c.debugMode << ", forced " << c.force);
        ASSERT_TRUE(QDir(home.file("debug")).removeRecursively());
        SetDebugMode(c.debugMode);
        WriteTraceSmtp(QStringLiteral("traced line"), c.force);
        EXPECT_EQ(QFileInfo(home.file("debug")).isDir(), c.written);
        QFile trace(home.file("debug/tracesmtp.log"));
        EXPECT_EQ(trace.open(QIODevice::ReadOnly) && trace.readAll().endsWith("traced line\r\n"), c.written);
        if (c.written) {
            EXPECT_EQ(QFile::permissions(home.file("debug")) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                      ownerOnlyFolder);
        }
    }
    SetDebugMode(false);
    SetDataPath({});
    SetWriteFailureHandler({});
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
}

// A full disk under the campaign log or the success file is told, once per file.
TEST(RunFiles, fullDiskIsTold)
{
    QStringList told;
    SetWriteFailureHandler([&](const QString& text) { told << text; });
    const CampaignLog log(QStringLiteral("/dev/full"));
    log.WriteCampaignLog(QStringLiteral("entry"));
    log.WriteCampaignLog(QStringLiteral("another"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("Cannot write /dev/full: "))) << told.first().toStdString();
    ReportWriteSuccess(QStringLiteral("/dev/full"));

    SuccessFile success;
    ASSERT_TRUE(success.open(QStringLiteral("/dev/full")));
    success.writeLine(QStringLiteral("ann@example.org"));
    SetWriteFailureHandler({});
    ReportWriteSuccess(QStringLiteral("/dev/full"));
    EXPECT_EQ(told.size(), 2);
}

} // namespace
