#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace db {
class Connection;
}

// The campaign's HTML body in <data folder>/content/<ID>.html: its name, the composed layout the
// HTML editor writes, the reading rules, and the HEAD and page properties read out of a document.
namespace editor {

// The HTML editor's page-property fields: what the composed file puts in its HEAD section and
// on its BODY start tag. Empty text means not set.
// Every member has an initializer, so a brace list may give only the first few without a warning.
struct PageProperties
{
    QString head{};
    QString backgroundColor{}; // bgcolor
    QString background{}; // background
    bool noRepeat = false; // style "background-repeat: no-repeat"
    QString link{};
    QString alink{};
    QString vlink{};

    // The document's own markup the page properties do not set, written back as it was read.
    QString doctype{}; // "<!DOCTYPE ...>", empty when there is none
    QString htmlStartTag{}; // the <html ...> start tag as written, empty when not written
    QString htmlEndTag{}; // the </html> end tag as written, empty when not written
    QString afterHead{}; // comments between </head> and <body> (authors' notes), as written
    QString bodyStyle{}; // the BODY style value as written; the no-repeat flag adds or drops its part
    QStringList bodyAttributes{}; // the other BODY attributes as written ("class=\"body\"")
    // Comments outside the body (authors' notes, an XML declaration), each run as written.
    QString beforeDoctype{}; // before the DOCTYPE
    QString beforeHtml{}; // between the DOCTYPE (or the file's start) and the <html>, <head> or <body> tag
    QString afterBody{}; // between </body> and </html>
    QString afterHtml{}; // after </html>

    bool operator==(const PageProperties&) const = default;
};

QString ContentFilePath(const QString& dataPath, qint64 campaignId);

// "<BODY" + the present attributes + ">"; k page properties give k - 1 blanks before the first one
// (the old writer prepended a blank per later attribute, and templates rely on the exact tag).
// The kept BODY attributes follow, each after one blank.
QString BodyStartTag(const PageProperties& page);
// The visual view's file: the kept comments, DOCTYPE and <html> start tag, HEAD section, the
// kept comments after it, BODY start tag, the document markup as it comes, and "</BODY>"
// directly behind it (the kept comments and </html> after it, each on lines of their own). Line
// ends CR LF; the writer adds the final one.
QString ComposeContent(const PageProperties& page, const QString& documentHtml);

// The bytes of a content file holding `text`: every line end made CR LF, one CR LF added, UTF-8.
QByteArray ContentFileBytes(const QString& text);
// Writes the file whole or not at all (an existing file stays as it was on failure).
[[nodiscard]] bool WriteContentFile(const QString& path, const QString& text, QString* error = nullptr);

// Text read by the content-file rules: every line followed by CR LF (a file without a final line
// break gains one; an empty file gives empty text). UTF-8 when valid, else Windows-1252.
QString ReadContentText(const QByteArray& bytes);
// nullopt when the path names no readable plain file.
std::optional<QString> ReadContentFile(const QString& path, QString* error = nullptr);
// A content file that may not be there yet: true and no text when nothing is at `path`; true and
// the text when it was read; false, with the reason, when something is there that cannot be read
// (a folder, no permission, a read error), which callers must not take for a missing file.
[[nodiscard]] bool ReadContentFileIfAny(const QString& path, std::optional<QString>* text, QString* error = nullptr);

// The fields read back out of a whole document with the HTML tokenizer: the HEAD element's
// text, the BODY tag's bgcolor, background, style, link, alink and vlink attributes, and the
// markup kept around them (DOCTYPE, <html> start and end tags, the comments outside the body,
// the other BODY attributes).
PageProperties ReadPageProperties(const QString& document);

// The document as the visual view gets it: without the comments after its body, which the page
// properties keep and Save writes back there (the browser would move them into the body).
QString VisualDocument(const QString& document);

// What the HTML editor opens: the file when there is one, else the campaign's legacy column;
// nullopt when the campaign cannot be read or its file is there but cannot be read.
struct HtmlMessage
{
    QString campaignName;
    QString text;
    bool fromFile = false;
    bool rawView = false; // DisableWYSIWYG not 0
};
std::optional<HtmlMessage>
LoadHtmlMessage(db::Connection& master, qint64 campaignId, const QString& path, QString* error = nullptr);

// The HTML editor's Save: writes the file, and only once it is committed records the view in
// DisableWYSIWYG (-1 raw, 0 visual) and empties the legacy HTMLMessage. On failure neither the
// old file nor the row has changed (unless the row update alone failed; the file is then new).
[[nodiscard]] bool SaveHtmlMessage(db::Connection& master,
                                   qint64 campaignId,
                                   const QString& path,
                                   const QString& text,
                                   bool rawView,
                                   QString* error = nullptr);

} // namespace editor
