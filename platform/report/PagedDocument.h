#pragma once

#include <QPageLayout>
#include <QString>

#include <memory>

class QPainter;
class QPaintDevice;
class QTextDocument;

namespace report {

// Something shown and printed page by page: a rendered report or a text file. Only the page
// asked for is laid out, so a document of a million lines costs one page of memory.
class PagedDocument
{
public:
    virtual ~PagedDocument() = default;

    virtual QString title() const = 0;
    virtual int pageCount() const = 0;
    virtual QPageLayout pageLayout() const = 0;
    // Page `index` (from 0) laid out for `device`, as wide as the page's printable width in the
    // device's pixels. nullptr with the reason when its rows cannot be read.
    virtual std::unique_ptr<QTextDocument> page(int index, QPaintDevice& device, QString* error) const = 0;
};

// Paints page `index` as a whole sheet at the painter's origin, in `device` pixels: the page's
// text inside its margins (shrunk to fit when it runs longer than the page) and "Page n of m"
// in the bottom margin.
[[nodiscard]] bool
paintPage(QPainter& painter, const PagedDocument& document, int index, QPaintDevice& device, QString* error);

} // namespace report
