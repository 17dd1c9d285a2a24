/*
 * Puts browser views into a show-only state by switching off scripts, plugins and local-to-remote
 * access; a view for an outside page also loses access to local files.
 */
#include "platform/htmledit/PageSettings.h"

#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace htmledit {

void showWithoutRunning(QWebEngineSettings* settings)
{
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

QWebEngineView* outsidePageView(const QUrl& page, QWidget* parent)
{
    auto* view = new QWebEngineView(parent);
    showWithoutRunning(view->settings());
    view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The page is loaded only after its settings are set, so the first load already uses them.
    view->load(page);
    return view;
}

} // namespace htmledit
