/*
 * Sets up each Postvane test. The setup gives it a program folder under the test's home, holding
 * copies of the two seed files from the build's program folder, and an AppState whose launcher,
 * browser, quit, Ctrl key and timers report back to the fixture. newState replaces that state as a
 * new start would. seedDataFolder and masterSql let a test prepare the data folder's databases
 * itself.
 */
#include "PostvaneFixture.h"

#include "common/core/DataFolder.h"
#include "platform/db/Statement.h"
#include "postvane/Startup.h"

#include <QDir>
#include <QFile>
#include <QProcess>

void PostvaneTest::SetUp()
{
    HomeTest::SetUp();
    programFolder = home.file(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(programFolder));
    // A missing seed stops the test here, with its name, instead of failing later inside startup.
    for (const char* seed : {startup::masterSeed, startup::listsSeed}) {
        const QString name = QString::fromLatin1(seed);
        ASSERT_TRUE(QFile::copy(QStringLiteral(PV_PROGRAM_DIR "/") + name, programFolder + QLatin1Char('/') + name))
            << "missing seed " << seed;
    }
    SetProgramFolder(programFolder);
    SetDebugMode(false);
}

void PostvaneTest::TearDown()
{
    // The state is destroyed before the global settings it started under are cleared.
    state.reset();
    SetProgramFolder({});
    SetDebugMode(false);
}

AppState& PostvaneTest::newState(const QString& commandLine)
{
    state.reset();
    AppServices services;
    services.launcher = &launcher;
    services.openUrl = [this](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    services.quit = [this](int code) { quits.push_back(code); };
    services.ctrlKeyDown = [this] { return ctrlDown; };
    // With manual timers, a 1 ms splash and no web engine, a start needs no real waiting.
    services.manualTimers = true;
    services.splashMilliseconds = 1;
    services.webEngine = false;
    services.programFolder = programFolder;
    state = std::make_unique<AppState>(std::move(services));
    // Split as a shell would: blanks part the arguments, double quotes keep one together.
    state->arguments = QProcess::splitCommand(commandLine);
    SetDebugMode(false);
    return *state;
}

void PostvaneTest::seedDataFolder()
{
    ASSERT_TRUE(QDir().mkpath(dataPath()));
    // Each database is created from its .tem template in the program folder; a failure stops the
    // test.
    ASSERT_TRUE(startup::seedDatabase(dataFile(QStringLiteral("velmoran.sto")),
                                      programFolder + QStringLiteral("/velmoran.tem")));
    ASSERT_TRUE(startup::seedDatabase(dataFile(QStringLiteral("velmoranlists.sto")),
                                      programFolder + QStringLiteral("/velmoranlists.tem")));
}

void PostvaneTest::masterSql(const QString& sql, const QVariantList& params)
{
    // Each call opens its own connection, which closes when the call returns.
    db::Connection conn;
    ASSERT_TRUE(conn.open(dataFile(QStringLiteral("velmoran.sto"))));
    QString error;
    ASSERT_TRUE(db::execute(conn, sql, params, &error)) << error.toStdString();
}
