/*
 * Paints one page of a PagedDocument: the page's text, asked for from the document, goes inside
 * the printable rectangle, then the page number is centred in the strip below it.
 */
#include "platform/report/PagedDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QTextDocument>

namespace report {

bool paintPage(QPainter& painter, const PagedDocument& document, int index, QPaintDevice& device, QString* error)
{
    const QPageLayout layout = document.pageLayout();
    const int dpi = device.logicalDpiY();
    const QRect sheet = layout.fullRectPixels(dpi);
    const QRect body = layout.paintRectPixels(dpi);
    std::unique_ptr<QTextDocument> text = document.page(index, device, error);
    if (!text)
        return false;

    // save and restore keep the translation and scaling from reaching the footer.
    painter.save();
    painter.translate(body.topLeft());
    const QSizeF size = text->size();
    // Only shrinks, by one factor on both axes: text 1250 pixels tall in a 1000-pixel body is
    // drawn at 0.8.
    if (size.height() > body.height() && size.height() > 0) {
        const qreal factor = body.height() / size.height();
        painter.scale(factor, factor);
    }
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    text->documentLayout()->draw(&painter, context);
    painter.restore();

    QFont footer(text->defaultFont().family());
    footer.setPointSizeF(8);
    painter.save();
    painter.setFont(QFont(footer, &device));
    painter.setPen(Qt::black);
    // From just below the body to the bottom of the sheet, as wide as the body.
    const QRect below(body.left(), body.bottom() + 1, body.width(), sheet.bottom() - body.bottom());
    painter.drawText(below, Qt::AlignCenter, QStringLiteral("Page %1 of %2").arg(index + 1).arg(document.pageCount()));
    painter.restore();
    return true;
}

} // namespace report
