#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace report {

class PagedDocument;
class Report;

enum class ExportFormat
{
    Pdf,
    Rtf,
    Html,
    Text,
};

// Told how far an export has come (rows or pages); returning false stops it.
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// Writes the report to `path` in the format, through a QSaveFile: an existing file changes only
// when the whole export was written. False with the reason on a failure, false with an empty
// reason when the progress callback stopped it.
[[nodiscard]] bool exportReport(const Report& report,
                                ExportFormat format,
                                const QString& path,
                                const ExportProgress& progress = {},
                                QString* error = nullptr);

// The writers themselves, onto an open device. PDF pages as the preview shows them.
[[nodiscard]] bool
writePdf(const PagedDocument& document, QIODevice& out, const ExportProgress& progress, QString* error);
[[nodiscard]] bool writeHtml(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error);
[[nodiscard]] bool writeRtf(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error);
[[nodiscard]] bool writeText(const Report& report, QIODevice& out, const ExportProgress& progress, QString* error);

// A value as RTF text: \ { } escaped, other characters beyond ASCII as \uN?, line breaks as
// \line, other control characters as blanks.
QByteArray rtfEscaped(const QString& text);

} // namespace report
