#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>

#include <vector>

namespace textreader {

// Reads a delimited text file record by record, streaming: only the current record and one read
// buffer are held, whatever the size of the file. The file is UTF-8 when all of it is valid UTF-8
// (a byte-order mark is dropped), else Windows-1252; CR LF, LF and CR all end a line.
//
// With quoted fields on, a field that starts with a double quote runs to the matching closing
// quote and may hold separators, line breaks and doubled quotes (one quote each); the first line
// is split exactly like the data lines. Blanks next to separators are kept.
class TextReader : public QObject
{
    Q_OBJECT

public:
    // A record may not grow beyond this: a stray opening quote would otherwise take in the whole
    // rest of the file.
    static constexpr qsizetype defaultMaxRecordBytes = 16 * 1024 * 1024;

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

    // State open: opens the file and reads its first line, which becomes the current record
    // (record number 0). False with errorString() when the file cannot be read or has no line.
    [[nodiscard]] bool open();
    // Reads the next record; false at the end of the file or on an error (hasError()).
    [[nodiscard]] bool readNext();
    // State run: reads the file from its first line to its end, a slice at a time from the event
    // loop, raising lineRead for each record (the first line included, as record 0), then
    // endOfFile; or failed when the file cannot be read. Returns at once.
    [[nodiscard]] bool run();
    // State stop: ends reading and closes the file; no further signal comes.
    void stop();
    // Holds a running reader between two records (while the user is asked something); no signal
    // comes until it is resumed.
    void setPaused(bool paused);
    bool isRunning() const { return m_running; }
    bool isOpen() const { return m_file.isOpen(); }

    // Below 1 for the first line; the data lines count from 1.
    qint64 recordNumber() const { return m_recordNumber; }
    int fieldCount() const { return int(m_fields.size()); }
    // Field i of the current record, counted from 1; empty text beyond the record's fields.
    QString field(int i) const;
    // How far through the file the reader is.
    double percent() const;
    bool isUtf8() const { return m_utf8; }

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
    enum class Next
    {
        Record,
        End,
        Error,
    };

    bool openFile();
    bool scanEncoding();
    bool fill();
    int peek();
    Next parseRecord();
    bool fail(const QString& text);
    void scheduleSlice();
    void runSlice();

    QString m_fileName;
    char m_separator = ',';
    bool m_quoted = true;
    bool m_skipBlank = true;

    QFile m_file;
    qint64 m_size = 0;
    qint64 m_consumed = 0; // bytes of the file before m_pos
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_utf8 = true;

    QByteArray m_record; // the current record's fields, unquoted, one after the other
    std::vector<std::pair<qsizetype, qsizetype>> m_fields; // offset and length in m_record
    qint64 m_recordNumber = -1;
    QString m_error;

    bool m_running = false;
    bool m_paused = false;
    bool m_slicePending = false;
    int m_sliceMs = 20;
    qsizetype m_maxRecordBytes = defaultMaxRecordBytes;
};

} // namespace textreader
