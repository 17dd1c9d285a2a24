/*
 * Writes, reads and lists the small key=value files a running sender rewrites to report its
 * progress, and turns a record into display text. writeRunProgress writes one line per key, in the
 * order of keys, into a file beside the target and then renames it over the target.
 * readRunProgress maps each key back through a pointer table built in the same order.
 * runningCampaigns reads every run*.progress file in the data folder's temporary folder and keeps
 * those whose sender title is still held. The keys array and the pointer table in readRunProgress
 * must stay in step, with the name at index 1.
 */
#include "common/core/RunProgress.h"

#include "common/core/DataFolder.h"
#include "common/core/LocaleText.h"
#include "platform/proc/LockFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The next contents, written beside the file and renamed over it.
const QString newSuffix = QStringLiteral(".new");

// Key names in file order. Index 1 is the only text value, the campaign name; every other key
// holds a 64-bit number. readRunProgress indexes its pointer table by position in this array, so
// adding or moving a key needs the same change there.
const QByteArray keys[] = {"id", "name", "sent", "failed", "total", "left", "perhour", "secondsleft", "passedover"};

// "less than 2 minutes left", "about 14 minutes left", "about 3 h 5 min left"
QString timeLeftText(qint64 seconds)
{
    // Rounds to the nearest minute, half up. 89 s gives the first text. 90 s gives (90 + 30) / 60
    // = 2, so "about 2 minutes". 7169 s gives 119 minutes, while 7170 s gives 120 minutes, so
    // "about 2 h 0 min".
    if (seconds < 90)
        return QStringLiteral("less than 2 minutes left");
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 120)
        return QStringLiteral("about %1 minutes left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

QString senderTitleKey(qint64 campaignId)
{
    return QStringLiteral("Velmoran Sender %1").arg(campaignId);
}

QString runProgressPath(const QString& dataPath, qint64 campaignId)
{
    return QStringLiteral("%1/temporary/run%2.progress").arg(dataPath).arg(campaignId);
}

bool writeRunProgress(const QString& dataPath, const RunProgress& progress, QString* error)
{
    QByteArray text;
    const auto add = [&text](const QByteArray& key, const QByteArray& value) { text += key + '=' + value + '\n'; };
    add(keys[0], QByteArray::number(progress.campaignId));
    QString name = progress.campaignName;
    // A line break in the name would end its line early, and the rest would be read as another
    // key, so both kinds become spaces.
    name.replace(u'\n', u' ').replace(u'\r', u' ');
    add(keys[1], name.toUtf8());
    add(keys[2], QByteArray::number(progress.sent));
    add(keys[3], QByteArray::number(progress.failed));
    add(keys[4], QByteArray::number(progress.total));
    add(keys[5], QByteArray::number(progress.left));
    add(keys[6], QByteArray::number(progress.perHour));
    add(keys[7], QByteArray::number(progress.secondsLeft));
    add(keys[8], QByteArray::number(progress.passedOver));
    // Renamed into place whole, so a reader never sees half a file. Not synced: it is rewritten
    // every second and worth nothing after a crash, and a sync each time would hold up the run on
    // a slow disk.
    const QString path = runProgressPath(dataPath, progress.campaignId);
    QFile file(path + newSuffix);
    file.remove(); // one left by a crash may have another mode
    // The rename is reached only after the whole text is written and flushed. A failed open or a
    // short write leaves its reason in file.errorString().
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnlyFile) && file.write(text) == text.size() &&
        file.flush()) {
        file.close();
        // std::rename reports failure through errno, so that message comes from strerror rather
        // than from QFile.
        if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0)
            return true;
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (error)
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
}

void removeRunProgress(const QString& dataPath, qint64 campaignId)
{
    QFile::remove(runProgressPath(dataPath, campaignId));
    // The .new file goes too, in case a write stopped between writing it and renaming it.
    QFile::remove(runProgressPath(dataPath, campaignId) + newSuffix);
}

std::optional<RunProgress> readRunProgress(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    RunProgress progress;
    qint64* const numbers[] = {&progress.campaignId,
                               nullptr,
                               &progress.sent,
                               &progress.failed,
                               &progress.total,
                               &progress.left,
                               &progress.perHour,
                               &progress.secondsLeft,
                               &progress.passedOver};
    // A line without '=' or with an unknown key is skipped. A repeated key keeps its last value,
    // and a key not present keeps its default (-1 for the unknown figures). A number that does not
    // parse reads as 0.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        const auto key = std::find(std::begin(keys), std::end(keys), line.left(equals));
        if (equals < 0 || key == std::end(keys))
            continue;
        const QByteArray value = line.mid(equals + 1);
        if (qint64* number = numbers[key - std::begin(keys)])
            *number = value.toLongLong();
        else
            progress.campaignName = QString::fromUtf8(value);
    }
    // Without a positive ID the file names no campaign, so it is treated as absent.
    if (progress.campaignId <= 0)
        return std::nullopt;
    return progress;
}

std::vector<RunProgress> runningCampaigns(const QString& dataPath)
{
    std::vector<RunProgress> running;
    const QDir folder(dataPath + QStringLiteral("/temporary"));
    for (const QString& name : folder.entryList({QStringLiteral("run*.progress")}, QDir::Files, QDir::Name)) {
        const std::optional<RunProgress> progress = readRunProgress(folder.filePath(name));
        // An unreadable file, or a leftover file whose sender no longer holds its title, is left
        // out.
        if (progress && proc::isTitleHeld(dataPath, senderTitleKey(progress->campaignId)))
            running.push_back(*progress);
    }
    // entryList sorts names as text, so run10 comes before run9; sorting by ID gives numeric order
    // instead.
    std::sort(running.begin(), running.end(), [](const RunProgress& a, const RunProgress& b) {
        return a.campaignId < b.campaignId;
    });
    return running;
}

QString runCountsText(const RunProgress& progress)
{
    QString text = QStringLiteral("%1 sent, %2 failed")
                       .arg(NumberText(double(progress.sent), 0), NumberText(double(progress.failed), 0));
    // The passed-over part appears only when above zero, and the left part only when not -1.
    if (progress.passedOver > 0)
        text += QStringLiteral(", %1 passed over").arg(NumberText(double(progress.passedOver), 0));
    if (progress.left >= 0)
        text += QStringLiteral(", %1 left").arg(NumberText(double(progress.left), 0));
    return text;
}

QString runPaceText(const RunProgress& progress)
{
    QStringList parts;
    // A part is added only when its figure is known, that is, not negative. With neither known,
    // the join gives empty text.
    if (progress.perHour >= 0)
        parts << QStringLiteral("%1 an hour").arg(NumberText(double(progress.perHour), 0));
    if (progress.secondsLeft >= 0)
        parts << timeLeftText(progress.secondsLeft);
    return parts.join(QStringLiteral(", "));
}
