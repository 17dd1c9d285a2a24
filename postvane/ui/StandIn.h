#pragma once

class QLayout;
class QWidget;

// A line saying that a window is still a minimal stand-in, for the windows built later.
void addStandInNote(QLayout* layout, QWidget* parent);
