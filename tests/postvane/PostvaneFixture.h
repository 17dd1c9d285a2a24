#pragma once

#include "common/widgets/TestPrompt.h"
#include "platform/proc/Launcher.h"
#include "postvane/AppState.h"
#include "support/TestHome.h"

#include <QUrl>

#include <memory>
#include <vector>

// Records what would have been started.
class FakeLauncher final : public proc::Launcher
{
public:
    proc::LaunchResult launch(const proc::LaunchRequest& request) override
    {
        requests.push_back(request);
        return {true, 4242, 0, {}};
    }
    std::vector<proc::LaunchRequest> requests;
};

// A program folder with the seed databases, an empty data folder under the test's HOME, and an
// AppState whose launcher, browser, quit, Ctrl key and timers are the test's.
class PostvaneTest : public HomeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh state (the previous one's connections closed), as a new start of the program.
    AppState& newState(const QString& commandLine = {});
    QString dataPath() const { return home.file(QStringLiteral(".local/share/Postvane")); }
    QString dataFile(const QString& name) const { return dataPath() + QLatin1Char('/') + name; }
    // Seeds the data folder now, as a start would, so a test can put rows in first.
    void seedDataFolder();
    // Runs a statement on the data folder's master database.
    void masterSql(const QString& sql, const QVariantList& params = {});

    QString programFolder;
    FakeLauncher launcher;
    std::vector<QUrl> opened;
    std::vector<int> quits;
    bool ctrlDown = false;
    std::unique_ptr<AppState> state;
};
