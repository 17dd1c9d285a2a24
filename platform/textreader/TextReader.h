#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace textreader {

class RecordParser;
struct RecordBatch;
struct RunShared;

// Reads a delimited text file record by record, streaming: only a few records and read buffers
// are held, whatever the size of the file. A byte-order mark selects UTF-8, UTF-16 or UTF-32;
// without one the file is UTF-8 when all of it is valid UTF-8, else Windows-1252. CR LF, LF and
// CR all end a line.
//
// With quoted fields on, a field that starts with a double quote runs to the matching closing
// quote and may hold separators, line breaks and doubled quotes (one quote each); a quote still
// open at the end of the file is an error naming the line it opened on. The first line is split
// exactly like the data lines. Blanks next to separators are kept. A data line longer than the
// bound is skipped while it is read (its bytes are not kept) and counted; a first line longer
// than the bound is an error.
class TextReader : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype defaultMaxRecordBytes = 8 * 1024 * 1024;
    // How many skipped lines the reader names.
    static constexpr int namedSkippedLines = 5;

    explicit TextReader(QObject* parent = nullptr);
    ~TextReader() override;

    void setFileName(const QString& path) { m_fileName = path; }
    const QString& fileName() const { return m_fileName; }
    // An ASCII character; "," for the import files.
    void setFieldSeparator(QChar separator);
    QChar fieldSeparator() const { return QChar(m_separator); }
    // The two switches: double quotes group a field; lines without any character are no record.
    void setQuotedFields(bool on) { m_quoted = on; }
    bool quotedFields() const { return m_quoted; }
    void setSkipBlankLines(bool on) { m_skipBlank = on; }
    bool skipBlankLines() const { return m_skipBlank; }
    // open() looks at no more than this many bytes to tell UTF-8 from Windows-1252 (the whole
    // file when negative), so a check of the first line stays quick on any file.
    void setEncodingScanLimit(qint64 bytes) { m_scanLimit = bytes; }

    // State open: opens the file and reads its first line, which becomes the current record
    // (record number 0). False with errorString() when the file cannot be read or has no line.
    [[nodiscard]] bool open();
    // Reads the next record; false at the end of the file or on an error (hasError()).
    [[nodiscard]] bool readNext();
    // State run: reads the file from its first line to its end on a thread of its own and raises,
    // from the event loop a slice at a time, lineRead for each record (the first line included,
    // as record 0), then endOfFile; or failed when the file cannot be read. Returns at once.
    [[nodiscard]] bool run();
    // State stop: ends reading and closes the file; no further signal comes.
    void stop();
    // Holds a running reader between two records (while the user is asked something); no signal
    // comes until it is resumed.
    void setPaused(bool paused);
    bool isRunning() const { return m_running; }
    bool isOpen() const;

    // Below 1 for the first line; the data lines count from 1.
    qint64 recordNumber() const { return m_recordNumber; }
    // The line of the file the current record starts on, counted from 1.
    qint64 lineNumber() const;
    int fieldCount() const;
    // Field i of the current record, counted from 1; empty text beyond the record's fields.
    QString field(int i) const;
    // The same field as UTF-8 bytes (no decoding at all when the file is UTF-8).
    QByteArray fieldUtf8(int i) const;
    // How far through the file the reader is.
    double percent() const;
    bool isUtf8() const { return m_utf8; }

    // Data lines skipped for being longer than the bound, and the first few of their line numbers.
    qint64 skippedLines() const { return m_skipped; }
    const std::vector<qint64>& firstSkippedLines() const { return m_firstSkipped; }
    qsizetype maxRecordBytes() const { return m_maxRecordBytes; }

    bool hasError() const { return !m_error.isEmpty(); }
    const QString& errorString() const { return m_error; }

    void setMaxRecordBytes(qsizetype bytes) { m_maxRecordBytes = bytes; }

    // Milliseconds of reading between two returns to the event loop while running.
    void setSliceMilliseconds(int ms) { m_sliceMs = ms; }

signals:
    void lineRead();
    void endOfFile();
    void failed(const QString& error);
    // A running reader is about to return to the event loop; what was read so far may be
    // committed.
    void sliceEnded();

private:
    void resetRecord();
    void takeCounts(const RecordParser& parser);
    bool nextRunRecord(bool* waiting);
    QByteArrayView fieldBytes(int i) const;
    void scheduleSlice();
    void runSlice();
    void finishRun();

    QString m_fileName;
    char m_separator = ',';
    bool m_quoted = true;
    bool m_skipBlank = true;
    qint64 m_scanLimit = -1;
    qsizetype m_maxRecordBytes = defaultMaxRecordBytes;

    // open() and readNext() parse on the caller's thread; run() on its own.
    std::unique_ptr<RecordParser> m_parser;
    std::unique_ptr<RecordBatch> m_batch; // holds the current record
    size_t m_index = 0; // of the current record in m_batch
    qint64 m_recordNumber = -1;
    double m_percent = 0;
    bool m_utf8 = true;
    qint64 m_skipped = 0;
    std::vector<qint64> m_firstSkipped;
    QString m_error;

    std::shared_ptr<RunShared> m_shared;
    bool m_running = false;
    bool m_paused = false;
    bool m_slicePending = false;
    int m_sliceMs = 20;
};

} // namespace textreader
