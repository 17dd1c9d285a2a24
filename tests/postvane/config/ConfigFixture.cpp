/*
 * Builds the configuration-window fixture: a seeded data folder and a fresh state whose master
 * connection is open on the folder's store file. Helpers open the window anew and read or write
 * one named column of tblConfiguration.
 */
#include "ConfigFixture.h"

#include "platform/db/Statement.h"

void ConfigWindowTest::SetUp()
{
    PostvaneTest::SetUp();
    seedDataFolder();
    newState();
    QString error;
    ASSERT_TRUE(state->masterConnection.open(dataFile(QStringLiteral("velmoran.sto")), &error)) << error.toStdString();
    state->setDataPath(dataPath());
}

void ConfigWindowTest::TearDown()
{
    // The window is built on *state, so it is destroyed before the base teardown.
    window.reset();
    PostvaneTest::TearDown();
}

frmConfiguration& ConfigWindowTest::openWindow()
{
    window.reset();
    window = std::make_unique<frmConfiguration>(*state);
    window->show();
    return *window;
}

QVariant ConfigWindowTest::stored(const char* column)
{
    return db::scalar(state->masterConnection, QStringLiteral("SELECT %1 FROM tblConfiguration").arg(column));
}

void ConfigWindowTest::store(const char* column, const QVariant& value)
{
    QString error;
    ASSERT_TRUE(db::execute(
        state->masterConnection, QStringLiteral("UPDATE tblConfiguration SET %1 = ?").arg(column), {value}, &error))
        << error.toStdString();
}
