#pragma once

class QUrl;
class QWebEngineSettings;
class QWebEngineView;
class QWidget;

namespace htmledit {

// Every browser view of the program shows HTML and never runs it: the page's scripts and plugins
// are off and local content cannot reach remote addresses. Our own calls run in an isolated world.
void showWithoutRunning(QWebEngineSettings* settings);

// A view loading a page from outside: shown without running, and with no reach into local files.
QWebEngineView* outsidePageView(const QUrl& page, QWidget* parent);

} // namespace htmledit
