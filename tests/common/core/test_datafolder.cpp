/*
 * Exercises where the data folder is placed, which subfolders are made, and the owner-only modes
 * that folders and files end up with, then how dates and amounts are written as text and how the
 * three trace files are written. HomeTest supplies a scratch home. TraceTest adds a data folder
 * with a debug subfolder, points the data path there, and clears the path and debug mode
 * afterwards. Tests that expect exact US-style text first ask usRules and skip under any other
 * system locale.
 */
#include "common/core/DataFolder.h"
#include "common/core/LocaleText.h"
#include "common/core/Trace.h"
#include "platform/dbase/Table.h"
#include "platform/proc/LockFile.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// True under the C locale or under English in the United States, the only settings where the exact
// date, currency and number texts below are expected.
bool usRules()
{
    const QLocale system = QLocale::system();
    return system.language() == QLocale::C ||
           (system.language() == QLocale::English && system.territory() == QLocale::UnitedStates);
}

// Reads a trace file as CR LF lines. A missing file gives an empty list, and a non-empty file
// whose end lacks CR LF gives one marker line, so the count checks fail visibly.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (!all.isEmpty() && !all.endsWith("\r\n"))
        return {QStringLiteral("<line without CR LF>")};
    QStringList lines = QString::fromUtf8(all).split(QStringLiteral("\r\n"));
    // Text ending in CR LF splits into one extra empty string; dropping it makes the count equal
    // the lines written, and an empty file gives zero.
    lines.removeLast();
    return lines;
}

} // namespace

TEST_F(HomeTest, dataFolderIsTheProgramFolderWhenItHoldsTheDatabase)
{
    const QString program = home.file(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    const QString userData = home.path() + QStringLiteral("/.local/share/Postvane");

    // With no database in the program folder, GetDataPath falls back to the per-user folder under
    // the home and creates it.
    EXPECT_EQ(GetDataPath(program), userData);
    EXPECT_TRUE(QFileInfo(userData).isDir());

    QFile database(program + QStringLiteral("/velmoran.sto"));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.close();
    // Once velmoran.sto exists in the program folder, that folder itself becomes the data path.
    EXPECT_EQ(GetDataPath(program), program);
}

TEST_F(HomeTest, createsTheSubFolders)
{
    const QString data = home.file(QStringLiteral("data"));
    CreateDataSubFolders(data);
    // A second call over folders that already exist must still succeed.
    CreateDataSubFolders(data); // folders that exist are no error
    for (const char* folder : {"templates", "temporary", "debug", "content", "backup", "logs"})
        EXPECT_TRUE(QFileInfo(data + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
}

TEST_F(HomeTest, theDataFolderAndItsFilesAreForTheOwnerOnly)
{
    // Returns only the permission bits of a path, or -1 when stat fails, so a missing file can
    // never match an expected mode.
    const auto modeOf = [](const QString& path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // What an older version left readable by everyone.
    const QString data = home.file(QStringLiteral("data"));
    const QStringList files = {QStringLiteral("velmoran.sto"),
                               QStringLiteral("velmoranlists.sto-wal"),
                               QStringLiteral("backup/velmoran.sto"),
                               QStringLiteral("logs/CampaignID000001-LogFile-20260305140733.TXT"),
                               QStringLiteral("debug/trace.log")};
    for (const char* folder : {"backup", "logs", "debug"})
        ASSERT_TRUE(QDir().mkpath(data + QLatin1Char('/') + QLatin1String(folder)));
    for (const QString& file : files) {
        QFile f(data + QLatin1Char('/') + file);
        ASSERT_TRUE(
            f.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    // CreateDataSubFolders must narrow what already exists: the data folder and each subfolder to
    // 0700, and each file, also inside subfolders, to 0600.
    CreateDataSubFolders(data);
    EXPECT_EQ(modeOf(data), 0700);
    for (const QString& folder : DataSubFolders())
        EXPECT_EQ(modeOf(data + QLatin1Char('/') + folder), 0700) << folder.toStdString();
    for (const QString& file : files)
        EXPECT_EQ(modeOf(data + QLatin1Char('/') + file), 0600) << file.toStdString();

    // A resume file and its index made where a crash left 0644 ones of the same names, and a locks
    // folder made at 0755 by hand.
    const QString temporary = data + QStringLiteral("/temporary");
    // Each leftover is set to 0644, so the checks below show that creating the table and taking
    // the lock narrow existing entries.
    for (const char* leftover : {"camp7.new.dbf", "camp7.new.mdx", "camp7.new.mdx.tmp", "camp7.dbf"}) {
        QFile f(temporary + QLatin1Char('/') + QLatin1String(leftover));
        ASSERT_TRUE(
            f.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    ASSERT_TRUE(QDir().mkpath(proc::locksFolder(data)));
    ASSERT_TRUE(QFile::setPermissions(proc::locksFolder(data),
                                      ownerOnlyFolder | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther));
    QString error;
    ASSERT_TRUE(dbase::Table::create(temporary + QStringLiteral("/camp7.dbf"), {{"EMAIL", 254}}, {}, &error))
        << error.toStdString();
    // Taking the lock must narrow the locks folder, made at 0755, to 0700.
    ASSERT_TRUE(proc::holdTitle(data, QStringLiteral("Mailsift"), &error)) << error.toStdString();
    for (const char* file : {"camp7.dbf", "camp7.mdx"})
        EXPECT_EQ(modeOf(temporary + QLatin1Char('/') + QLatin1String(file)), 0600) << file;
    EXPECT_EQ(modeOf(proc::locksFolder(data)), 0700);

    // New traces and a new user data folder start that way.
    TraceFile::pop().writeTo(data, QStringLiteral("line"), true, false);
    // A trace file made by its first write starts at 0600.
    EXPECT_EQ(modeOf(data + QStringLiteral("/debug/tracepop.log")), 0600);
    const QString program = home.file(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    // No database sits in the new program folder, so GetDataPath makes a per-user folder, which
    // must start at 0700.
    EXPECT_EQ(modeOf(GetDataPath(program)), 0700);
}

TEST(LocaleText, usRulesUnderTheCLocale)
{
    if (!usRules())
        GTEST_SKIP() << "the system locale is " << QLocale::system().name().toStdString();
    const QDateTime morning(QDate(2026, 12, 13), QTime(6, 46, 7));
    EXPECT_EQ(GeneralDateText(morning), QStringLiteral("12/13/2026 6:46:07 AM"));
    EXPECT_EQ(GeneralDateText(QDateTime(QDate(2026, 1, 2), QTime(18, 5, 0))), QStringLiteral("1/2/2026 6:05:00 PM"));
    // At exactly midnight the time part is left out and only the date remains.
    EXPECT_EQ(GeneralDateText(QDateTime(QDate(2026, 12, 13), QTime(0, 0, 0))), QStringLiteral("12/13/2026"));
    EXPECT_EQ(CurrencyText(5), QStringLiteral("$5.00"));
    EXPECT_EQ(NumberText(1234.56), QStringLiteral("1,234.56"));
}

// Runs under any locale, so it checks only what every format shares: the four-digit year, minutes
// and seconds, and no zone name.
TEST(LocaleText, anyLocaleWritesAFourDigitYearAndNoZone)
{
    const QString text = GeneralDateText(QDateTime(QDate(2031, 3, 4), QTime(14, 15, 16)));
    EXPECT_TRUE(text.contains(QStringLiteral("2031"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("15:16"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("UTC"))) << text.toStdString();
}

// The data path and debug mode are global, so TearDown resets both to keep later tests from
// writing into this removed home.
class TraceTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        data = home.file(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/debug")));
        SetDataPath(data);
    }
    void TearDown() override
    {
        SetDataPath(QString());
        SetDebugMode(false);
    }
    QString data;
};

// The three traces differ only in separators: postvane has a space on both sides of the version,
// smtp none between time and version, and pop a hyphen between version and text.
TEST_F(TraceTest, lineFormatsOfTheThreePrograms)
{
    if (!usRules())
        GTEST_SKIP() << "the system locale is " << QLocale::system().name().toStdString();
    const QDateTime when(QDate(2026, 12, 13), QTime(6, 46, 7));
    EXPECT_EQ(TraceFile::postvane().line(QStringLiteral("Opening DB connections1"), when),
              QStringLiteral("12/13/2026 6:46:07 AM 5.2.207 Opening DB connections1"));
    EXPECT_EQ(TraceFile::smtp().line(QStringLiteral("Done"), when),
              QStringLiteral("12/13/2026 6:46:07 AM5.2.207 Done"));
    EXPECT_EQ(TraceFile::pop().line(QStringLiteral("Connecting"), when),
              QStringLiteral("12/13/2026 6:46:07 AM 5.2.207-Connecting"));
    EXPECT_EQ(TraceFile::postvane().line(QStringLiteral("x"), QDateTime(QDate(2026, 12, 13), QTime(0, 0))),
              QStringLiteral("12/13/2026 5.2.207 x"));
}

TEST_F(TraceTest, progressLinesOnlyInDebugMode)
{
    const struct
    {
        TraceFile trace;
        const char* file;
        const char* pattern;
    } variants[] = {
        {TraceFile::postvane(), "trace.log", "^\\d+/\\d+/\\d{4} \\d+:\\d\\d:\\d\\d [AP]M 5\\.2\\.207 \\S"},
        {TraceFile::smtp(), "tracesmtp.log", "^\\d+/\\d+/\\d{4} \\d+:\\d\\d:\\d\\d [AP]M5\\.2\\.207 \\S"},
        {TraceFile::pop(), "tracepop.log", "^\\d+/\\d+/\\d{4} \\d+:\\d\\d:\\d\\d [AP]M 5\\.2\\.207-\\S"},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.file);
        // The progress line written with debug mode off is dropped; the forced line and the later
        // progress line are kept, in that order.
        SetDebugMode(false);
        v.trace.write(QStringLiteral("progress off"), false);
        v.trace.write(QStringLiteral("forced off"), true);
        SetDebugMode(true);
        v.trace.write(QStringLiteral("progress on"), false);
        const QStringList lines = readLines(data + QStringLiteral("/debug/") + QLatin1String(v.file));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("forced off")));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("progress on")));
        for (const QString& line : lines) {
            // Line shapes are only checked under US rules; other locales still check count and
            // order.
            if (usRules()) {
                EXPECT_TRUE(QRegularExpression(QLatin1String(v.pattern)).match(line).hasMatch()) << line.toStdString();
            }
        }
    }
}

TEST_F(TraceTest, aLineThatCannotBeWrittenIsDropped)
{
    // With the debug folder gone the forced line must be dropped without recreating folder or
    // file, and with an empty data path the call must still return.
    ASSERT_TRUE(QDir(data).rmdir(QStringLiteral("debug")));
    TraceLog(QStringLiteral("lost"), true);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/debug/trace.log")));
    SetDataPath(QString());
    TraceLog(QStringLiteral("lost too"), true);
}

TEST_F(TraceTest, programTraceCanBeSwitched)
{
    // After switching, ProgramTrace writes to tracesmtp.log only; switching back leaves the
    // postvane trace in place for later tests.
    SetProgramTrace(TraceFile::smtp());
    ProgramTrace().write(QStringLiteral("to smtp"), true);
    SetProgramTrace(TraceFile::postvane());
    EXPECT_EQ(readLines(data + QStringLiteral("/debug/tracesmtp.log")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/debug/trace.log")));
}
