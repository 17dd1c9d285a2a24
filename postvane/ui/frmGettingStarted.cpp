#include "postvane/ui/frmGettingStarted.h"

#include "common/widgets/FixedBorder.h"
#include "common/widgets/ScreenFit.h"
#include "platform/htmledit/PageSettings.h"

#include <QFileInfo>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QString fallbackHtml(const QUrl& page)
{
    // The address as the link's target only: a long one would run past the window's edge.
    return QStringLiteral("<h3>Getting Started</h3><p>The guide could not be shown here. "
                          "<a href=\"%1\">Open the guide</a> in your web browser.</p>")
        .arg(page.toString().toHtmlEscaped());
}

} // namespace

frmGettingStarted::frmGettingStarted(const QUrl& page, bool webEngine, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_page(page)
{
    setObjectName(QStringLiteral("frmGettingStarted"));
    setWindowTitle(QStringLiteral("Getting Started"));
    setAttribute(Qt::WA_DeleteOnClose);
    fixWindowBorder(this, QSize(501, 583)); // 7515 x 8745 twips

    if (webEngine) {
        // The page's scripts never run, so it cannot ask to close its window; the close box does that.
        QWebEngineView* view = htmledit::outsidePageView(page, this);
        connect(view->page(), &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
        // Without the network the window would stay blank: say where the guide is instead.
        connect(view, &QWebEngineView::loadFinished, this, [view, page](bool ok) {
            if (!ok)
                view->setHtml(fallbackHtml(page));
        });
        ui.WebBrowser1 = view;
    }
    if (!ui.WebBrowser1) {
        auto* text = new QTextBrowser(this);
        text->setOpenExternalLinks(true);
        if (page.isLocalFile() && QFileInfo::exists(page.toLocalFile()))
            text->setSource(page);
        else
            text->setHtml(fallbackHtml(page));
        ui.WebBrowser1 = text;
    }
    ui.WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(ui.WebBrowser1);
    // Esc closes the window whichever part of it has the focus (the page view takes keys itself).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

    centreOnScreen(this);
}
