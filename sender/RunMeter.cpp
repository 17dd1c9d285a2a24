#include "sender/RunMeter.h"

#include "common/core/FilterStatement.h"
#include "common/core/Misc.h"
#include "common/core/RecipientQuery.h"
#include "platform/db/Statement.h"

namespace sender {

std::optional<qint64>
countCampaignRecipients(db::Connection& master, db::Connection& lists, qint64 campaignId, QString* error)
{
    QStringList names;
    {
        db::Statement row(master,
                          QStringLiteral("select ListName, UseMultipleLists from tblCampaigns where CampaignID=?"));
        row.bind(1, campaignId);
        if (!row.next()) {
            if (error)
                *error = row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist").arg(campaignId);
            return std::nullopt;
        }
        if (NullTo<qint64>(row.value(1), 0) == 0)
            names.append(NullToEmpty(row.value(0)));
    }
    if (names.isEmpty()) {
        db::Statement rows(master, QStringLiteral("select ListName from tblMultipleLists where CampaignID=?"));
        rows.bind(1, campaignId);
        while (rows.next())
            names.append(rows.text(0));
        if (rows.hasError()) {
            if (error)
                *error = rows.error();
            return std::nullopt;
        }
    }
    qint64 total = 0;
    for (const QString& name : names) {
        const FilterResult filter = CreateFilterStatement(master, lists, campaignId, name);
        if (filter.failed())
            continue; // the run does not send that list
        const std::optional<qint64> count = CountRecipients(lists, name, filter, error);
        if (!count)
            return std::nullopt;
        total += *count;
    }
    return total;
}

RunMeter::RunMeter(qint64 campaignId, QString campaignName, qint64 total)
    : m_total(total)
{
    m_base.campaignId = campaignId;
    m_base.campaignName = std::move(campaignName);
}

RunProgress RunMeter::progress(const RunCounters& counters, qint64 nowMs)
{
    if (!m_startMs)
        m_startMs = nowMs;
    RunProgress progress = m_base;
    progress.sent = counters.sent;
    progress.failed = counters.failures;
    progress.passedOver = counters.settled() - counters.sent - counters.failures;
    progress.total = m_total;
    // The recipient being worked on is left until it is settled, so sent, failed, passed over and
    // left add up to the recipients counted at the start, as Postvane's Run command counts them.
    if (m_total >= 0)
        progress.left = std::max<qint64>(0, m_total - counters.settled());
    // The pace counts the rows this run worked on, not those an earlier run had sent already.
    const qint64 worked = counters.settled() - counters.skipped;
    const qint64 elapsedMs = nowMs - *m_startMs;
    if (worked > 0 && elapsedMs >= 1000) {
        progress.perHour = worked * 3600000 / elapsedMs;
        if (progress.left >= 0)
            progress.secondsLeft = progress.left * elapsedMs / worked / 1000;
    }
    return progress;
}

} // namespace sender
