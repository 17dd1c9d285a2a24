#pragma once

#include "platform/dbase/Table.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <atomic>
#include <memory>

namespace sender {

// The campaign ID as the run writes it: decimal, and zero-filled to six digits.
QString campaignIdText(qint64 id);
QString fullCampaignIdText(qint64 id);

// "YYYYMMDDHHNNSS"
QString fileStamp(const QDateTime& when);

// Names of a run's files below the data folder.
QString campaignLogPath(const QString& dataPath, qint64 id, const QDateTime& when);
QString successFilePath(const QString& dataPath, qint64 id, const QDateTime& when);
QString failedFilePath(const QString& dataPath, qint64 id, const QDateTime& when);
QString resumeTablePath(const QString& dataPath, qint64 id);
QString resumeIndexPath(const QString& dataPath, qint64 id);

// The campaign log: every entry is appended as one line and the file closed again, so nothing
// is lost when the process dies.
class CampaignLog
{
public:
    CampaignLog() = default;
    explicit CampaignLog(QString path);

    const QString& path() const { return m_path; }
    // Appends the text and CR LF; a failure writes "Error write to log file" to the trace.
    void WriteCampaignLog(const QString& text) const;

private:
    QString m_path;
};

// One line per accepted message, flushed as it is written; a line that cannot be written is told
// (ReportWriteFailure).
class SuccessFile
{
public:
    [[nodiscard]] bool open(const QString& path, QString* error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    void writeLine(const QString& line);
    void close();
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
};

// The addresses a campaign has been sent to since its unfinished run began (camp<NNNN>.dbf and
// .mdx), keyed on the whole address. Every record is in the file before the next message goes out:
// reserve() before each send makes room for its record, add() writes the record and a worker
// thread syncs it (records added during a sync share the next one); waitDue() before the next send
// waits only for records added longer than the sync window ago, so a slow disk does not gate
// sending, and fails once any sync has failed. The window is 100 ms, or twice the slowest of the
// last syncs when that is longer, at most maxSyncWindowMs and maxUnsyncedRecords: what a power cut
// can cost.
class ResumeFile
{
public:
    ResumeFile();
    ~ResumeFile();
    ResumeFile(const ResumeFile&) = delete;
    ResumeFile& operator=(const ResumeFile&) = delete;

    static constexpr int uniqueIdWidth = 50;
    static constexpr int emailWidth = 254; // the longest address SMTP allows
    static constexpr int maxSyncWindowMs = 1000;
    static constexpr int maxUnsyncedRecords = 2000;

    // Opens the table when it exists (a resumed run), else removes a stray index and creates it.
    [[nodiscard]] bool openOrCreate(const QString& dataPath, qint64 campaignId, QString* error = nullptr);
    bool isOpen() const { return m_table != nullptr; }
    // The address (compared in lower case) was sent already.
    bool contains(const QString& address);
    // Room on the disk for the next record; false when there is none (a full disk).
    [[nodiscard]] bool reserve(QString* error = nullptr);
    // Records a sent address unless it is there already; the sync to disk follows in the background.
    [[nodiscard]] bool add(const QString& uniqueId, const QString& address, QString* error = nullptr);
    // Returns once the last record added is on disk; false when a sync failed.
    [[nodiscard]] bool waitWritten(QString* error = nullptr);
    // Returns once every record added longer than the sync window ago is on disk; false when a sync
    // failed.
    [[nodiscard]] bool waitDue(QString* error = nullptr);
    // How long a record may wait for its sync at least (100 ms); 0 syncs each record before the
    // next send.
    static void setSyncWindow(int milliseconds);
    // Waits for the last sync, then closes the table.
    void close();
    // Deletes the .mdx and then the .dbf, each when present; false with the reason when one stays.
    [[nodiscard]] static bool remove(const QString& dataPath, qint64 campaignId, QString* error = nullptr);

private:
    class Syncer;
    std::unique_ptr<dbase::Table> m_table;
    std::unique_ptr<Syncer> m_syncer;
    static std::atomic<int> s_syncWindowMs;
};

} // namespace sender
