/*
 * Loads one tblCampaigns row into the editor's fields, lists the other campaigns for chaining, and
 * writes the fields back in one UPDATE. The load turns Null into empty text, 0 or off. The save
 * checks the file names and the rate before writing, then cuts the other texts to the sizes the
 * connection reports. ReadNumber turns the typed rate into a number for both the save and
 * RateAccepted.
 */
#include "postvane/editor/CampaignRecord.h"

#include "common/core/Misc.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QRegularExpression>
#include <QVariant>

#include <cmath>
#include <limits>

namespace editor {

namespace {

constexpr const char* campaigns = "tblCampaigns";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Null counts as off; any nonzero value, such as the stored -1, counts as on.
bool isOn(const QVariant& value)
{
    return NullTo<qint64>(value, 0) != 0;
}

// Cut to the column's defined size, as the database reports it.
QString cut(db::Connection& master, const char* column, const QString& text)
{
    const std::optional<int> size = master.columnSize(QLatin1String(campaigns), QLatin1String(column));
    // An unknown size leaves the text whole; with a size of 50, a 60-character text keeps its
    // first 50.
    return size && text.size() > *size ? text.left(*size) : text;
}

} // namespace

std::optional<LoadedCampaign> LoadCampaign(db::Connection& master, qint64 campaignId, QString* error)
{
    db::Statement row(master, QStringLiteral("SELECT * FROM tblCampaigns WHERE CampaignID = ?"));
    row.bind(1, campaignId);
    // No row and a failed query both end here; hasError tells the two apart in the message.
    if (!row.next()) {
        setError(error,
                 row.hasError() ? row.error() : QStringLiteral("The campaign %1 does not exist.").arg(campaignId));
        return std::nullopt;
    }
    LoadedCampaign loaded;
    loaded.name = NullToEmpty(row.value(QStringLiteral("CampaignName")));
    CampaignFields& f = loaded.fields;
    const auto text = [&](const char* column) { return NullToEmpty(row.value(QLatin1String(column))); };
    const auto flag = [&](const char* column) { return isOn(row.value(QLatin1String(column))); };
    f.listName = text("ListName");
    f.useMultipleLists = flag("UseMultipleLists");
    f.fromName = text("FromName");
    f.fromAddress = text("FromAddress");
    f.replyToAddress = text("ReplyToAddress");
    f.attachmentFileName = text("AttachmentFileName");
    f.includeFriendlyName = flag("IncludeFriendlyName");
    f.subject = text("Subject");
    f.useFilesForMessageBodies = flag("UseFilesForMessageBodies");
    f.plainTextOnly = flag("PlainTextOnly");
    f.htmlMessageFile = text("HTMLMessageFile");
    f.plainTextMessageFile = text("PlainTextMessageFile");
    f.completionStatusEmailAddress = text("CompletionStatusEmailAddress");
    // A Null chain target reads as 0.
    f.chainToCampaignId = NullTo<qint64>(row.value(QStringLiteral("ChainToCampaignID")), 0);
    // The rate becomes text for its edit box, so a Null rate shows as "0".
    f.messagesPerHour = QString::number(NullTo<qint64>(row.value(QStringLiteral("MessagesPerHour")), 0));
    f.characterSet = text("CharacterSet");
    if (f.characterSet.isEmpty())
        f.characterSet = QStringLiteral("ISO-8859-1");
    return loaded;
}

std::vector<ChainChoice> ChainChoices(db::Connection& master, qint64 campaignId, QString* error)
{
    std::vector<ChainChoice> choices;
    db::Statement rows(master,
                       QStringLiteral("SELECT CampaignID, CampaignName FROM tblCampaigns WHERE CampaignID <> ?"));
    rows.bind(1, campaignId);
    // Names that are Null come back as empty text.
    while (rows.next())
        choices.push_back({rows.integer(0), NullToEmpty(rows.value(1))});
    // The error is set after the loop, so the choices read before a failure are still returned.
    if (rows.hasError())
        setError(error, rows.error());
    return choices;
}

bool SaveCampaign(db::Connection& master, qint64 campaignId, const CampaignFields& f, QString* error)
{
    // The two file names are stored whole or not at all: a cut path would name another file.
    for (const auto& [column, value] : {std::pair{"HTMLMessageFile", &f.htmlMessageFile},
                                        std::pair{"PlainTextMessageFile", &f.plainTextMessageFile}}) {
        // Both names are checked before anything is written, so a refusal leaves the row
        // untouched.
        const std::optional<int> size = master.columnSize(QLatin1String(campaigns), QLatin1String(column));
        if (size && value->size() > *size) {
            setError(error,
                     QStringLiteral("The file name in %1 is longer than %2 characters.")
                         .arg(QLatin1String(column))
                         .arg(*size));
            return false;
        }
    }
    // A long integer column: a fraction becomes the nearest whole number (halves to even).
    const double rate = std::nearbyint(ReadNumber(f.messagesPerHour));
    // The check here is only the 32-bit range: "3e9" is refused, while a negative rate that fits
    // is written.
    if (!(rate >= double(std::numeric_limits<qint32>::min()) && rate <= double(std::numeric_limits<qint32>::max()))) {
        setError(error, QStringLiteral("The number of messages per hour is too large."));
        return false;
    }

    db::Statement update(master,
                         QStringLiteral("UPDATE tblCampaigns SET ListName = ?, FromAddress = ?, FromName = ?, "
                                        "ReplyToAddress = ?, AttachmentFileName = ?, CompletionStatusEmailAddress = ?, "
                                        "ChainToCampaignID = ?, Subject = ?, PlainTextOnly = ?, MessagesPerHour = ?, "
                                        "IncludeFriendlyName = ?, UseFilesForMessageBodies = ?, HTMLMessageFile = ?, "
                                        "PlainTextMessageFile = ?, UseMultipleLists = ?, CharacterSet = ? "
                                        "WHERE CampaignID = ?"));
    // Yes/no columns hold 0 or -1, as every other writer and reader of the row expects.
    const auto box = [](bool on) { return qint64(on ? -1 : 0); };
    // The values follow the placeholders' order exactly, with campaignId last for the WHERE
    // clause; every cut call reads its column's size again.
    update.bindAll({cut(master, "ListName", f.listName),
                    cut(master, "FromAddress", f.fromAddress),
                    cut(master, "FromName", f.fromName),
                    cut(master, "ReplyToAddress", f.replyToAddress),
                    cut(master, "AttachmentFileName", f.attachmentFileName),
                    cut(master, "CompletionStatusEmailAddress", f.completionStatusEmailAddress),
                    f.chainToCampaignId,
                    cut(master, "Subject", f.subject),
                    box(f.plainTextOnly),
                    qint64(rate),
                    box(f.includeFriendlyName),
                    box(f.useFilesForMessageBodies),
                    f.htmlMessageFile,
                    f.plainTextMessageFile,
                    box(f.useMultipleLists),
                    cut(master, "CharacterSet", f.characterSet),
                    campaignId});
    if (!update.run(error))
        return false;
    // A statement that ran but changed no row is taken to mean that no campaign has this ID.
    if (master.changes() == 0) {
        setError(error, QStringLiteral("The campaign %1 no longer exists.").arg(campaignId));
        return false;
    }
    return true;
}

double ReadNumber(const QString& text)
{
    // The match is anchored at the start, and anything after the number is ignored: "  42abc"
    // reads 42, "5." and ".5" are numbers, and "abc" reads 0.
    static const QRegularExpression number(QStringLiteral("^[ \\t]*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // Capture 1 leaves out the leading blanks; a value that does not convert or is not finite,
    // such as "1e400", reads as 0.
    const double value = match.captured(1).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

bool RateAccepted(const QString& text)
{
    // An empty box is accepted, which leaves no limit on the rate.
    if (text.isEmpty())
        return true;
    // Text with no number reads as 0 and so passes; "100001" and "-1" are refused.
    const double rate = ReadNumber(text);
    return rate >= 0 && rate <= 100000;
}

} // namespace editor
