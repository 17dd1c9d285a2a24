#include "postvane/editor/frmExternalTemplates.h"

#include "common/core/SettingKeys.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/ScreenFit.h"
#include "platform/htmledit/PageSettings.h"
#include "postvane/editor/PictureButton.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QSettings>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWebEngineView>

frmExternalTemplates::frmExternalTemplates(const QString& programFolder, bool webEngine, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmExternalTemplates"));
    setWindowTitle(QStringLiteral("Templates"));
    const QUrl page = designsPage(programFolder);
    if (webEngine) {
        ui.WebBrowser1 = htmledit::outsidePageView(page, this);
    }
    if (!ui.WebBrowser1) {
        auto* text = new QTextBrowser(this);
        text->setOpenExternalLinks(true);
        if (page.isLocalFile() && QFileInfo::exists(page.toLocalFile())) {
            text->setSource(page);
        } else {
            const QString address = page.toString().toHtmlEscaped();
            text->setHtml(QStringLiteral("<p>Template designs: <a href=\"%1\">%1</a></p>").arg(address));
        }
        ui.WebBrowser1 = text;
    }
    ui.WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    ui.cmdClose = pictureButton(this, "cmdClose", QStringLiteral("Close"), QStringLiteral("Closes the form"));
    connect(ui.cmdClose, &CustomButton::Click, this, &QDialog::accept);
    setDialogKeys(this, nullptr, nullptr); // Return and Space on a focused Close

    // Esc closes the window whichever part of it has the focus (the page view takes keys itself).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QDialog::reject);

    auto* buttons = ButtonRow({ui.cmdClose});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.WebBrowser1, 1);
    layout->addLayout(buttons);
    // The page view scrolls where a small screen leaves less room than this.
    fixWindowBorder(this, QSize(800, 600));
    // In the middle of the screen, not below the window it was opened from.
    centreOnScreen(this);
}

QUrl frmExternalTemplates::designsPage(const QString& programFolder)
{
    const QSettings settings(core::settingsOrganisation, core::settingsApplication);
    const QString address = settings.value(core::userkey::templateDesigns).toString();
    if (!address.isEmpty())
        return QUrl(address);
    // No address of the maker's is assumed: our page says what this window is for and where to set it.
    return QUrl::fromLocalFile(QDir(programFolder).filePath(QStringLiteral("guide/designs.htm")));
}
