#pragma once

#include <QString>

#include <optional>
#include <vector>

// What a running sender tells the campaign list about its run: a small file it rewrites about
// once a second and removes when the run ends. Only a file whose campaign's sender still holds
// its "Velmoran Sender <ID>" title counts, so a file a crash left behind shows nothing.
struct RunProgress
{
    qint64 campaignId = 0;
    QString campaignName;
    qint64 sent = 0;
    qint64 failed = 0;
    // Rows the run passed over without a message of its own: sent already (by an earlier run, or
    // the same address earlier in this one), an empty address, an address that is not valid.
    qint64 passedOver = 0;
    qint64 total = -1; // recipients counted at the start; unknown: -1
    qint64 left = -1; // not reached yet; unknown: -1
    qint64 perHour = -1; // messages an hour at the pace so far; unknown: -1
    qint64 secondsLeft = -1; // at that pace; unknown: -1
};

// "Velmoran Sender <ID>": the title a campaign's sender holds while it runs.
QString senderTitleKey(qint64 campaignId);
// <data folder>/temporary/run<ID>.progress
QString runProgressPath(const QString& dataPath, qint64 campaignId);
[[nodiscard]] bool writeRunProgress(const QString& dataPath, const RunProgress& progress, QString* error = nullptr);
void removeRunProgress(const QString& dataPath, qint64 campaignId);
std::optional<RunProgress> readRunProgress(const QString& path);
// The runs going on now, by campaign ID.
std::vector<RunProgress> runningCampaigns(const QString& dataPath);

// "1,240 sent, 3 failed, 2 passed over, 365 left" (passed over only when there are any, left only
// when known): with the total known, the figures add up to it.
QString runCountsText(const RunProgress& progress);
// "2,400 an hour, about 9 minutes left" (what is known of it; empty before the first message).
QString runPaceText(const RunProgress& progress);
