#pragma once

class CustomButton;
class QWidget;

// Return and Esc for a window whose buttons are picture buttons (which take no keys of their
// own): for a key no control of the window used, Return presses `defaultButton` and Esc presses
// `cancelButton`; Return or Space on a focused picture button of the window presses that button.
// Either button may be null; a hidden or disabled button is not pressed.
void setDialogKeys(QWidget* window, CustomButton* defaultButton, CustomButton* cancelButton);
