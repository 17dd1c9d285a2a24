/*
 * Finds a campaign's log files in a folder by their name pattern and turns the 14-digit stamp in
 * each name into a readable label. findLogFiles builds the name head from the kind, matches every
 * file name against it without letter case, cuts out the stamp that follows, labels it with
 * stampLabel and sorts the entries in descending order.
 */
#include "postvane/reports/LogFiles.h"

#include <QDir>

#include <algorithm>

namespace reports {

QString stampLabel(const QString& stamp)
{
    // Only exactly 14 digits are reformatted; a 13-character or partly lettered stamp comes back
    // unchanged, so it is shown and sorted as raw text.
    if (stamp.size() != 14)
        return stamp;
    for (const QChar c : stamp) {
        if (!c.isDigit())
            return stamp;
    }
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(stamp.mid(0, 4), stamp.mid(4, 2), stamp.mid(6, 2), stamp.mid(8, 2), stamp.mid(10, 2), stamp.mid(12, 2));
}

QList<LogEntry> findLogFiles(const QString& logsFolder, qint64 campaignId, LogKind kind)
{
    QString prefix = QStringLiteral("CampaignID");
    QString marker;
    switch (kind) {
    case LogKind::Campaign:
        // Only the campaign log pads the ID to six digits: ID 42 gives "CampaignID000042", while
        // the success and failed logs use "CampaignID42"; longer IDs are not cut.
        prefix += QStringLiteral("%1").arg(campaignId, 6, 10, QLatin1Char('0'));
        marker = QStringLiteral("-Logfile-");
        break;
    case LogKind::Success:
        prefix += QString::number(campaignId);
        marker = QStringLiteral("-Success-");
        break;
    case LogKind::Failed:
        prefix += QString::number(campaignId);
        marker = QStringLiteral("-Failed-");
        break;
    }
    const QString head = prefix + marker;
    const QStringList names = QDir(logsFolder).entryList(QDir::Files | QDir::Hidden);
    QList<LogEntry> entries;
    for (const QString& name : names) {
        if (!name.startsWith(head, Qt::CaseInsensitive) || !name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        // The stamp is up to 14 characters, fewer when ".txt" comes sooner:
        // "CampaignID42-Failed-2009.txt" yields stamp "2009", labelled as it stands.
        if (name.size() < head.size() + 4)
            continue;
        const QString stamp = name.mid(head.size(), qMin<qsizetype>(14, name.size() - head.size() - 4));
        entries.append({stampLabel(stamp), name});
    }
    // Descending by label, so formatted stamps put the newest first; equal labels fall back to
    // descending file name.
    std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
        const int byLabel = a.label.compare(b.label, Qt::CaseInsensitive);
        if (byLabel != 0)
            return byLabel > 0;
        return a.fileName.compare(b.fileName, Qt::CaseInsensitive) > 0;
    });
    return entries;
}

} // namespace reports
