/*
 * Reads and writes a dBASE III table of character fields through positioned reads and writes on
 * one descriptor, with a small side file naming its tags. create() and open() build a Table,
 * readHeader() checks the layout and trusts only whole records, and loadKeys() fills one in-memory
 * hash index per tag that seek() probes through hasKey(), confirming each hash against the record
 * read back with value(). appendPending() writes a record and then the header count and adds its
 * keys, writeThrough() syncs them, and reserve() can allocate room beforehand. Writes, syncs and
 * allocations go through the replaceable FileCalls table.
 */
#include "platform/dbase/Table.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbase {

namespace {

// One process-wide set of calls, default-constructed to the real system calls; setFileCalls()
// swaps it for every table at once.
FileCalls& fileCalls()
{
    static FileCalls calls;
    return calls;
}

// The header length follows from these: 32 bytes, then 32 per field, then one byte for the end
// mark.
constexpr int fileHeaderSize = 32;
constexpr int fieldDescriptorSize = 32;
// headerEnd closes the descriptor list; fileEnd is the byte that follows the last record.
constexpr char headerEnd = 0x0D;
constexpr char fileEnd = 0x1A;
// The first line of the index file; readIndexFile() rejects a file that does not start with it.
constexpr QByteArrayView indexMagic = "PVMDX1";
// The files hold subscribers' addresses: for their owner only.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
QString systemError(const QString& what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Little-endian, low byte first: 0x0123 is written as 0x23 then 0x01.
void putUInt16(char* at, quint32 value)
{
    at[0] = char(value & 0xFF);
    at[1] = char((value >> 8) & 0xFF);
}

void putUInt32(char* at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

// Reads `bytes` little-endian bytes from the highest down: 0x2A then 0x01 gives 0x012A, which is
// 298.
quint32 getUInt(const char* at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

// Loops because pwrite may write less than asked; EINTR retries, and any other error returns false
// with errno left for systemError().
bool writeAll(int fd, const char* data, qsizetype size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = fileCalls().pwrite(fd, data, size_t(size), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool readAll(int fd, char* data, qsizetype size, off_t offset)
{
    while (size > 0) {
        // Reads use pread directly; only pwrite, fdatasync and fallocate are among the replaceable
        // calls.
        const ssize_t got = ::pread(fd, data, size_t(size), offset);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes is the end of the file: the range asked for is not all there.
        if (got <= 0)
            return false;
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

// A key as the index compares it: cut to the field's width, without trailing blanks.
QByteArrayView keyText(QByteArrayView key, int width)
{
    // For width 4, "ab   cd" is cut to "ab  " and then trimmed to "ab"; an all-blank key becomes
    // empty.
    QByteArrayView cut = key.first(std::min<qsizetype>(key.size(), width));
    while (!cut.isEmpty() && cut.back() == ' ')
        cut.chop(1);
    return cut;
}

quint32 keyHash(QByteArrayView key)
{
    // Folds the 64-bit hash into the 32 bits a cell keeps by XOR-ing its two halves.
    const quint64 hash = qHash(key, 0);
    return quint32(hash ^ (hash >> 32));
}

size_t slotStart(quint32 hash, size_t mask)
{
    // Multiplies by an odd 64-bit constant and keeps bits 32 and up, masked to the cell count,
    // which is always a power of two (1024, doubled on growth), so mask is size - 1.
    return size_t((quint64(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Puts a (hash << 32) | (record + 1) cell into the first free place from its start.
void putSlot(std::vector<quint64>& cells, quint64 slot)
{
    // Linear probing where 0 marks a free cell, which is why records are stored as record + 1. It
    // needs a free cell to stop, which addKey's growth guarantees.
    const size_t mask = cells.size() - 1;
    size_t at = slotStart(quint32(slot >> 32), mask);
    while (cells[at])
        at = (at + 1) & mask;
    cells[at] = slot;
}

// The date stamp of the header: years since 1900, month, day. Written with every record: localtime_r
// does not look at the zone file again each time, as Qt's current date does.
void putDate(char* at)
{
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    ::localtime_r(&now, &local);
    // tm_year already counts from 1900, the header's base, clamped into one byte; tm_mon is
    // 0-based, hence the + 1.
    at[0] = char(std::clamp(local.tm_year, 0, 255));
    at[1] = char(local.tm_mon + 1);
    at[2] = char(local.tm_mday);
}

// Makes a rename in the folder survive a crash.
void syncFolder(const QString& path)
{
    // Opens the folder that holds the file; a failure to open or sync it is ignored, and the
    // rename stands, only without the crash guarantee.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Written beside and renamed into place whole, but not synced: a lost or damaged index is made
// again from the table, so it need not hold up the run on a slow disk.
bool writeIndexFile(const QString& path, const QList<Tag>& tags, QString* error)
{
    // Written as "<path>.tmp" beside the real name and renamed over it below.
    QFile file(path + QStringLiteral(".tmp"));
    QByteArray text = indexMagic.toByteArray() + "\n";
    for (const Tag& tag : tags)
        text += tag.name + ' ' + tag.field + '\n';
    // Made anew, so it has the mode asked for: a stale one may have another.
    file.remove();
    // flush() moves Qt's buffer to the file, so a short write is caught here rather than in
    // close().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) || file.write(text) != text.size() ||
        !file.flush()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        file.remove();
        return false;
    }
    file.close();
    // rename replaces an existing index in one step: a reader sees the old file or the new one
    // whole.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = systemError(QStringLiteral("Cannot write %1").arg(path));
        file.remove();
        return false;
    }
    return true;
}

// nullopt for a missing or unreadable file or a wrong first line; malformed later lines are
// skipped, not fatal.
std::optional<QList<Tag>> readIndexFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != indexMagic)
        return std::nullopt;
    QList<Tag> tags;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Each line must be exactly "NAME FIELD"; the empty line after the last newline splits to
        // one part and is skipped.
        const QList<QByteArray> parts = lines[i].trimmed().split(' ');
        if (parts.size() == 2)
            tags.append(Tag{parts[0], parts[1]});
    }
    return tags;
}

} // namespace

FileCalls setFileCalls(const FileCalls& calls)
{
    const FileCalls before = fileCalls();
    fileCalls() = calls;
    return before;
}

Table::~Table()
{
    close();
}

// "dir/list.dbf" gives "dir/list.mdx"; completeBaseName keeps inner dots, so "list.new.dbf" gives
// "list.new.mdx", the temporary index create() writes.
QString Table::indexPath(const QString& dbfPath)
{
    const QFileInfo info(dbfPath);
    return info.path() + '/' + info.completeBaseName() + QStringLiteral(".mdx");
}

// One flag byte, then each field's width: fields of 10 and 20 give 31 bytes.
int Table::recordLength() const
{
    int length = 1; // deletion flag
    for (const Field& field : m_fields)
        length += field.length;
    return length;
}

int Table::headerLength() const
{
    // Two fields give 32 + 64 + 1 = 97, the last byte holding headerEnd.
    return fileHeaderSize + fieldDescriptorSize * int(m_fields.size()) + 1;
}

int Table::fieldIndex(const QByteArray& name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        // Case-insensitive, so a tag naming its field in lower case still finds it; -1 when none
        // matches.
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::unique_ptr<Table> Table::create(
    const QString& dbfPath, const QList<Field>& fields, const QList<Tag>& tags, QString* error, CreateSync sync)
{
    std::unique_ptr<Table> table(new Table);
    table->m_path = dbfPath;
    for (const Field& field : fields) {
        // The descriptor's name slot is 11 bytes, and the zeroed header leaves byte 10 as its NUL,
        // so names stop at 10. The length must fit the single byte at offset 16.
        if (field.name.isEmpty() || field.name.size() > 10 || field.length < 1 || field.length > 254) {
            if (error)
                *error = QStringLiteral("Invalid field %1").arg(QString::fromLatin1(field.name));
            return nullptr;
        }
        table->m_fields.append(Field{field.name.toUpper(), field.length});
    }
    for (const Tag& tag : tags) {
        // fieldIndex needs m_fields complete, which the loop above has ensured.
        if (table->fieldIndex(tag.field) < 0) {
            if (error)
                *error = QStringLiteral("Tag %1 names no field").arg(QString::fromLatin1(tag.name));
            return nullptr;
        }
        table->m_tags.append(Tag{tag.name.toUpper(), tag.field.toUpper()});
    }

    // Zero-filled, so each name's padding and every unused descriptor byte is NUL.
    QByteArray header(table->headerLength(), '\0');
    header[0] = 0x03; // dBASE III without memo
    putDate(header.data() + 1);
    // Record count 0 at offset 4, header length at 8, record length at 10, each little-endian.
    putUInt32(header.data() + 4, 0);
    putUInt16(header.data() + 8, quint32(table->headerLength()));
    putUInt16(header.data() + 10, quint32(table->recordLength()));
    for (int i = 0; i < table->m_fields.size(); ++i) {
        char* descriptor = header.data() + fileHeaderSize + i * fieldDescriptorSize;
        const Field& field = table->m_fields[i];
        std::memcpy(descriptor, field.name.constData(), size_t(field.name.size()));
        // Type C, character; byte 17 is the decimal count, 0 for text.
        descriptor[11] = 'C';
        descriptor[16] = char(field.length);
        descriptor[17] = 0;
    }
    header[header.size() - 1] = headerEnd;
    // One byte past the header: the end mark, which the first appended record overwrites before
    // writing its own.
    header.append(fileEnd);

    // Both files are made under temporary names ("<name>.new.dbf", "<name>.new.mdx").
    const QFileInfo info(dbfPath);
    const QString newTable = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".new.dbf");
    // On any failure after the open, closes the descriptor and removes both temporary files; the
    // nullptr it returns becomes create()'s null result.
    const auto discard = [&] {
        table->close();
        QFile::remove(newTable);
        QFile::remove(indexPath(newTable));
        return nullptr;
    };
    // systemError reads errno, so failed must be called right after the failing system call.
    const auto failed = [&](const QString& what) {
        if (error)
            *error = systemError(what);
        return discard();
    };
    // Made anew, so it has the mode asked for: one a crash left behind may have another.
    (void)::unlink(QFile::encodeName(newTable).constData());
    // O_EXCL after the unlink: this call makes the file, with mode 0600 as limited by the umask.
    table->m_fd = ::open(QFile::encodeName(newTable).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (table->m_fd < 0)
        return failed(QStringLiteral("Cannot create %1").arg(newTable));
    const bool syncNow = sync == CreateSync::Now;
    // With WithFirstWrite the header is not synced here; the first fdatasync in writeThrough()
    // covers it.
    if (!writeAll(table->m_fd, header.constData(), header.size(), 0) ||
        (syncNow && fileCalls().fdatasync(table->m_fd) != 0))
        return failed(QStringLiteral("Cannot write %1").arg(newTable));
    // writeIndexFile sets *error itself, so discard() is used here, not failed().
    if (!writeIndexFile(indexPath(newTable), table->m_tags, error))
        return discard();
    // Index first, then table: a crash between the two leaves the new index beside the old table,
    // never a new table without its index.
    if (::rename(QFile::encodeName(indexPath(newTable)).constData(),
                 QFile::encodeName(indexPath(dbfPath)).constData()) != 0 ||
        ::rename(QFile::encodeName(newTable).constData(), QFile::encodeName(dbfPath).constData()) != 0)
        return failed(QStringLiteral("Cannot rename %1 to %2").arg(newTable, dbfPath));
    // Makes both renames reach the disk; otherwise m_createUnsynced leaves this to writeThrough().
    if (syncNow)
        syncFolder(dbfPath);
    table->m_createUnsynced = !syncNow;
    table->m_path = dbfPath;
    // One empty key index per tag; a new table has no records, so there is nothing to load.
    table->m_keys.resize(size_t(table->m_tags.size()));
    return table;
}

std::unique_ptr<Table> Table::open(const QString& dbfPath, QString* error)
{
    std::unique_ptr<Table> table(new Table);
    table->m_path = dbfPath;
    // Opened for writing, as every opened table may be appended to.
    table->m_fd = ::open(QFile::encodeName(dbfPath).constData(), O_RDWR | O_CLOEXEC);
    if (table->m_fd < 0) {
        if (error)
            *error = systemError(QStringLiteral("Cannot open %1").arg(dbfPath));
        return nullptr;
    }
    // On failure the unique_ptr's destruction runs ~Table, which closes m_fd; the same holds for
    // loadKeys below.
    if (!table->readHeader(error))
        return nullptr;
    // The index file only names the tags; without it the table still opens, with no tags.
    if (const std::optional<QList<Tag>> tags = readIndexFile(indexPath(dbfPath))) {
        for (const Tag& tag : *tags) {
            // Tags naming a field the table lacks are dropped rather than failing the open.
            if (table->fieldIndex(tag.field) >= 0)
                table->m_tags.append(tag);
        }
    }
    // Builds the key indexes from the records; seek() finds nothing in an opened table without
    // this.
    if (!table->loadKeys(error))
        return nullptr;
    return table;
}

bool Table::readHeader(QString* error)
{
    char head[fileHeaderSize];
    // Only the low three bits of the version byte are checked to be 3; the higher bits are not
    // looked at.
    if (!readAll(m_fd, head, fileHeaderSize, 0) || (quint8(head[0]) & 0x07) != 0x03) {
        if (error)
            *error = QStringLiteral("%1 is not a dBASE table").arg(m_path);
        return false;
    }
    const int recordCount = int(getUInt(head + 4, 4));
    const int headerLength = int(getUInt(head + 8, 2));
    const int recordLength = int(getUInt(head + 10, 2));
    // headerLength includes the 32-byte file header, so the rest is the descriptors plus the end
    // mark.
    QByteArray descriptors(headerLength - fileHeaderSize, '\0');
    if (headerLength <= fileHeaderSize || !readAll(m_fd, descriptors.data(), descriptors.size(), fileHeaderSize)) {
        if (error)
            *error = QStringLiteral("%1 has a damaged header").arg(m_path);
        return false;
    }
    // Descriptors are read until headerEnd or until the bytes run out; a name is the descriptor's
    // first 11 bytes up to its first NUL.
    for (int at = 0; at + fieldDescriptorSize <= descriptors.size() && descriptors[at] != headerEnd;
         at += fieldDescriptorSize) {
        const char* descriptor = descriptors.constData() + at;
        QByteArray name(descriptor, 11);
        name.truncate(name.indexOf('\0') < 0 ? 11 : name.indexOf('\0'));
        // Only byte 16, the width, is read; the field type is not checked.
        m_fields.append(Field{name, quint8(descriptor[16])});
    }
    // Recomputing both lengths from the fields read rejects a header whose descriptors disagree
    // with its stated sizes.
    if (m_fields.isEmpty() || this->headerLength() != headerLength || this->recordLength() != recordLength) {
        if (error)
            *error = QStringLiteral("%1 has a damaged header").arg(m_path);
        return false;
    }
    // A crash between a record and its header update leaves the count behind; records beyond
    // the count are not trusted and will be overwritten by the next append.
    struct stat info;
    if (::fstat(m_fd, &info) != 0) {
        if (error)
            *error = systemError(QStringLiteral("Cannot read %1").arg(m_path));
        return false;
    }
    // Header 97, record 31, file size 253: (253 - 97) / 31 = 5 whole records, and the trailing end
    // mark is no record.
    const qint64 complete = (qint64(info.st_size) - headerLength) / recordLength;
    // The lower of the header's count and the whole records, and never below 0 for a file shorter
    // than its header.
    m_recordCount = int(std::min<qint64>(recordCount, std::max<qint64>(complete, 0)));
    return true;
}

bool Table::loadKeys(QString* error)
{
    // Resets every index first, so this can run again after setTags().
    m_keys.assign(size_t(m_tags.size()), {});
    if (m_tags.isEmpty() || m_recordCount == 0)
        return true;
    // Read a run of records at a time: a resumed table may hold a million.
    constexpr int chunkRecords = 4096;
    const int length = recordLength();
    QByteArray records;
    // A chunk of 4096 records of 31 bytes is 126976 bytes; the last chunk holds what remains.
    for (int first = 0; first < m_recordCount; first += chunkRecords) {
        const int count = std::min(chunkRecords, m_recordCount - first);
        records.resize(qsizetype(length) * count);
        if (!readAll(m_fd, records.data(), records.size(), off_t(headerLength()) + off_t(length) * first)) {
            if (error)
                *error = QStringLiteral("Cannot read the records of %1").arg(m_path);
            return false;
        }
        // Tags are looped inside the chunk, so the file is read once for all of them.
        for (int t = 0; t < m_tags.size(); ++t) {
            const int field = fieldIndex(m_tags[t].field);
            // The field's start within a record: 1 for the flag, plus the widths of the fields
            // before it.
            int offset = 1;
            for (int i = 0; i < field; ++i)
                offset += m_fields[i].length;
            for (int r = 0; r < count; ++r) {
                const char* record = records.constData() + qsizetype(r) * length;
                // Deleted records get no key, so seek() never finds them.
                if (record[0] == '*')
                    continue; // deleted
                addKey(m_keys[size_t(t)],
                       keyText(QByteArrayView(record + offset, m_fields[field].length), m_fields[field].length),
                       first + r);
            }
        }
    }
    return true;
}

void Table::addKey(KeyIndex& index, QByteArrayView key, int record)
{
    // The empty index grows to 1024 cells on its first key; with 1024 cells, the 769th key ((768 +
    // 1) * 4 > 3072) doubles it to 2048. At least a quarter stays free, so probing always ends.
    if ((index.used + 1) * 4 > index.cells.size() * 3) {
        std::vector<quint64> grown(std::max<size_t>(1024, index.cells.size() * 2), 0);
        // Every cell is placed again, because its start depends on the mask, which changed.
        for (const quint64 slot : index.cells)
            if (slot)
                putSlot(grown, slot);
        index.cells = std::move(grown);
    }
    // Duplicate keys are all stored; hasKey() needs only one match.
    putSlot(index.cells, (quint64(keyHash(key)) << 32) | quint32(record + 1));
    ++index.used;
}

bool Table::hasKey(const KeyIndex& index, int field, QByteArrayView key) const
{
    // An index never filled has no cells, and the mask below would wrap.
    if (index.cells.empty())
        return false;
    const quint32 hash = keyHash(key);
    const size_t mask = index.cells.size() - 1;
    // Probes from the key's start until an empty cell. A full 32-bit hash match still reads the
    // record's value from the file, so a collision does not count as found.
    for (size_t at = slotStart(hash, mask); index.cells[at]; at = (at + 1) & mask) {
        const quint64 slot = index.cells[at];
        if (quint32(slot >> 32) != hash)
            continue;
        // value() trims trailing blanks as keyText() did, so the stored and sought forms compare
        // byte for byte.
        const QByteArray stored = value(int(quint32(slot)) - 1, field);
        if (stored.size() == key.size() && std::memcmp(stored.constData(), key.data(), size_t(key.size())) == 0)
            return true;
    }
    return false;
}

bool Table::setTags(const QList<Tag>& tags, QString* error)
{
    QList<Tag> checked;
    for (const Tag& tag : tags) {
        if (fieldIndex(tag.field) < 0) {
            if (error)
                *error = QStringLiteral("Tag %1 names no field").arg(QString::fromLatin1(tag.name));
            return false;
        }
        checked.append(Tag{tag.name.toUpper(), tag.field.toUpper()});
    }
    // The index file is written before anything changes, so a failed write leaves m_tags and the
    // selection as they were.
    if (!writeIndexFile(indexPath(m_path), checked, error))
        return false;
    m_tags = checked;
    // The list was replaced, so the old position could name another tag; seek() is false until
    // selectTag() runs again.
    m_selectedTag = -1;
    return loadKeys(error);
}

bool Table::selectTag(const QByteArray& name)
{
    for (int t = 0; t < m_tags.size(); ++t) {
        // Case-insensitive; the first matching tag wins.
        if (m_tags[t].name.compare(name, Qt::CaseInsensitive) == 0) {
            m_selectedTag = t;
            return true;
        }
    }
    return false;
}

bool Table::seek(const QByteArray& key) const
{
    if (m_selectedTag < 0)
        return false;
    const int field = fieldIndex(m_tags[m_selectedTag].field);
    // The key is cut and trimmed as the stored keys were, so "ab" and "ab   " both match a stored
    // "ab".
    return hasKey(m_keys[size_t(m_selectedTag)], field, keyText(key, m_fields[field].length));
}

bool Table::append(const QList<QByteArray>& values, QString* error)
{
    // The sync runs only when the write succeeded.
    return appendPending(values, error) && writeThrough(error);
}

bool Table::reserve(int records, QString* error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("The table is closed");
        return false;
    }
    // Offset of the end mark after `count` more records: header 97, record 31, 5 records plus 2
    // gives 97 + 217 + 1 = 315.
    const auto endAfter = [&](int count) {
        return off_t(headerLength()) + off_t(recordLength()) * (m_recordCount + count) + 1;
    };
    // An earlier call already allocated this far, so no system call is made.
    if (endAfter(records) <= m_reservedEnd)
        return true;
    // Room for a run of records at once, so the disk is asked once in a while, not per record.
    constexpr int ahead = 64;
    // Tries 64 records beyond the request first, then the request alone, so a nearly full disk can
    // still give the exact room.
    for (const int count : {records + ahead, records}) {
        // FALLOC_FL_KEEP_SIZE allocates blocks without changing the file's size, so readHeader's
        // count of whole records is unaffected.
        if (fileCalls().fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, endAfter(count)) == 0) {
            m_reservedEnd = endAfter(count);
            return true;
        }
        // Any other error falls through to the smaller size, and after both it is reported.
        if (errno == EOPNOTSUPP) {
            m_reservedEnd = endAfter(count); // a file system that cannot reserve: the writes will tell
            return true;
        }
    }
    if (error)
        *error = systemError(QStringLiteral("Cannot reserve room in %1").arg(m_path));
    return false;
}

bool Table::writeThrough(QString* error)
{
    // One fdatasync covers the record and the header appendPending() wrote, and for a deferred
    // create also the header create() wrote.
    if (m_fd < 0 || fileCalls().fdatasync(m_fd) != 0) {
        if (error)
            *error = m_fd < 0 ? QStringLiteral("The table is closed")
                              : systemError(QStringLiteral("Cannot append to %1").arg(m_path));
        return false;
    }
    // The sync above put the new table's header there with the records; its name follows.
    if (m_createUnsynced) {
        syncFolder(m_path);
        m_createUnsynced = false;
    }
    return true;
}

bool Table::appendPending(const QList<QByteArray>& values, QString* error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("The table is closed");
        return false;
    }
    // Filled with blanks, so short and missing values are padded and the flag byte reads as not
    // deleted; one extra byte holds the end mark.
    QByteArray record(recordLength() + 1, ' ');
    int offset = 1;
    for (int i = 0; i < m_fields.size(); ++i) {
        // Values longer than their field are cut and missing ones are left blank; values beyond
        // the last field are ignored.
        const QByteArray value = i < values.size() ? values[i].left(m_fields[i].length) : QByteArray();
        std::memcpy(record.data() + offset, value.constData(), size_t(value.size()));
        offset += m_fields[i].length;
    }
    record[record.size() - 1] = fileEnd;
    // The record goes over the old end mark, at headerLength + recordLength * count.
    const off_t at = off_t(headerLength()) + off_t(recordLength()) * m_recordCount;

    // Only the first 8 header bytes: the version, the date and the new count; both lengths stay as
    // written.
    char head[8];
    head[0] = 0x03;
    putDate(head + 1);
    putUInt32(head + 4, quint32(m_recordCount + 1));
    // The record first, then the count that makes it visible; one sync (writeThrough) for both.
    if (!writeAll(m_fd, record.constData(), record.size(), at) || !writeAll(m_fd, head, sizeof head, 0)) {
        if (error)
            *error = systemError(QStringLiteral("Cannot append to %1").arg(m_path));
        return false;
    }
    // Counted only after both writes succeed; after a failed write the next append writes over the
    // same place.
    ++m_recordCount;
    offset = 1;
    // Adds the record's key to each tag over that field, taken from the buffer just written, with
    // no read back.
    for (int i = 0; i < m_fields.size(); ++i) {
        for (int t = 0; t < m_tags.size(); ++t) {
            if (fieldIndex(m_tags[t].field) == i)
                addKey(m_keys[size_t(t)],
                       keyText(QByteArrayView(record.constData() + offset, m_fields[i].length), m_fields[i].length),
                       m_recordCount - 1);
        }
        offset += m_fields[i].length;
    }
    return true;
}

QByteArray Table::value(int record, int field) const
{
    // Empty for a closed table, an index out of range or a failed read, the same as a blank field.
    if (m_fd < 0 || record < 0 || record >= m_recordCount || field < 0 || field >= m_fields.size())
        return {};
    // + 1 skips the deletion flag.
    off_t at = off_t(headerLength()) + off_t(recordLength()) * record + 1;
    for (int i = 0; i < field; ++i)
        at += m_fields[i].length;
    QByteArray text(m_fields[field].length, ' ');
    if (!readAll(m_fd, text.data(), text.size(), at))
        return {};
    // Removes the padding appendPending() wrote, as keyText() does for keys.
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

void Table::close()
{
    // m_fd becomes -1, so a second call (the destructor's) does nothing and later appends report
    // the table as closed.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace dbase
