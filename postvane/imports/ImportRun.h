#pragma once

#include "postvane/data/Feedback.h"
#include "postvane/imports/ListImport.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace db {
class Connection;
class Transaction;
} // namespace db
namespace textreader {
class TextReader;
}

namespace imports {

// Settings of the import's own connection: a larger page cache, and a commit that waits for the
// disk only at checkpoints (in WAL mode a program crash still loses nothing committed).
[[nodiscard]] bool prepareImportConnection(db::Connection& lists, QString* error = nullptr);

// One running import of a file into a list, driven by the event loop a slice of lines at a time,
// so the windows stay responsive and a Stop is heard between two lines. The record method commits
// what it stored at every return to the event loop; the bulk method holds one transaction until
// the end of the file (all rows or none). At the end come the optional de-duplication and the
// optional removal of globally suppressed addresses.
class ImportRun : public QObject
{
    Q_OBJECT

public:
    struct CleanUp
    {
        bool dedupe = false;
        bool suppress = false;
    };

    // The connection is the import's own on the lists database (other windows keep writing
    // through theirs meanwhile); it must outlive the run.
    ImportRun(db::Connection& lists,
              ImportJob job,
              CleanUp cleanUp,
              std::function<QDateTime()> now,
              data::Feedback feedback,
              QObject* parent = nullptr);
    ~ImportRun() override;

    // Prepares the insert and starts reading; false (and why) when it cannot start.
    [[nodiscard]] bool start(QString* error);
    // Holds the run between two lines (while the user is asked something); what the record
    // method stored so far is committed first.
    void setPaused(bool paused);
    // Ends the run where it stands: the record method keeps the rows it stored, the bulk method
    // stores none. No signal comes afterwards.
    void stop();

    qint64 rowsStored() const { return m_rows; }
    // What became of the file's lines so far; at the end also what the clean-up removed and the list gained.
    ImportTally tally() const;
    bool isRunning() const { return m_running; }

    // For tests and the benchmark: milliseconds of reading between two returns to the event loop.
    void setSliceMilliseconds(int ms);

signals:
    // After each stored line: how far through the file the reader is.
    void progress(int percent);
    // A phase of the end: "De-Duping...", "Marking bounces from Global Bounce List...".
    void phase(const QString& text);
    void finished();
    void failed(const QString& error);

private:
    void onLine();
    void onSliceEnded();
    void onEndOfFile();
    void suppressAndFinish();
    // Counts what the list gained (and what the suppression step took, given the count before it).
    void finish(std::optional<qint64> beforeSuppression = std::nullopt);
    // The rows the list holds now; nullopt (and why) when they cannot be counted.
    std::optional<qint64> countListRows(QString* error) const;
    bool commit(QString* error);
    bool setIndexAsideWhileEmpty(QString* error);
    void fail(const QString& error);
    QString addedDate();

    db::Connection& m_lists;
    ImportJob m_job;
    CleanUp m_cleanUp;
    std::function<QDateTime()> m_now;
    data::Feedback m_feedback;
    std::unique_ptr<textreader::TextReader> m_reader;
    RowWriter m_writer;
    std::unique_ptr<db::Transaction> m_transaction;
    qint64 m_rows = 0;
    qint64 m_rowsBefore = 0; // what the list held when the run started
    ImportTally m_cleanUpTally; // what the clean-up removed and what the list gained
    int m_lastPercent = -1;
    bool m_running = false;
    QString m_addedDate; // this slice's AddedDate text
    QString m_deferredIndexSql; // the list's address index, made again when the bulk rows are in
};

} // namespace imports
