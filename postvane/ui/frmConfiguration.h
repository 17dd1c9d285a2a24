#pragma once

#include <QWidget>

class AppState;

// The configuration window, minimal for now: a maximised child of the main window with its
// caption; its settings pages come with the window's own build.
class frmConfiguration : public QWidget
{
    Q_OBJECT

public:
    explicit frmConfiguration(AppState& state, QWidget* parent = nullptr);

private:
    AppState& m_state;
};
