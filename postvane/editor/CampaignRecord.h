#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace db {
class Connection;
}

// The sixteen columns of a campaign row that the campaign editor loads and saves, as the
// editor's controls hold them.
namespace editor {

struct CampaignFields
{
    QString listName;
    bool useMultipleLists = false;
    QString fromName;
    QString fromAddress;
    QString replyToAddress;
    QString attachmentFileName;
    bool includeFriendlyName = false;
    QString subject;
    bool useFilesForMessageBodies = false;
    bool plainTextOnly = false;
    QString htmlMessageFile;
    QString plainTextMessageFile;
    QString completionStatusEmailAddress;
    qint64 chainToCampaignId = 0;
    QString messagesPerHour; // as typed; read with ReadNumber on save
    QString characterSet;

    bool operator==(const CampaignFields&) const = default;
};

struct LoadedCampaign
{
    QString name;
    CampaignFields fields;
};

// The row with the load's conversions (Null as empty text, MessagesPerHour as text, an empty
// CharacterSet as "ISO-8859-1"); nullopt and why when there is no such row.
std::optional<LoadedCampaign> LoadCampaign(db::Connection& master, qint64 campaignId, QString* error = nullptr);

struct ChainChoice
{
    qint64 campaignId = 0;
    QString name;
};
// Every other campaign, in the order the table gives them.
std::vector<ChainChoice> ChainChoices(db::Connection& master, qint64 campaignId, QString* error = nullptr);

// One update of the sixteen columns; texts cut to their columns' defined sizes, except the two
// message file names, which are refused when too long. On failure the row is unchanged.
[[nodiscard]] bool
SaveCampaign(db::Connection& master, qint64 campaignId, const CampaignFields& fields, QString* error = nullptr);

// The number a text begins with: leading blanks, a sign, digits with at most one "." and an
// exponent; 0 when the text begins with no number.
double ReadNumber(const QString& text);

// The throttling box's rule: empty passes; otherwise 0 to 100000.
bool RateAccepted(const QString& text);

} // namespace editor
