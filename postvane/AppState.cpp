/*
 * Builds the application state from a set of services, filling in the system implementation for
 * any the caller left empty. The data path and debug mode are not stored here but forwarded to the
 * process-wide DataPath and DebugMode functions. campaignContext bundles connections, paths and
 * services for the campaign logic.
 */
#include "postvane/AppState.h"

#include "common/core/DataFolder.h"

#include <QCoreApplication>
#include <QDesktopServices>

AppState::AppState()
    : AppState(AppServices{})
{}

AppState::AppState(AppServices s)
    : services(std::move(s))
{
    // AppServices already defaults the launcher and clock, but a caller may clear them; openUrl,
    // quit and ctrlKeyDown have no default there, so each is filled in here.
    if (!services.launcher)
        services.launcher = &proc::systemLauncher();
    if (!services.now)
        services.now = campaigns::systemNow;
    if (!services.openUrl)
        services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!services.quit)
        services.quit = [](int code) { QCoreApplication::exit(code); };
    if (!services.ctrlKeyDown)
        services.ctrlKeyDown = IsCtrlKeyDown;
}

QString AppState::dataPath() const
{
    return DataPath();
}

void AppState::setDataPath(const QString& path)
{
    SetDataPath(path);
}

bool AppState::debugMode() const
{
    return DebugMode();
}

void AppState::setDebugMode(bool on)
{
    SetDebugMode(on);
}

QString AppState::programFolder() const
{
    // An empty programFolder falls back to the executable's folder.
    return services.programFolder.isEmpty() ? GetProgramFolder() : services.programFolder;
}

campaigns::CampaignContext AppState::campaignContext()
{
    // The launcher is passed by reference; the constructor replaced a null one.
    return campaigns::CampaignContext{masterConnection,
                                      listConnection,
                                      dataPath(),
                                      programFolder(),
                                      debugMode(),
                                      dateOrder,
                                      *services.launcher,
                                      services.now};
}
