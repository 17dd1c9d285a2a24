#pragma once

#include <QDialog>

#include <optional>

class CustomButton;
class QCheckBox;
class QFrame;
class QLineEdit;
class frmHTMLEditor;

// The page properties of the HTML message: background colour and picture, the three link
// colours. Reads the HTML editor's fields when it opens and writes them back on Save.
class frmPageProperties : public QDialog
{
    Q_OBJECT

public:
    frmPageProperties(frmHTMLEditor& editor, qint64 campaignId, QWidget* parent = nullptr);

    struct Row
    {
        QFrame* swatch = nullptr;
        CustomButton* button = nullptr;
        QCheckBox* use = nullptr;
        qint64 colour = 0xFFFFFF; // the platform's 0x00BBGGRR
    };
    struct Controls
    {
        Row rows[4]; // background, link, active link, visited link
        QLineEdit* txtBackgroundImageURL = nullptr;
        CustomButton* cmdBrowseAttachment = nullptr;
        QCheckBox* cbBackgroundNoRepeat = nullptr;
        CustomButton* cmdEditHead = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdSave = nullptr;
    };
    Controls ui;

    // The commands.
    void chooseColour(int row);
    void browseBackground();
    void editHead();
    void save();

private:
    void load();
    void setSwatch(int row, qint64 colour);

    frmHTMLEditor& m_editor;
    qint64 m_campaignId;
};

// "#RRGGBB" to the platform's colour value 0x00BBGGRR, taking characters 6-7, 4-5 and 2-3 of the
// field ("#FFF" gives 0xFFF); nullopt when they are no hexadecimal number.
std::optional<qint64> HtmlToColor(const QString& field);
