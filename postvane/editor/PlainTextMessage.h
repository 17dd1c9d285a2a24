#pragma once

#include <QString>

#include <optional>

namespace db {
class Connection;
}

// The plain-text body of a campaign (tblCampaigns.PlainTextMessage) and the files it is filled from.
namespace editor {

struct PlainTextRecord
{
    QString campaignName;
    QString message; // Null as empty text
};
// nullopt and why when the row cannot be read or does not exist.
std::optional<PlainTextRecord> LoadPlainText(db::Connection& master, qint64 campaignId, QString* error = nullptr);
// Stores the text whole; fails (row unchanged) when there is no such campaign.
[[nodiscard]] bool
SavePlainText(db::Connection& master, qint64 campaignId, const QString& message, QString* error = nullptr);

// A text file's lines, each after a CR LF, so the text begins with a line break and ends without
// one (A, B gives CR LF A CR LF B). nullopt and why when the file cannot be read.
std::optional<QString> ImportedPlainText(const QString& path, QString* error = nullptr);

// The text of an HTML file, read by the content-file rules, as a plain-text message. Empty text
// when the file does not exist; nullopt and why when it exists but cannot be read, or the HTML
// library refuses it.
std::optional<QString> PlainTextOfHtmlFile(const QString& path, QString* error = nullptr);

// Text box text (LF) and stored text (CR LF) each way.
QString ToStoredLineEnds(const QString& text);

} // namespace editor
