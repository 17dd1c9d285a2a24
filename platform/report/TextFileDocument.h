#pragma once

#include "platform/report/PagedDocument.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace report {

// A text file shown as paragraphs, one a line (a log file in the preview). The file is indexed
// once by page; a page's lines are read when that page is shown, so a log of a million lines
// is never held whole.
class TextFileDocument final : public PagedDocument
{
public:
    static constexpr int linesPerPage = 46;

    // nullptr with the reason when the file cannot be read.
    static std::unique_ptr<TextFileDocument> open(const QString& path, QString* error = nullptr);

    qint64 lineCount() const { return m_lineCount; }
    // The lines of page `index`; CR LF, CR and LF all end a line and are not kept.
    std::optional<QStringList> lines(int index, QString* error = nullptr) const;

    QString title() const override;
    int pageCount() const override;
    QPageLayout pageLayout() const override;
    std::unique_ptr<QTextDocument> page(int index, QPaintDevice& device, QString* error) const override;

private:
    TextFileDocument() = default;

    QString m_path;
    qint64 m_size = 0;
    qint64 m_lineCount = 0;
    bool m_utf8 = true;
    std::vector<qint64> m_pageStarts; // byte offset of each page's first line
};

} // namespace report
