#pragma once

#include <QList>
#include <QString>

// The log files sender writes for a campaign's runs, as the reports window lists them.
namespace reports {

enum class LogKind
{
    Campaign, // CampaignID<ID as six digits>-LogFile-<stamp>.TXT
    Success, // CampaignID<ID>-Success-<stamp>.TXT
    Failed, // CampaignID<ID>-Failed-<stamp>.TXT
};

struct LogEntry
{
    QString label; // the stamp as "2009-03-05 14:07:33"
    QString fileName; // in the logs folder
};

// The campaign's files of that kind in `logsFolder`, newest first; files with the same stamp in
// the reverse order of their names. Names compare without letter case; the 14-character stamp
// follows the marker, whatever the length of the ID.
QList<LogEntry> findLogFiles(const QString& logsFolder, qint64 campaignId, LogKind kind);

// "YYYYMMDDHHNNSS" as "YYYY-MM-DD HH:NN:SS" (19 characters); other text as it stands.
QString stampLabel(const QString& stamp);

} // namespace reports
