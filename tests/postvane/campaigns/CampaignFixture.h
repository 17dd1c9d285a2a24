/*
 * Test doubles and a fixture for the campaign logic. ScriptedPrompts answers message and input
 * boxes from a queue in order, FakeWindows logs each window request as a short text, and
 * FakeLauncher keeps each launch request and returns a result the test can set. CampaignTest
 * creates real master and lists databases with their schemas in a data folder under the test's
 * home. It then builds a CampaignContext from them, the launcher and a clock the test can move.
 * Tests queue answers, run the logic, then compare asked, calls, requests and table rows.
 */
#pragma once

#include "common/core/DataFolder.h"
#include "common/core/Phrases.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "platform/proc/Launcher.h"
#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/CampaignUi.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <variant>
#include <vector>

// Answers the campaign logic's boxes from a queue and records each one. A box with no answer
// queued (or an answer of the other kind) fails the test and is answered Cancel.
class ScriptedPrompts : public campaigns::UserPrompts
{
public:
    struct Asked
    {
        // True for an input box, whose buttons and icon keep their defaults while defaultText
        // holds the box's preset text.
        bool input = false;
        QString text;
        QString title;
        campaigns::MessageButtons buttons = campaigns::MessageButtons::Ok;
        campaigns::MessageIcon icon = campaigns::MessageIcon::None;
        QString defaultText;
    };

    // Queues a button answer for the next message box and returns the object, so answers can be
    // chained in the order the boxes will appear.
    ScriptedPrompts& answer(campaigns::MessageAnswer a)
    {
        m_answers.emplace_back(a);
        return *this;
    }
    // Queues a typed text for the next input box; nullopt is the same answer input gives for an
    // unexpected box.
    ScriptedPrompts& type(std::optional<QString> text)
    {
        m_answers.emplace_back(std::move(text));
        return *this;
    }

    campaigns::MessageAnswer message(const QString& text,
                                     campaigns::MessageButtons buttons,
                                     campaigns::MessageIcon icon,
                                     const QString& title) override
    {
        // The box is recorded before the check, so even an unexpected one appears in asked.
        asked.push_back({false, text, title, buttons, icon, {}});
        // Answers are used strictly in order: a typed text at the front fails a message box and
        // stays queued for the next box.
        if (m_answers.empty() || !std::holds_alternative<campaigns::MessageAnswer>(m_answers.front())) {
            ADD_FAILURE() << "unexpected message box: " << text.toStdString();
            return campaigns::MessageAnswer::Cancel;
        }
        const auto a = std::get<campaigns::MessageAnswer>(m_answers.front());
        m_answers.pop_front();
        return a;
    }

    std::optional<QString> input(const QString& text, const QString& title, const QString& defaultText) override
    {
        asked.push_back({true, text, title, campaigns::MessageButtons::Ok, campaigns::MessageIcon::None, defaultText});
        if (m_answers.empty() || !std::holds_alternative<std::optional<QString>>(m_answers.front())) {
            ADD_FAILURE() << "unexpected input box: " << text.toStdString();
            return std::nullopt;
        }
        // Copied before pop_front, which destroys the queued element.
        auto a = std::get<std::optional<QString>>(m_answers.front());
        m_answers.pop_front();
        return a;
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Asked& a : asked)
            all << a.text;
        return all;
    }
    // Counts answers not yet used, so a test can check for 0 to show every queued box was shown.
    int pending() const { return int(m_answers.size()); }

    std::vector<Asked> asked;

private:
    // Each entry is either a button answer or a typed text, in the order they were queued.
    std::deque<std::variant<campaigns::MessageAnswer, std::optional<QString>>> m_answers;
};

// The campaign list window as the logic sees it: records what it was asked to do.
class FakeWindows : public campaigns::CampaignWindows
{
public:
    void ControlTimers(bool run) override
    {
        // Kept so that showSchedule can check the dialog opens only while timers are paused; the
        // field starts true, as running.
        timersRunning = run;
        calls << (run ? QStringLiteral("resume") : QStringLiteral("pause"));
    }
    void setCurrentCampaignId(qint64 id) override
    {
        currentCampaignId = id;
        calls << QStringLiteral("current %1").arg(id);
    }
    void showCampaignEditor() override { calls << QStringLiteral("editor"); }
    void showReports() override { calls << QStringLiteral("reports"); }
    void showSchedule() override
    {
        calls << QStringLiteral("schedule");
        EXPECT_FALSE(timersRunning) << "the schedule dialog runs inside the pause";
    }
    void showConfiguration() override { calls << QStringLiteral("configuration"); }
    void setBusy(bool busy) override { calls << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); }
    void reloadCampaigns(Reselect how, qint64 id) override
    {
        // Reselect values other than Select and MakeCurrent are logged as none; a call with Select
        // and 7 logs reload select 7.
        const char* mode = how == Reselect::Select ? "select" : how == Reselect::MakeCurrent ? "current" : "none";
        calls << QStringLiteral("reload %1 %2").arg(QLatin1String(mode)).arg(id);
    }

    bool timersRunning = true;
    qint64 currentCampaignId = 0;
    QStringList calls;
};

// Records what would have been started.
class FakeLauncher : public proc::Launcher
{
public:
    proc::LaunchResult launch(const proc::LaunchRequest& request) override
    {
        requests.push_back(request);
        return result;
    }
    // The result every launch returns; a test may replace it before the logic runs.
    proc::LaunchResult result{true, 4242, 0, {}};
    std::vector<proc::LaunchRequest> requests;
};

// Real SQLite files in a fresh data folder, a program folder beside it, a fixed clock, a fake
// launcher and scripted boxes.
class CampaignTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        dataPath = home.file(QStringLiteral("data"));
        programFolder = home.file(QStringLiteral("program"));
        // mkpath also creates the program folder itself on the way to its templates subfolder.
        ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("/templates")));
        ASSERT_TRUE(QDir().mkpath(dataPath));
        // The data folder exists before its subfolders are made and before it becomes the global
        // data path.
        CreateDataSubFolders(dataPath);
        SetDataPath(dataPath);
        SetDebugMode(true); // progress lines reach trace.log too
        LoadDefaultPhrases();

        QString error;
        // Create mode makes the file, and the schema and one configuration row follow, so the
        // master has its tables and that row before any test runs.
        ASSERT_TRUE(master.open(dataPath + QStringLiteral("/velmoran.sto"), &error, db::Connection::OpenMode::Create))
            << error.toStdString();
        ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
        ASSERT_TRUE(schema::insertConfigurationRow(master, &error)) << error.toStdString();
        ASSERT_TRUE(
            lists.open(dataPath + QStringLiteral("/velmoranlists.sto"), &error, db::Connection::OpenMode::Create))
            << error.toStdString();
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();

        // The clock lambda captures this and reads clock on each call, so a test that moves clock
        // later changes the time the logic sees.
        context = std::make_unique<campaigns::CampaignContext>(campaigns::CampaignContext{
            master, lists, dataPath, programFolder, false, campaigns::DateOrder::MonthFirst, launcher, [this] {
                return clock;
            }});
    }

    void TearDown() override
    {
        // Clears the global debug mode and data path, so the next test starts with neither set.
        SetDebugMode(false);
        SetDataPath(QString());
    }

    void sql(const QString& statement, const QVariantList& params = {})
    {
        QString error;
        ASSERT_TRUE(db::execute(master, statement, params, &error)) << error.toStdString();
    }
    QVariant value(const QString& query, const QVariantList& params = {}) { return db::scalar(master, query, params); }
    qint64 addCampaign(const QString& name)
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
        // failed insert still returns lastInsertId.
        EXPECT_TRUE(db::execute(master,
                                QStringLiteral("INSERT INTO tblCampaigns (CampaignName, StartTime, StartDate) "
                                               "VALUES (?, '', '')"),
                                {name}));
        return master.lastInsertId();
    }
    void schedule(qint64 id, const QString& date, const QString& time, int repeat = 0, const QString& interval = {})
    {
        sql(QStringLiteral("UPDATE tblCampaigns SET StartDate = ?, StartTime = ?, RepeatEvery = ?, RepeatInterval = ? "
                           "WHERE CampaignID = ?"),
            {date, time, repeat, interval, id});
    }
    QString column(qint64 id, const QString& name)
    {
        // The column name is formatted into the query text, since names cannot be bound; the id is
        // bound.
        return value(QStringLiteral("SELECT %1 FROM tblCampaigns WHERE CampaignID = ?").arg(name), {id}).toString();
    }
    QString traceText() const
    {
        QFile file(dataPath + QStringLiteral("/debug/trace.log"));
        // Gives an empty string when nothing has been traced yet and the file does not exist.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // Writes one byte, so the file exists and is not empty; an earlier file of that name is
        // truncated first.
        file.write("x");
    }

    QString dataPath;
    QString programFolder;
    db::Connection master;
    db::Connection lists;
    FakeLauncher launcher;
    // A fixed moment, which tests can move.
    QDateTime clock{QDate(2026, 3, 10), QTime(14, 30, 0)};
    // Declared after master, lists and launcher, so it is destroyed before them.
    std::unique_ptr<campaigns::CampaignContext> context;
    ScriptedPrompts prompts;
    FakeWindows windows;
};
