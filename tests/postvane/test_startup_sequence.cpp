/*
 * Tests StartupSequence by driving it with a stub window that records each step it is asked for
 * and stub prompts that answer every box with OK. Four kinds of start are covered: an empty data
 * folder, a command-line campaign run, an unreadable master database, and a lists database locked
 * by another connection. Each case wipes the data folder, prepares its files, builds a fresh state
 * from its command line and runs the sequence. It then compares the recorded steps, whether the
 * start ended, the exit code and how many message boxes appeared.
 */
#include "PostvaneFixture.h"
#include "platform/db/Connection.h"
#include "postvane/StartupSequence.h"
#include "postvane/campaigns/CampaignUi.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>

namespace {

// Records each step the sequence asks of the window, in order.
class RecordingWindow final : public startup::StartupWindow
{
public:
    void setBusy(bool busy) override { steps << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); }
    void placeOnScreen() override { steps << QStringLiteral("place"); }
    qint64 showSplash() override
    {
        steps << QStringLiteral("splash");
        // Only the recorded step matters to the test; zero is returned as the splash value.
        return 0;
    }
    void showCaption() override { steps << QStringLiteral("caption"); }
    data::Feedback upgradeFeedback() override
    {
        steps << QStringLiteral("upgrade");
        return {};
    }
    void showMainWindow() override { steps << QStringLiteral("main"); }
    void checkMissedSchedules() override { steps << QStringLiteral("missed"); }
    void showProjectList() override { steps << QStringLiteral("list"); }
    void showFirstStartGuide() override { steps << QStringLiteral("guide"); }
    void runBackups() override { steps << QStringLiteral("backups"); }

    QStringList steps;
};

// Answers every box with OK and keeps its text.
class RecordingPrompts final : public campaigns::UserPrompts
{
public:
    campaigns::MessageAnswer
    message(const QString& text, campaigns::MessageButtons, campaigns::MessageIcon, const QString&) override
    {
        texts << text;
        return campaigns::MessageAnswer::Ok;
    }
    // Every input box gets no value back.
    std::optional<QString> input(const QString&, const QString&, const QString&) override { return std::nullopt; }

    QStringList texts;
};

} // namespace

// Which steps of the start run, and in which order, for each way a start can go.
TEST_F(PostvaneTest, startupSequenceRunsItsStepsInOrderForEachKindOfStart)
{
    // These are the steps of a full normal start; the empty-folder case expects them followed by
    // the guide and backups.
    const QStringList windows = {"busy", "place", "splash", "caption", "upgrade", "idle", "main", "missed", "list"};
    struct Case
    {
        const char* name;
        std::function<void()> prepare; // before the state is made
        std::function<QString()> commandLine;
        QStringList steps;
        bool ended;
        int exitCode;
        int boxes; // message boxes shown
    };
    const auto noCommandLine = [] { return QString(); };
    const Case cases[] = {
        {"empty data folder", [] {}, noCommandLine, windows + QStringList{"guide", "backups"}, false, 0, 0},
        {"command-line run",
         [this] {
             seedDataFolder();
             masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
         },
         [this] { return dataFile(QStringLiteral("velmoran.sto")) + QStringLiteral(" Nothing"); },
         {"busy", "place", "caption", "idle"},
         true,
         0,
         1},
        {"unreadable database",
         [this] {
             seedDataFolder();
             QFile file(dataFile(QStringLiteral("velmoran.sto")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(4096, 'x'));
         },
         noCommandLine,
         {"busy", "place", "idle", "main", "backups"},
         false,
         0,
         1},
        {"locked database", [] {}, noCommandLine, {"busy", "place", "idle"}, true, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the data folder first means each case's preparation starts from nothing.
        QDir(dataPath()).removeRecursively();
        c.prepare();
        db::Connection holder; // holds the lists database exclusively in the locked case
        if (QLatin1String(c.name) == QLatin1String("locked database")) {
            seedDataFolder();
            ASSERT_TRUE(holder.open(dataFile(QStringLiteral("velmoranlists.sto"))));
            // In SQLite's exclusive locking mode the connection keeps its lock after the commit,
            // so the sequence cannot use the lists database while holder stays open.
            ASSERT_TRUE(holder.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                                   "CREATE TABLE lockme (x); COMMIT;")));
        }
        AppState& started = newState(c.commandLine());
        RecordingWindow window;
        RecordingPrompts prompts;
        const startup::LoadOutcome outcome = startup::StartupSequence(started, window, prompts).run();
        EXPECT_EQ(window.steps, c.steps);
        EXPECT_EQ(outcome.ended, c.ended);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(prompts.texts.size(), c.boxes) << prompts.texts.join(QLatin1Char('|')).toStdString();
        // Closing the holder releases the lock before the next case wipes the folder.
        holder.close();
    }
}
