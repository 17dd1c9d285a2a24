#include "platform/textreader/TextReader.h"

#include "platform/textreader/Windows1252.h"

#include <QByteArrayView>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace textreader {

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;
// A batch handed from the reading thread is full at this many records or bytes.
constexpr size_t batchRecords = 2048;
constexpr qsizetype batchBytes = 512 * 1024;
// Full batches waiting for the window thread; the reading thread waits beyond that.
constexpr size_t queuedBatches = 4;

// Where a chunk may be cut so that no UTF-8 sequence is split: before a lead byte whose sequence
// runs past the end.
qsizetype safeCut(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte
        int length = 1;
        if (byte >= 0xF0)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC0)
            length = 2;
        return length > back ? size - back : size;
    }
    return size;
}

QString megabytes(qsizetype bytes)
{
    return QString::number(double(bytes) / (1024 * 1024));
}

} // namespace

// Records parsed one after the other: their fields' bytes in one array.
struct RecordBatch
{
    struct Record
    {
        size_t firstField;
        int fieldCount;
        qint64 line;
        double percent;
    };
    QByteArray bytes;
    std::vector<std::pair<qsizetype, qsizetype>> fields; // offset and length in bytes
    std::vector<Record> records;

    void clear()
    {
        bytes.truncate(0); // keeps its buffer for the next records
        fields.clear();
        records.clear();
    }
};

// The file, its encoding and the splitting into records; used by one thread at a time.
class RecordParser
{
public:
    enum class Next
    {
        Record,
        End,
        Error,
    };

    struct Settings
    {
        QString fileName;
        char separator;
        bool quoted;
        bool skipBlank;
        qint64 scanLimit;
        qsizetype maxRecordBytes;
    };

    RecordParser(Settings settings, const std::atomic<bool>* stop)
        : m_settings(std::move(settings))
        , m_stop(stop)
    {}

    bool open();
    // Appends the next record to the batch.
    Next parse(RecordBatch& batch);
    void close() { m_file.close(); }
    bool isOpen() const { return m_file.isOpen(); }
    bool isUtf8() const { return m_utf8; }
    const QString& error() const { return m_error; }
    qint64 skipped() const { return m_skipped; }
    const std::vector<qint64>& firstSkipped() const { return m_firstSkipped; }
    double percent() const
    {
        if (m_size <= 0)
            return 100.0;
        const qint64 at = m_decoder ? m_fileRead : m_consumed + m_pos;
        return 100.0 * double(at) / double(m_size);
    }

private:
    bool fail(const QString& text)
    {
        m_error = text;
        return false;
    }
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    bool scanEncoding(qint64 start);
    bool fill();
    int peek()
    {
        if (m_pos >= m_bufferEnd && !fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos]);
    }
    // Where the unquoted text at m_pos ends in the buffer: the first separator, LF or CR, else the
    // buffer's end. Each byte is looked for with memchr from where it was last found, so a long
    // line costs one pass however its fields fall.
    qsizetype nextStop(char separator)
    {
        const char* data = m_buffer.constData();
        const char wanted[3] = {separator, '\n', '\r'};
        qsizetype stop = m_bufferEnd;
        for (int k = 0; k < 3; ++k) {
            if (m_next[k] < m_pos) {
                const void* found = std::memchr(data + m_pos, wanted[k], size_t(m_bufferEnd - m_pos));
                m_next[k] = found ? static_cast<const char*>(found) - data : m_bufferEnd;
            }
            stop = std::min(stop, m_next[k]);
        }
        return stop;
    }
    // Counts the line ends in bytes that a quoted field takes in.
    void countLines(const char* data, qsizetype length);
    // Appends bytes to the record unless it has grown too long already or does now.
    void take(RecordBatch& batch, qsizetype recordStart, const char* data, qsizetype length);
    // The fields of one line, up to and past its line end; false on an error.
    bool readFields(RecordBatch& batch, qsizetype recordStart, qint64 line, bool& anyByte);
    // A quoted field from its opening quote to past its closing one; false when the file ends first.
    bool readQuoted(RecordBatch& batch, qsizetype recordStart, qint64 line);
    void readUnquoted(RecordBatch& batch, qsizetype recordStart, bool& anyByte);
    // Counts a line too long to keep; false when it is the first line.
    bool skipTooLong(qint64 line);

    Settings m_settings;
    const std::atomic<bool>* m_stop;
    QFile m_file;
    qint64 m_size = 0;
    std::optional<QStringDecoder> m_decoder; // UTF-16 or UTF-32 by the byte-order mark
    QString m_heldHalf; // the first half of a surrogate pair the last read ended on
    qint64 m_fileRead = 0;
    QByteArray m_raw; // a reused read buffer
    QByteArray m_buffer;
    qsizetype m_bufferEnd = 0;
    qsizetype m_pos = 0;
    qsizetype m_next[3] = {-1, -1, -1}; // nextStop's last finds in this buffer
    qint64 m_consumed = 0; // bytes of the file before m_pos (read as it is)
    bool m_eof = false;
    bool m_utf8 = true;
    bool m_tooLong = false;
    char m_previous = 0; // the byte before a quoted field's text, for counting CR LF once
    qint64 m_line = 1;
    qint64 m_records = 0;
    qint64 m_skipped = 0;
    std::vector<qint64> m_firstSkipped;
    QString m_error;
};

bool RecordParser::scanEncoding(qint64 start)
{
    m_utf8 = true;
    QByteArray carry;
    qint64 scanned = 0;
    while (m_settings.scanLimit < 0 || scanned < m_settings.scanLimit) {
        if (stopped())
            return fail(QStringLiteral("Stopped"));
        m_raw.resize(chunkBytes);
        const qint64 got = m_file.read(m_raw.data(), chunkBytes);
        if (got < 0)
            return fail(QStringLiteral("Cannot read %1: %2").arg(m_settings.fileName, m_file.errorString()));
        if (got == 0) {
            m_utf8 = carry.isEmpty();
            break;
        }
        scanned += got;
        QByteArrayView chunk(m_raw.constData(), got);
        QByteArray joined;
        if (!carry.isEmpty()) {
            joined = carry + chunk.toByteArray();
            chunk = joined;
        }
        const qsizetype cut = safeCut(chunk);
        if (!chunk.first(cut).isValidUtf8()) {
            m_utf8 = false;
            break;
        }
        carry = chunk.sliced(cut).toByteArray();
        if (carry.size() > 4) {
            m_utf8 = false;
            break;
        }
    }
    return m_file.seek(start) ||
           fail(QStringLiteral("Cannot read %1: %2").arg(m_settings.fileName, m_file.errorString()));
}

bool RecordParser::open()
{
    m_file.setFileName(m_settings.fileName);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("Cannot open %1: %2").arg(m_settings.fileName, m_file.errorString()));
    m_size = m_file.size();
    char head[4] = {};
    const qint64 got = m_file.read(head, 4);
    const QByteArrayView start(head, std::max<qint64>(got, 0));
    qint64 bom = 0;
    std::optional<QStringConverter::Encoding> wide;
    // UTF-32 LE first: its mark begins like UTF-16 LE's.
    if (start.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4))) {
        wide = QStringConverter::Utf32LE;
        bom = 4;
    } else if (start.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4))) {
        wide = QStringConverter::Utf32BE;
        bom = 4;
    } else if (start.startsWith("\xFF\xFE")) {
        wide = QStringConverter::Utf16LE;
        bom = 2;
    } else if (start.startsWith("\xFE\xFF")) {
        wide = QStringConverter::Utf16BE;
        bom = 2;
    } else if (start.startsWith("\xEF\xBB\xBF")) {
        bom = 3;
    }
    if (wide) {
        m_decoder.emplace(*wide);
        m_utf8 = true;
        if (!m_file.seek(bom))
            return fail(QStringLiteral("Cannot read %1: %2").arg(m_settings.fileName, m_file.errorString()));
    } else if (!scanEncoding(bom)) {
        m_file.close();
        return false;
    }
    m_fileRead = bom;
    m_consumed = bom;
    return true;
}

bool RecordParser::fill()
{
    if (m_eof)
        return false;
    if (stopped()) {
        m_eof = true;
        m_error = QStringLiteral("Stopped");
        return false;
    }
    m_consumed += m_pos;
    m_pos = 0;
    std::fill(std::begin(m_next), std::end(m_next), -1);
    m_raw.resize(chunkBytes);
    const qint64 got = m_file.read(m_raw.data(), chunkBytes);
    if (got == 0 && !m_heldHalf.isEmpty()) {
        // The file ends on the first half of a pair: it reads as one unpaired half.
        m_buffer = std::exchange(m_heldHalf, QString()).toUtf8();
        m_bufferEnd = m_buffer.size();
        return true;
    }
    if (got <= 0) {
        m_eof = true;
        m_bufferEnd = 0;
        if (got < 0)
            m_error = QStringLiteral("Cannot read %1: %2").arg(m_settings.fileName, m_file.errorString());
        return false;
    }
    m_fileRead += got;
    if (m_decoder) {
        // The decoder keeps a split code unit for the next read, but a surrogate pair split by the read
        // would turn into two unpaired halves when this piece alone becomes UTF-8: its first half waits.
        QString text = std::exchange(m_heldHalf, QString());
        text += m_decoder->decode(QByteArrayView(m_raw.constData(), got));
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            m_heldHalf = text.back();
            text.chop(1);
        }
        m_buffer = text.toUtf8();
        m_bufferEnd = m_buffer.size();
        return m_bufferEnd > 0 || fill();
    }
    // The raw buffer is read again next time: swap so that m_buffer holds this chunk.
    m_buffer.swap(m_raw);
    m_bufferEnd = got;
    return true;
}

void RecordParser::countLines(const char* data, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        const char b = data[i];
        if (b == '\r' || (b == '\n' && m_previous != '\r'))
            ++m_line;
        m_previous = b;
    }
}

void RecordParser::take(RecordBatch& batch, qsizetype recordStart, const char* data, qsizetype length)
{
    if (m_tooLong)
        return;
    if (batch.bytes.size() - recordStart + length > m_settings.maxRecordBytes) {
        // Its bytes are let go at once, so a line of any length costs no more memory.
        m_tooLong = true;
        batch.bytes.truncate(recordStart);
        if (batch.bytes.capacity() > 4 * batchBytes)
            batch.bytes.squeeze();
        return;
    }
    batch.bytes.append(data, length);
}

RecordParser::Next RecordParser::parse(RecordBatch& batch)
{
    while (true) {
        const qsizetype recordStart = batch.bytes.size();
        const size_t firstField = batch.fields.size();
        const qint64 line = m_line;
        m_tooLong = false;
        if (peek() < 0)
            return m_error.isEmpty() ? Next::End : Next::Error;
        bool anyByte = false;
        if (!readFields(batch, recordStart, line, anyByte))
            return Next::Error;
        if (m_tooLong) {
            batch.fields.resize(firstField);
            if (!skipTooLong(line))
                return Next::Error;
            continue;
        }
        if (!anyByte && m_settings.skipBlank) {
            batch.fields.resize(firstField);
            batch.bytes.truncate(recordStart);
            continue;
        }
        ++m_records;
        batch.records.push_back({firstField, int(batch.fields.size() - firstField), line, percent()});
        return Next::Record;
    }
}

bool RecordParser::readFields(RecordBatch& batch, qsizetype recordStart, qint64 line, bool& anyByte)
{
    const char separator = m_settings.separator;
    while (true) {
        const qsizetype fieldStart = batch.bytes.size();
        if (m_settings.quoted && peek() == '"') {
            anyByte = true;
            if (!readQuoted(batch, recordStart, line))
                return false;
        }
        readUnquoted(batch, recordStart, anyByte);
        if (!m_error.isEmpty())
            return false;
        if (!m_tooLong)
            batch.fields.emplace_back(fieldStart, batch.bytes.size() - fieldStart);
        const int c = peek();
        if (c == separator) {
            anyByte = true;
            ++m_pos;
            continue;
        }
        if (c == '\r') {
            ++m_pos;
            if (peek() == '\n')
                ++m_pos;
            ++m_line;
        } else if (c == '\n') {
            ++m_pos;
            ++m_line;
        }
        return m_error.isEmpty();
    }
}

bool RecordParser::readQuoted(RecordBatch& batch, qsizetype recordStart, qint64 line)
{
    ++m_pos;
    m_previous = '"';
    // Inside quotes: everything up to the closing quote, "" standing for one quote.
    while (true) {
        const int c = peek();
        if (c < 0) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("Line %1 of the file opens a quoted field that is not closed "
                                         "before the end of the file")
                              .arg(line);
            return false;
        }
        if (c == '"') {
            ++m_pos;
            if (peek() == '"') {
                take(batch, recordStart, "\"", 1);
                ++m_pos;
                continue;
            }
            return true;
        }
        const char* data = m_buffer.constData();
        const char* end = static_cast<const char*>(std::memchr(data + m_pos, '"', size_t(m_bufferEnd - m_pos)));
        const qsizetype stop = end ? end - data : m_bufferEnd;
        countLines(data + m_pos, stop - m_pos);
        take(batch, recordStart, data + m_pos, stop - m_pos);
        m_pos = stop;
    }
}

void RecordParser::readUnquoted(RecordBatch& batch, qsizetype recordStart, bool& anyByte)
{
    // Unquoted text, or what follows a closing quote up to the separator, taken as it is.
    while (true) {
        if (m_pos >= m_bufferEnd && !fill())
            return;
        const char* data = m_buffer.constData();
        const qsizetype end = nextStop(m_settings.separator);
        if (end > m_pos) {
            anyByte = true;
            take(batch, recordStart, data + m_pos, end - m_pos);
            m_pos = end;
        }
        if (end < m_bufferEnd)
            return;
    }
}

bool RecordParser::skipTooLong(qint64 line)
{
    if (m_records == 0) {
        m_error =
            QStringLiteral("The first line of the file is longer than %1 MB").arg(megabytes(m_settings.maxRecordBytes));
        return false;
    }
    ++m_skipped;
    if (m_firstSkipped.size() < size_t(TextReader::namedSkippedLines))
        m_firstSkipped.push_back(line);
    return true;
}

// What the reading thread hands to the window thread.
struct RunShared
{
    std::mutex mutex;
    std::condition_variable wake; // the reading thread waits for room or a stop
    std::deque<std::unique_ptr<RecordBatch>> ready;
    std::vector<std::unique_ptr<RecordBatch>> spare; // given back for reuse
    bool done = false;
    bool utf8 = true;
    qint64 skipped = 0;
    std::vector<qint64> firstSkipped;
    QString error;
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

// Waits for room in the queue, then a batch to fill (a spare one when there is); null once the run
// is stopped.
std::unique_ptr<RecordBatch> batchToFill(RunShared& shared)
{
    std::unique_ptr<RecordBatch> batch;
    {
        std::unique_lock lock(shared.mutex);
        shared.wake.wait(lock, [&] { return shared.stop || shared.ready.size() < queuedBatches; });
        if (shared.stop)
            return nullptr;
        if (!shared.spare.empty()) {
            batch = std::move(shared.spare.back());
            shared.spare.pop_back();
        }
    }
    if (!batch)
        batch = std::make_unique<RecordBatch>();
    batch->clear();
    return batch;
}

// Hands a filled batch and the counts over; true when the window thread needs waking.
bool handOver(RunShared& shared,
              std::unique_ptr<RecordBatch> batch,
              const RecordParser& parser,
              RecordParser::Next next)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(shared.mutex);
        wasEmpty = shared.ready.empty();
        if (!batch->records.empty())
            shared.ready.push_back(std::move(batch));
        shared.skipped = parser.skipped();
        shared.firstSkipped = parser.firstSkipped();
        if (next != RecordParser::Next::Record) {
            shared.done = true;
            if (next == RecordParser::Next::Error)
                shared.error = parser.error();
        }
    }
    return wasEmpty || next != RecordParser::Next::Record;
}

// The reading thread: batches of records until the file ends, fails or the run is stopped. It
// never touches the reader; `notify` wakes the window thread.
void readBatches(RunShared& shared, RecordParser& parser, const std::function<void()>& notify)
{
    const bool opened = parser.open();
    {
        std::lock_guard lock(shared.mutex);
        shared.utf8 = parser.isUtf8();
    }
    RecordParser::Next next = opened ? RecordParser::Next::Record : RecordParser::Next::Error;
    while (next == RecordParser::Next::Record) {
        std::unique_ptr<RecordBatch> batch = batchToFill(shared);
        if (!batch)
            return;
        while (batch->records.size() < batchRecords && batch->bytes.size() < batchBytes) {
            next = parser.parse(*batch);
            if (next != RecordParser::Next::Record)
                break;
        }
        if (shared.stop)
            return;
        if (handOver(shared, std::move(batch), parser, next))
            notify();
    }
    if (!opened) {
        {
            std::lock_guard lock(shared.mutex);
            shared.done = true;
            shared.error = parser.error();
        }
        notify();
    }
}

} // namespace

TextReader::TextReader(QObject* parent)
    : QObject(parent)
{}

TextReader::~TextReader()
{
    stop();
}

void TextReader::setFieldSeparator(QChar separator)
{
    Q_ASSERT(separator.unicode() > 0 && separator.unicode() < 0x80);
    m_separator = char(separator.unicode());
}

void TextReader::resetRecord()
{
    if (m_batch)
        m_batch->clear();
    m_index = 0;
    m_recordNumber = -1;
    m_percent = 0;
    m_skipped = 0;
    m_firstSkipped.clear();
    m_error.clear();
}

void TextReader::takeCounts(const RecordParser& parser)
{
    m_skipped = parser.skipped();
    m_firstSkipped = parser.firstSkipped();
}

bool TextReader::isOpen() const
{
    return m_running || (m_parser && m_parser->isOpen());
}

bool TextReader::open()
{
    stop();
    if (!m_batch)
        m_batch = std::make_unique<RecordBatch>();
    resetRecord();
    m_parser = std::make_unique<RecordParser>(
        RecordParser::Settings{m_fileName, m_separator, m_quoted, m_skipBlank, m_scanLimit, m_maxRecordBytes}, nullptr);
    if (!m_parser->open()) {
        m_error = m_parser->error();
        m_parser.reset();
        return false;
    }
    m_utf8 = m_parser->isUtf8();
    if (!readNext()) {
        if (!hasError())
            m_error = QStringLiteral("The file %1 holds no line").arg(m_fileName);
        m_parser.reset();
        return false;
    }
    return true;
}

bool TextReader::readNext()
{
    if (!m_parser || !m_parser->isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("The file is not open");
        return false;
    }
    m_batch->clear();
    m_index = 0;
    const RecordParser::Next next = m_parser->parse(*m_batch);
    takeCounts(*m_parser);
    if (next == RecordParser::Next::Record) {
        ++m_recordNumber;
        m_percent = m_batch->records.front().percent;
        return true;
    }
    m_batch->clear();
    if (next == RecordParser::Next::Error)
        m_error = m_parser->error();
    else
        m_percent = 100.0;
    return false;
}

qint64 TextReader::lineNumber() const
{
    return m_batch && m_index < m_batch->records.size() ? m_batch->records[m_index].line : 0;
}

int TextReader::fieldCount() const
{
    return m_batch && m_index < m_batch->records.size() ? m_batch->records[m_index].fieldCount : 0;
}

QByteArrayView TextReader::fieldBytes(int i) const
{
    if (!m_batch || m_index >= m_batch->records.size())
        return QByteArrayView();
    const RecordBatch::Record& record = m_batch->records[m_index];
    if (i < 1 || i > record.fieldCount)
        return QByteArrayView();
    const auto [offset, length] = m_batch->fields[record.firstField + size_t(i - 1)];
    return QByteArrayView(m_batch->bytes.constData() + offset, length);
}

QString TextReader::field(int i) const
{
    const QByteArrayView bytes = fieldBytes(i);
    return m_utf8 ? QString::fromUtf8(bytes) : DecodeWindows1252(bytes.toByteArray());
}

QByteArray TextReader::fieldUtf8(int i) const
{
    const QByteArrayView bytes = fieldBytes(i);
    return m_utf8 ? bytes.toByteArray() : DecodeWindows1252(bytes.toByteArray()).toUtf8();
}

double TextReader::percent() const
{
    return m_percent;
}

bool TextReader::run()
{
    stop();
    resetRecord();
    m_batch.reset();
    // The file is opened here once, so that a file that cannot be opened fails at once.
    {
        QFile probe(m_fileName);
        if (!probe.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("Cannot open %1: %2").arg(m_fileName, probe.errorString());
            return false;
        }
    }
    auto shared = std::make_shared<RunShared>();
    m_shared = shared;
    const RecordParser::Settings settings{m_fileName, m_separator, m_quoted, m_skipBlank, -1, m_maxRecordBytes};
    // The reading thread never touches the reader: it hands batches through the shared state and
    // wakes the window thread by a queued call (the reader joins the thread before it goes).
    TextReader* reader = this;
    shared->thread = std::thread([shared, settings, reader] {
        RecordParser parser(settings, &shared->stop);
        readBatches(*shared, parser, [reader] {
            QMetaObject::invokeMethod(
                reader, [reader] { reader->scheduleSlice(); }, Qt::QueuedConnection);
        });
    });
    m_running = true;
    m_paused = false;
    return true;
}

void TextReader::stop()
{
    m_running = false;
    m_paused = false;
    if (m_shared) {
        m_shared->stop = true;
        {
            std::lock_guard lock(m_shared->mutex);
        }
        m_shared->wake.notify_all();
        if (m_shared->thread.joinable())
            m_shared->thread.join();
        m_shared.reset();
    }
    if (m_parser)
        m_parser->close();
}

void TextReader::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && m_running)
        scheduleSlice();
}

void TextReader::scheduleSlice()
{
    if (m_slicePending || !m_running || m_paused)
        return;
    m_slicePending = true;
    QTimer::singleShot(0, this, [this] {
        m_slicePending = false;
        runSlice();
    });
}

// The next record of a running reader; false when none is there yet (waiting) or at the end.
bool TextReader::nextRunRecord(bool* waiting)
{
    *waiting = false;
    if (m_batch && m_index + 1 < m_batch->records.size()) {
        ++m_index;
        return true;
    }
    std::lock_guard lock(m_shared->mutex);
    if (m_batch) {
        m_shared->spare.push_back(std::move(m_batch));
        m_shared->wake.notify_all();
    }
    m_skipped = m_shared->skipped;
    m_firstSkipped = m_shared->firstSkipped;
    m_utf8 = m_shared->utf8;
    if (m_shared->ready.empty()) {
        *waiting = !m_shared->done;
        return false;
    }
    m_batch = std::move(m_shared->ready.front());
    m_shared->ready.pop_front();
    m_shared->wake.notify_all();
    m_index = 0;
    return true;
}

void TextReader::finishRun()
{
    QString error;
    {
        std::lock_guard lock(m_shared->mutex);
        error = m_shared->error;
        m_skipped = m_shared->skipped;
        m_firstSkipped = m_shared->firstSkipped;
    }
    stop();
    if (!error.isEmpty()) {
        m_error = error;
        emit failed(error);
        return;
    }
    m_percent = 100.0;
    emit endOfFile();
}

void TextReader::runSlice()
{
    if (!m_running || m_paused)
        return;
    // A handler may stop or pause the reader, or delete its owner later; each signal is followed
    // by a look at that.
    const QPointer<TextReader> alive(this);
    QElapsedTimer clock;
    clock.start();
    do {
        bool waiting = false;
        if (!nextRunRecord(&waiting)) {
            if (!waiting)
                finishRun();
            else
                emit sliceEnded(); // the reading thread calls again when it has more
            return;
        }
        ++m_recordNumber;
        m_percent = m_batch->records[m_index].percent;
        emit lineRead();
        if (!alive || !m_running || m_paused)
            return;
    } while (clock.elapsed() < m_sliceMs);
    emit sliceEnded();
    if (alive && m_running && !m_paused)
        scheduleSlice();
}

} // namespace textreader
