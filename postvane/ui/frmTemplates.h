#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QListWidget;

// The templates window, minimal for now: the sorted list of the program folder's templates with
// the default one selected, and the three buttons an opener shows or hides.
class frmTemplates : public QDialog
{
    Q_OBJECT

public:
    explicit frmTemplates(AppState& state, QWidget* parent = nullptr);

    CustomButton* cmdSelect;
    CustomButton* cmdCancel;
    CustomButton* cmdClose;
    QListWidget* templateList;

private:
    AppState& m_state;
};
