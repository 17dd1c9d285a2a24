#include "platform/htmledit/PageSettings.h"

#include <QWebEngineSettings>

namespace htmledit {

void showWithoutRunning(QWebEngineSettings* settings)
{
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

} // namespace htmledit
