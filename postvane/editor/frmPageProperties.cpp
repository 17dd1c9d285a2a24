/*
 * Edits the hidden page-property fields of the frmHTMLEditor it is given: four colour rows
 * (background, hyperlink, active and visited hyperlink), a background image URL and a no-repeat
 * flag. load copies the editor's fields into the dialog, keeping each colour as an integer with
 * red in the low byte and blue in the high byte. chooseColour and browseBackground change only the
 * dialog's own widgets. save writes every row and the image settings back into the editor's fields
 * and accepts, so Cancel leaves the editor untouched. The HEAD editor is opened on the editor
 * itself rather than on this dialog's copies.
 */
#include "postvane/editor/frmPageProperties.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/editor/PictureButton.h"
#include "postvane/editor/frmHEADEditor.h"
#include "postvane/editor/frmHTMLEditor.h"

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Object names and captions for one colour row.
struct RowText
{
    const char* label;
    const char* swatch;
    const char* button;
    const char* use;
    const char* useCaption;
};
// The order must match editorField's array and ui.rows: index 0 is the background and 3 is the
// visited link.
constexpr RowText rowTexts[4] = {
    {"Background color:", "shapeBackgroundColor", "cmdBackgroundColor", "cbUseBackgroundColor", "Use Background Color"},
    {"Hyperlink color:", "shapeBackgroundColor2", "cmdHyperlinkColor", "cbUseHyperlinkColor", "Use Hyperlink Color"},
    {"Active Hyperlink color:",
     "shapeBackgroundColor3",
     "cmdActiveHyperlinkColor",
     "cbUseActiveHyperlinkColor",
     "Use Active Hyperlink Color"},
    {"Visited Hyperlink color:",
     "shapeBackgroundColor4",
     "cmdVisitedHyperlinkColor",
     "cbUseVisitedHyperlinkColor",
     "Use Visited Hyperlink Color"},
};

// Maps a row index, valid only from 0 to 3, to the editor field that holds that row's colour.
QLineEdit* editorField(frmHTMLEditor& editor, int row)
{
    QLineEdit* const fields[4] = {
        editor.ui.txtBackgroundColor, editor.ui.txtLink, editor.ui.txtALink, editor.ui.txtVLink};
    return fields[row];
}

} // namespace

// Reverses the byte pairs of "#RRGGBB" into BBGGRR. For "#FF8000", hex is "0080FF", which gives
// 0x0080FF (33023). An empty result or any non-hex character gives nullopt.
std::optional<qint64> HtmlToColor(const QString& field)
{
    const QString hex = field.mid(5, 2) + field.mid(3, 2) + field.mid(1, 2);
    bool ok = false;
    const qint64 value = hex.toLongLong(&ok, 16);
    if (hex.isEmpty() || !ok || value < 0)
        return std::nullopt;
    return value;
}

frmPageProperties::frmPageProperties(frmHTMLEditor& editor, qint64 campaignId, QWidget* parent)
    : QDialog(parent)
    , m_editor(editor)
    , m_campaignId(campaignId)
{
    setObjectName(QStringLiteral("frmPageProperties"));
    setWindowTitle(QStringLiteral("Page Properties"));
    auto* grid = new QGridLayout;
    for (int r = 0; r < 4; ++r) {
        Row& row = ui.rows[r];
        row.swatch = new QFrame(this);
        row.swatch->setObjectName(QLatin1String(rowTexts[r].swatch));
        row.swatch->setFixedSize(40, 20);
        row.swatch->setFrameShape(QFrame::Box);
        row.swatch->setAutoFillBackground(true);
        row.button =
            pictureButton(this, rowTexts[r].button, QStringLiteral("Color..."), QStringLiteral("Choose color"));
        row.use = new QCheckBox(QLatin1String(rowTexts[r].useCaption), this);
        row.use->setObjectName(QLatin1String(rowTexts[r].use));
        grid->addWidget(new QLabel(QLatin1String(rowTexts[r].label), this), r, 0);
        grid->addWidget(row.swatch, r, 1);
        grid->addWidget(row.button, r, 2);
        grid->addWidget(row.use, r, 3);
        // r is captured by value, so each button opens the chooser for its own row.
        connect(row.button, &CustomButton::Click, this, [this, r] { chooseColour(r); });
    }
    ui.txtBackgroundImageURL = new QLineEdit(this);
    ui.txtBackgroundImageURL->setObjectName(QStringLiteral("txtBackgroundImageURL"));
    ui.cmdBrowseAttachment = pictureButton(
        this, "cmdBrowseAttachment", QStringLiteral("Browse..."), QStringLiteral("Browse to the background image"));
    ui.cbBackgroundNoRepeat = new QCheckBox(QStringLiteral("Single image (do not tile)"), this);
    ui.cbBackgroundNoRepeat->setObjectName(QStringLiteral("cbBackgroundNoRepeat"));
    ui.cmdEditHead = pictureButton(
        this, "cmdEditHead", QStringLiteral("Edit HEAD"), QStringLiteral("Edit the HEAD section of the message"));
    ui.cmdCancel =
        pictureButton(this, "cmdCancel", QStringLiteral("Cancel"), QStringLiteral("Cancel changes and close"));
    ui.cmdSave =
        pictureButton(this, "cmdSave", QStringLiteral("Save"), QStringLiteral("Save page properties and close"));

    auto* image = new QHBoxLayout;
    image->addWidget(ui.txtBackgroundImageURL, 1);
    image->addWidget(ui.cmdBrowseAttachment);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ui.cmdEditHead);
    buttons->addStretch();
    buttons->addWidget(ui.cmdCancel);
    buttons->addWidget(ui.cmdSave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Background Image URL:"), this));
    layout->addLayout(image);
    layout->addWidget(ui.cbBackgroundNoRepeat);
    layout->addLayout(buttons);

    connect(ui.cmdBrowseAttachment, &CustomButton::Click, this, &frmPageProperties::browseBackground);
    connect(ui.cmdEditHead, &CustomButton::Click, this, &frmPageProperties::editHead);
    connect(ui.cmdSave, &CustomButton::Click, this, &frmPageProperties::save);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdSave, ui.cmdCancel);
    // Runs after every widget exists and before the window size is fixed.
    load();
    fixWindowBorder(this, sizeHint().expandedTo(QSize(480, 0)));
    placement::CentreOnOwnerWhenShown(this);
}

// Decodes the low byte as red, the next as green and the third as blue, so 0x0080FF is shown as
// RGB(255,128,0). The value is kept in the row for save.
void frmPageProperties::setSwatch(int row, qint64 colour)
{
    Row& r = ui.rows[row];
    r.colour = colour;
    QPalette palette = r.swatch->palette();
    palette.setColor(QPalette::Window,
                     QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
    r.swatch->setPalette(palette);
}

void frmPageProperties::load()
{
    // Every swatch starts white, so rows the loop never reaches after an early return still show
    // white.
    for (int r = 0; r < 4; ++r)
        setSwatch(r, 0xFFFFFF);
    for (int r = 0; r < 4; ++r) {
        const QString field = editorField(m_editor, r)->text();
        // An empty field means the colour is not used: the swatch is white and the box unticked.
        if (field.isEmpty()) {
            setSwatch(r, 0xFFFFFF);
            ui.rows[r].use->setChecked(false);
            continue;
        }
        const std::optional<qint64> colour = HtmlToColor(field);
        if (!colour) {
            // An unreadable colour ends the load: the rest stays as designed, and Save writes what is shown.
            TraceLog(QStringLiteral("frmPageProperties/form_load: the colour \"%1\" is no #RRGGBB value").arg(field),
                     true);
            // The image URL and the no-repeat box are not copied either, because they are read
            // after the loop.
            return;
        }
        setSwatch(r, *colour);
        ui.rows[r].use->setChecked(true);
    }
    ui.txtBackgroundImageURL->setText(m_editor.ui.txtBackground->text());
    ui.cbBackgroundNoRepeat->setChecked(m_editor.ui.cbBackgroundNoRepeat->isChecked());
}

void frmPageProperties::chooseColour(int row)
{
    // The chooser always starts from black, not from the row's colour. Cancelling or getting an
    // invalid colour leaves the row as it was, and choosing a colour does not tick its Use box.
    const std::optional<QColor> chosen = Prompt::colour(this, QColor(Qt::black));
    if (!chosen || !chosen->isValid())
        return;
    // Packs the colour in the same low-red layout that HtmlToColor produces and setSwatch reads.
    setSwatch(row, qint64(chosen->red()) | (qint64(chosen->green()) << 8) | (qint64(chosen->blue()) << 16));
}

void frmPageProperties::browseBackground()
{
    // The folder of the last chosen image is remembered under a per-user key and offered as the
    // starting place next time.
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    const QString key = core::userkey::backgroundImagePath;
    const std::optional<QString> chosen = Prompt::openFileName(this,
                                                               QStringLiteral("Background Image"),
                                                               settings.value(key).toString(),
                                                               QStringLiteral("GIF (*.gif);;JPG (*.jpg);;All (*)"));
    // A cancelled or blank choice keeps both the current URL and the remembered folder.
    if (!chosen || chosen->trimmed().isEmpty())
        return;
    ui.txtBackgroundImageURL->setText(*chosen);
    settings.setValue(key, GetFolderPart(*chosen));
}

void frmPageProperties::editHead()
{
    // Modal; page-property changes made in this dialog are not yet in the editor while it is open.
    frmHEADEditor head(m_editor, m_campaignId, this);
    head.exec();
}

void frmPageProperties::save()
{
    // An unticked row writes an empty field, which load reads back as unused. If ColorToHtml gives
    // nothing, the field is emptied as well.
    for (int r = 0; r < 4; ++r)
        editorField(m_editor, r)
            ->setText(ui.rows[r].use->isChecked() ? ColorToHtml(ui.rows[r].colour).value_or(QString()) : QString());
    // The editor's image fields change only here, so closing with Cancel keeps the old values.
    m_editor.ui.txtBackground->setText(ui.txtBackgroundImageURL->text());
    m_editor.ui.cbBackgroundNoRepeat->setChecked(ui.cbBackgroundNoRepeat->isChecked());
    accept();
}
