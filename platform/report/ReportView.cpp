/*
 * Shows one page of a paged document as an image inside a scroll area, with a toolbar of page
 * buttons, a page spin box and a zoom combo box. Every change of document, page or zoom ends in
 * render(). render() draws the current page into m_image at a resolution taken from the screen's
 * DPI and the zoom, hands the image to the label, and then calls updateControls() so the toolbar
 * matches m_page and the page count. The spin box and combo box are set with their signals
 * blocked, so only user input reaches setCurrentPage or setZoom.
 */
#include "platform/report/ReportView.h"

#include "platform/report/PagedDocument.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace report {

namespace {

// Zoom presets in percent. Each combo item carries its number as data, which is what setZoom looks
// up with findData.
constexpr int zoomSteps[] = {25, 50, 75, 100, 125, 150, 200, 300};

QToolButton* navigationButton(const char* name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(tip);
    return button;
}

} // namespace

// m_pageLabel is created without a parent; the scroll area takes it over in setWidget below.
ReportView::ReportView(QWidget* parent)
    : QWidget(parent)
    , m_first(navigationButton("firstPageButton", QStringLiteral("|<"), tr("First page"), this))
    , m_previous(navigationButton("previousPageButton", QStringLiteral("<"), tr("Previous page"), this))
    , m_next(navigationButton("nextPageButton", QStringLiteral(">"), tr("Next page"), this))
    , m_last(navigationButton("lastPageButton", QStringLiteral(">|"), tr("Last page"), this))
    , m_pageSpin(new QSpinBox(this))
    , m_pageCountLabel(new QLabel(this))
    , m_zoomCombo(new QComboBox(this))
    , m_scroll(new QScrollArea(this))
    , m_pageLabel(new QLabel)
{
    m_pageSpin->setObjectName(QStringLiteral("pageSpinBox"));
    m_pageCountLabel->setObjectName(QStringLiteral("pageCountLabel"));
    m_zoomCombo->setObjectName(QStringLiteral("zoomComboBox"));
    for (const int step : zoomSteps)
        m_zoomCombo->addItem(QStringLiteral("%1%").arg(step), step);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_scroll->setWidget(m_pageLabel);
    m_scroll->setWidgetResizable(true);
    m_scroll->setBackgroundRole(QPalette::Dark);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_first);
    bar->addWidget(m_previous);
    bar->addWidget(new QLabel(tr("Page"), this));
    bar->addWidget(m_pageSpin);
    bar->addWidget(m_pageCountLabel);
    bar->addWidget(m_next);
    bar->addWidget(m_last);
    bar->addSpacing(16);
    bar->addWidget(new QLabel(tr("Zoom"), this));
    bar->addWidget(m_zoomCombo);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);

    // The buttons may ask for an index out of range, such as -1 on the first page; setCurrentPage
    // clamps it.
    connect(m_first, &QToolButton::clicked, this, [this] { setCurrentPage(0); });
    connect(m_previous, &QToolButton::clicked, this, [this] { setCurrentPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setCurrentPage(m_page + 1); });
    connect(m_last, &QToolButton::clicked, this, [this] { setCurrentPage(pageCount() - 1); });
    // The spin box counts pages from 1, while m_page counts from 0.
    connect(m_pageSpin, &QSpinBox::valueChanged, this, [this](int value) { setCurrentPage(value - 1); });
    connect(
        m_zoomCombo, &QComboBox::activated, this, [this](int index) { setZoom(m_zoomCombo->itemData(index).toInt()); });
    // Strong focus lets the view receive the page keys handled in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setZoom(100);
    updateControls();
}

ReportView::~ReportView() = default;

// Always restarts at page 0 and draws at once. A null document leaves an empty label and a toolbar
// showing 0 pages.
void ReportView::setDocument(std::shared_ptr<const PagedDocument> document)
{
    m_document = std::move(document);
    m_page = 0;
    render();
}

int ReportView::pageCount() const
{
    return m_document ? m_document->pageCount() : 0;
}

void ReportView::setZoom(int percent)
{
    // The zoom is clamped to 10–400 percent. A value that is not a preset, such as 90, is added as
    // a new item and selected, so the combo always shows the zoom in use.
    m_zoom = qBound(10, percent, 400);
    const int index = m_zoomCombo->findData(m_zoom);
    QSignalBlocker block(m_zoomCombo);
    if (index >= 0) {
        m_zoomCombo->setCurrentIndex(index);
    } else {
        m_zoomCombo->addItem(QStringLiteral("%1%").arg(m_zoom), m_zoom);
        m_zoomCombo->setCurrentIndex(m_zoomCombo->count() - 1);
    }
    render();
}

void ReportView::setCurrentPage(int index)
{
    if (!m_document)
        return;
    // With 5 pages, an index of 7 becomes 4 and -1 becomes 0.
    index = qBound(0, index, pageCount() - 1);
    // A null image means nothing was drawn yet, so the same page is drawn again in that case.
    if (index == m_page && !m_image.isNull())
        return;
    m_page = index;
    render();
}

// Page Down and Page Up move one page, and Ctrl+Home and Ctrl+End jump to the ends. Every other
// key, including Home and End without Ctrl, goes on to QWidget.
void ReportView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageDown:
        setCurrentPage(m_page + 1);
        return;
    case Qt::Key_PageUp:
        setCurrentPage(m_page - 1);
        return;
    case Qt::Key_Home:
        if (event->modifiers() & Qt::ControlModifier) {
            setCurrentPage(0);
            return;
        }
        break;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier) {
            setCurrentPage(pageCount() - 1);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ReportView::render()
{
    m_error.clear();
    m_image = QImage();
    if (m_document) {
        // The screen's vertical DPI scaled by the zoom: 96 DPI at 150% gives 144. qMax keeps it at
        // least 1 for very small results.
        const int dpi = qMax(1, logicalDpiY() * m_zoom / 100);
        const QSize size = m_document->pageLayout().fullRectPixels(dpi).size();
        m_image = QImage(size, QImage::Format_RGB32);
        // Stores the same DPI in the image (144 / 0.0254 ≈ 5669 dots per meter), so anything that
        // measures the image as a paint device sees the resolution it was sized for.
        const int dotsPerMeter = qRound(dpi / 0.0254);
        m_image.setDotsPerMeterX(dotsPerMeter);
        m_image.setDotsPerMeterY(dotsPerMeter);
        // RGB32 pixels start uninitialised, so the page background is filled first.
        m_image.fill(Qt::white);
        QPainter painter(&m_image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // If the page cannot be drawn, the reason is shown in red on the blank page and kept for
        // pageError().
        if (!paintPage(painter, *m_document, m_page, m_image, &m_error)) {
            painter.setPen(Qt::red);
            painter.drawText(m_image.rect(), Qt::AlignCenter | Qt::TextWordWrap, m_error);
        }
    }
    m_pageLabel->setPixmap(m_image.isNull() ? QPixmap() : QPixmap::fromImage(m_image));
    updateControls();
}

void ReportView::updateControls()
{
    const int pages = pageCount();
    QSignalBlocker block(m_pageSpin);
    // With no pages the range is 0–0 and shows 0. With 3 pages the range is 1–3, and m_page 1
    // shows as 2. Signals are blocked so setting the value does not call setCurrentPage.
    m_pageSpin->setRange(pages > 0 ? 1 : 0, qMax(pages, 0));
    m_pageSpin->setValue(pages > 0 ? m_page + 1 : 0);
    m_pageSpin->setEnabled(pages > 1);
    m_pageCountLabel->setText(tr("of %1").arg(pages));
    // The backward buttons are off on the first page and the forward ones on the last; with no
    // pages all four are off.
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < pages);
    m_last->setEnabled(m_page + 1 < pages);
}

} // namespace report
