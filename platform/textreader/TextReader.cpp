#include "platform/textreader/TextReader.h"

#include "common/core/TextFile.h"

#include <QByteArrayView>
#include <QPointer>
#include <QTimer>

namespace textreader {

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;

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

} // namespace

TextReader::TextReader(QObject* parent)
    : QObject(parent)
{}

TextReader::~TextReader() = default;

void TextReader::setFieldSeparator(QChar separator)
{
    Q_ASSERT(separator.unicode() > 0 && separator.unicode() < 0x80);
    m_separator = char(separator.unicode());
}

bool TextReader::fail(const QString& text)
{
    m_error = text;
    return false;
}

bool TextReader::scanEncoding()
{
    m_utf8 = true;
    QByteArray carry;
    while (true) {
        QByteArray chunk = m_file.read(chunkBytes);
        if (chunk.isEmpty()) {
            if (m_file.error() != QFileDevice::NoError)
                return fail(QStringLiteral("Cannot read %1: %2").arg(m_fileName, m_file.errorString()));
            m_utf8 = carry.isEmpty();
            return true;
        }
        if (!carry.isEmpty())
            chunk.prepend(carry);
        const qsizetype cut = safeCut(chunk);
        if (!QByteArrayView(chunk).first(cut).isValidUtf8()) {
            m_utf8 = false;
            return true;
        }
        carry = chunk.sliced(cut);
        if (carry.size() > 4) {
            m_utf8 = false;
            return true;
        }
    }
}

bool TextReader::openFile()
{
    stop();
    m_error.clear();
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open %1: %2").arg(m_fileName, m_file.errorString()));
    m_size = m_file.size();
    const QByteArray start = m_file.peek(3);
    const qint64 bom = start == QByteArrayLiteral("\xEF\xBB\xBF") ? 3 : 0;
    if (!m_file.seek(bom) || !scanEncoding() || !m_file.seek(bom)) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Cannot read %1: %2").arg(m_fileName, m_file.errorString());
        m_file.close();
        return false;
    }
    m_consumed = bom;
    m_buffer.clear();
    m_pos = 0;
    m_eof = false;
    m_record.clear();
    m_fields.clear();
    m_recordNumber = -1;
    return true;
}

bool TextReader::open()
{
    if (!openFile())
        return false;
    if (!readNext()) {
        if (!hasError())
            m_error = QStringLiteral("The file %1 holds no line").arg(m_fileName);
        m_file.close();
        return false;
    }
    return true;
}

bool TextReader::fill()
{
    if (m_eof)
        return false;
    m_consumed += m_pos;
    m_buffer = m_file.read(chunkBytes);
    m_pos = 0;
    if (m_buffer.isEmpty()) {
        m_eof = true;
        if (m_file.error() != QFileDevice::NoError)
            m_error = QStringLiteral("Cannot read %1: %2").arg(m_fileName, m_file.errorString());
        return false;
    }
    return true;
}

int TextReader::peek()
{
    if (m_pos >= m_buffer.size() && !fill())
        return -1;
    return static_cast<unsigned char>(m_buffer[m_pos]);
}

TextReader::Next TextReader::parseRecord()
{
    while (true) {
        m_record.truncate(0); // keeps its buffer for the next record
        m_fields.clear();
        if (peek() < 0)
            return hasError() ? Next::Error : Next::End;

        bool lineEnded = false;
        bool anyByte = false;
        while (!lineEnded) {
            const qsizetype fieldStart = m_record.size();
            int c = peek();
            if (m_quoted && c == '"') {
                anyByte = true;
                ++m_pos;
                // Inside quotes: everything up to the closing quote, "" standing for one quote.
                while (true) {
                    c = peek();
                    if (c < 0)
                        break;
                    if (c == '"') {
                        ++m_pos;
                        if (peek() == '"') {
                            m_record.append('"');
                            ++m_pos;
                            continue;
                        }
                        break;
                    }
                    const char* data = m_buffer.constData();
                    qsizetype end = m_pos;
                    while (end < m_buffer.size() && data[end] != '"')
                        ++end;
                    m_record.append(data + m_pos, end - m_pos);
                    m_pos = end;
                    if (m_record.size() > m_maxRecordBytes)
                        break;
                }
            }
            // Unquoted text, or what follows a closing quote up to the separator, taken as it is.
            while (true) {
                if (m_pos >= m_buffer.size() && !fill())
                    break;
                const char* data = m_buffer.constData();
                const qsizetype size = m_buffer.size();
                qsizetype end = m_pos;
                while (end < size) {
                    const char b = data[end];
                    if (b == m_separator || b == '\n' || b == '\r')
                        break;
                    ++end;
                }
                if (end > m_pos) {
                    anyByte = true;
                    m_record.append(data + m_pos, end - m_pos);
                    m_pos = end;
                }
                if (end < size)
                    break;
            }
            if (m_record.size() > m_maxRecordBytes) {
                m_error = QStringLiteral("Line %1 of the file is longer than %2 MB; a quoted field may lack its "
                                         "closing quote")
                              .arg(m_recordNumber + 2)
                              .arg(double(m_maxRecordBytes) / (1024 * 1024));
                return Next::Error;
            }
            m_fields.emplace_back(fieldStart, m_record.size() - fieldStart);
            c = peek();
            if (c == m_separator) {
                anyByte = true;
                ++m_pos;
                continue;
            }
            lineEnded = true;
            if (c == '\r') {
                ++m_pos;
                if (peek() == '\n')
                    ++m_pos;
            } else if (c == '\n') {
                ++m_pos;
            }
        }
        if (hasError())
            return Next::Error;
        if (!anyByte && m_skipBlank)
            continue;
        return Next::Record;
    }
}

bool TextReader::readNext()
{
    if (!m_file.isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("The file is not open");
        return false;
    }
    switch (parseRecord()) {
    case Next::Record:
        ++m_recordNumber;
        return true;
    case Next::End:
        m_record.clear();
        m_fields.clear();
        return false;
    case Next::Error:
        break;
    }
    m_record.clear();
    m_fields.clear();
    return false;
}

QString TextReader::field(int i) const
{
    if (i < 1 || i > int(m_fields.size()))
        return QString();
    const auto [offset, length] = m_fields[size_t(i - 1)];
    const QByteArrayView bytes(m_record.constData() + offset, length);
    return m_utf8 ? QString::fromUtf8(bytes) : DecodeWindows1252(bytes.toByteArray());
}

double TextReader::percent() const
{
    if (m_size <= 0)
        return 100.0;
    return 100.0 * double(m_consumed + m_pos) / double(m_size);
}

bool TextReader::run()
{
    if (!openFile())
        return false;
    m_running = true;
    m_paused = false;
    scheduleSlice();
    return true;
}

void TextReader::stop()
{
    m_running = false;
    m_paused = false;
    if (m_file.isOpen())
        m_file.close();
    m_buffer.clear();
    m_pos = 0;
}

void TextReader::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && m_running)
        scheduleSlice();
}

void TextReader::scheduleSlice()
{
    if (m_slicePending)
        return;
    m_slicePending = true;
    QTimer::singleShot(0, this, [this] {
        m_slicePending = false;
        runSlice();
    });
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
        if (!readNext()) {
            m_running = false;
            const QString error = m_error;
            m_file.close();
            if (!error.isEmpty())
                emit failed(error);
            else
                emit endOfFile();
            return;
        }
        emit lineRead();
        if (!alive || !m_running || m_paused)
            return;
    } while (clock.elapsed() < m_sliceMs);
    emit sliceEnded();
    if (alive && m_running && !m_paused)
        scheduleSlice();
}

} // namespace textreader
