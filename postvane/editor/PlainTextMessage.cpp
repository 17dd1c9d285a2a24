/*
 * Reads and writes a campaign's plain-text body in tblCampaigns, and builds such text from a text
 * file or from an HTML file. The HTML path reads the file with ReadContentFile, lets
 * html::judgePage refuse it, and only then hands it to TextFromHtml. ToStoredLineEnds turns any
 * mix of line ends into CR LF, the form the text is stored in.
 */
#include "postvane/editor/PlainTextMessage.h"

#include "common/core/TextFile.h"
#include "platform/db/Statement.h"
#include "platform/html/Document.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/TextFromHtml.h"

#include <QFileInfo>

namespace editor {

std::optional<PlainTextRecord> LoadPlainText(db::Connection& master, qint64 campaignId, QString* error)
{
    db::Statement query(master,
                        QStringLiteral("SELECT CampaignName, PlainTextMessage FROM tblCampaigns WHERE CampaignID = ?"));
    query.bind(1, campaignId);
    // next() is false both when no row matched and when the query failed; hasError tells the two
    // apart for the message.
    if (!query.next()) {
        if (error)
            *error = query.hasError() ? query.error() : QStringLiteral("Campaign %1 does not exist").arg(campaignId);
        return std::nullopt;
    }
    return PlainTextRecord{query.text(0), query.isNull(1) ? QString() : query.text(1)};
}

bool SavePlainText(db::Connection& master, qint64 campaignId, const QString& message, QString* error)
{
    if (!db::execute(master,
                     QStringLiteral("UPDATE tblCampaigns SET PlainTextMessage = ? WHERE CampaignID = ?"),
                     {message, campaignId},
                     error))
        return false;
    // A successful UPDATE that touched no row means the campaign id matched nothing.
    if (master.changes() == 0) {
        if (error)
            *error = QStringLiteral("Campaign %1 does not exist").arg(campaignId);
        return false;
    }
    return true;
}

std::optional<QString> ImportedPlainText(const QString& path, QString* error)
{
    const std::optional<QStringList> lines = ReadTextLines(path, error);
    if (!lines)
        return std::nullopt;
    QString text;
    // Lines A and B give "\r\nA\r\nB": the break comes before each line, unlike ReadTemplate,
    // which puts it after.
    for (const QString& line : *lines)
        text += QStringLiteral("\r\n") + line;
    return text;
}

std::optional<QString> PlainTextOfHtmlFile(const QString& path, QString* error)
{
    // A missing path, or one that is not a file, is not an error here: it yields empty text, not
    // nullopt.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    // Read as the HTML editor reads it, so a page both take is judged once.
    const std::optional<QString> html = ReadContentFile(path, error);
    if (!html)
        return std::nullopt;
    // A page the HTML library cannot read is not handed to the document reader either: it could hold
    // the window for minutes.
    const html::Verdict verdict = html::judgePage(*html, QFileInfo(path).size());
    if (!verdict.read()) {
        if (error)
            *error = QStringLiteral("The HTML message %1.").arg(verdict.reason());
        return std::nullopt;
    }
    return TextFromHtml(*html);
}

QString ToStoredLineEnds(const QString& text)
{
    QString out = text;
    // CR LF first becomes LF so it is not taken as two breaks, then each lone CR does, then every
    // LF becomes CR LF: "a\r\nb\rc\n" gives "a\r\nb\r\nc\r\n".
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return out.replace(u'\n', QStringLiteral("\r\n"));
}

} // namespace editor
