#pragma once

class QWebEngineSettings;

namespace htmledit {

// Every browser view of the program shows HTML and never runs it: the page's scripts and plugins
// are off and local content cannot reach remote addresses. Our own calls run in an isolated world.
void showWithoutRunning(QWebEngineSettings* settings);

} // namespace htmledit
