#pragma once

#include <QWidget>

class CustomButton;
class QLabel;

// The import progress window: an animation, the status text the import sets and a Stop button.
// Modeless; it only reports the Stop, the import that opened it decides what Stop does.
class frmListImportStatus : public QWidget
{
    Q_OBJECT

public:
    explicit frmListImportStatus(const QString& programFolder, QWidget* parent = nullptr);

    // Sets the status text and paints it at once.
    void setStatus(const QString& text);
    QString status() const;

    struct Controls
    {
        QLabel* Label1 = nullptr;
        QWidget* AniGif1 = nullptr;
        QLabel* lblRecordCount = nullptr;
        CustomButton* cmdStop = nullptr;
    } ui;

signals:
    void stopClicked();
};
