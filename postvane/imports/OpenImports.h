#pragma once

#include <QString>

#include <functional>

class AppState;
class QMdiArea;
class QWidget;
class frmListImport;
class frmSuppressionListImport;

// How the list panel and the list window open the import windows.
namespace imports {

// The list panel's Import: the list import window, modeless, as a child window of the main
// window's MDI area (a top-level window when there is none). loadLists runs whenever an import has
// ended, so a new list shows in the campaign list window.
frmListImport* openListImport(AppState& state, QMdiArea* area, std::function<void()> loadLists);

// The list window's Import on "Global Bounces": the suppression-list import, modal while it shows.
// Returns at once; closed runs when the window has closed (import done, stopped or cancelled),
// which is when the list window waits and re-reads its grid.
frmSuppressionListImport* openSuppressionListImport(AppState& state,
                                                    QWidget* parent,
                                                    std::function<void()> loadLists,
                                                    std::function<void()> closed);

// The list window's Listbriar button: the subscriber download into the list, modal; returns when
// its window has closed.
void runListbriarImport(AppState& state, const QString& listName, QWidget* parent);

} // namespace imports
