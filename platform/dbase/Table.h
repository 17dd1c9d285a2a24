#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace dbase {

// The system calls a table writes with. Tests put failing ones in place (a full disk, a sync that
// fails); the program uses the real ones.
struct FileCalls
{
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset) = ::pwrite;
    int (*fdatasync)(int fd) = ::fdatasync;
    int (*fallocate)(int fd, int mode, off_t offset, off_t length) = ::fallocate;
};
// Replaces the calls of every table; returns those in place before. Not while a table writes.
FileCalls setFileCalls(const FileCalls& calls);

// A character field of a dBASE III table (the only type the resume file needs).
struct Field
{
    QByteArray name; // at most 10 characters, stored in capitals
    int length = 0; // 1..254
};

// A tag of the index file: a named order over one field.
struct Tag
{
    QByteArray name;
    QByteArray field;
};

// One dBASE III table (.dbf) with its index file (.mdx) of the same base name. The .dbf is a
// plain dBASE III file other tools can read; the .mdx is our own small file naming the tags.
// The keys live in memory, rebuilt from the .dbf when the table opens, so a crash can never leave
// an index that disagrees with the table. Every append() is written through to the disk before it
// returns. A new table is written under a temporary name and renamed into place, so a crash or a
// full disk never leaves a half-made table under its real name.
class Table
{
public:
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // When a new table and its folder entry reach the disk: Now, before create() returns; or
    // WithFirstWrite, with the first writeThrough(), so that no one waits for the disk before the
    // first record. Such a table may be found empty after a crash before that.
    enum class CreateSync
    {
        Now,
        WithFirstWrite
    };
    // Creates a new empty table and its index file, replacing files of the same names. The index
    // file is renamed into place before the table, so the table never stands without it.
    static std::unique_ptr<Table> create(const QString& dbfPath,
                                         const QList<Field>& fields,
                                         const QList<Tag>& tags,
                                         QString* error = nullptr,
                                         CreateSync sync = CreateSync::Now);
    // Opens an existing table; the tags come from the index file beside it (none when it is missing).
    static std::unique_ptr<Table> open(const QString& dbfPath, QString* error = nullptr);

    // The path of the index file that belongs to a table path (same base name, ".mdx").
    static QString indexPath(const QString& dbfPath);

    const QList<Field>& fields() const { return m_fields; }
    const QList<Tag>& tags() const { return m_tags; }
    int recordCount() const { return m_recordCount; }

    // Replaces the tags (and rewrites the index file), e.g. when the index file was lost.
    [[nodiscard]] bool setTags(const QList<Tag>& tags, QString* error = nullptr);

    // Chooses the tag that seek() uses; false when the table has no such tag.
    bool selectTag(const QByteArray& name);
    // True when a record's value in the selected tag's field equals the key (trailing blanks
    // ignored, the key cut to the field's width).
    bool seek(const QByteArray& key) const;

    // Appends one record; values are in field order, cut to each field's width and padded.
    [[nodiscard]] bool append(const QList<QByteArray>& values, QString* error = nullptr);
    // The same, without waiting for the disk: writeThrough() then puts the record there. Lets a
    // caller overlap the sync with other work (on another thread; the table stays open meanwhile).
    [[nodiscard]] bool appendPending(const QList<QByteArray>& values, QString* error = nullptr);
    // Makes sure the disk holds room for this many more records, so the appends that follow cannot
    // fail for lack of space. False (nothing reserved) when the disk is full.
    [[nodiscard]] bool reserve(int records, QString* error = nullptr);
    // Waits until everything appended is on the disk (fdatasync).
    [[nodiscard]] bool writeThrough(QString* error = nullptr);
    // A field's value of a record (0-based), without its trailing blanks.
    QByteArray value(int record, int field) const;

    void close();

private:
    Table() = default;
    bool readHeader(QString* error);
    bool loadKeys(QString* error);
    int fieldIndex(const QByteArray& name) const;
    int recordLength() const;
    int headerLength() const;

    int m_fd = -1;
    QString m_path;
    bool m_createUnsynced = false; // the table and its folder entry wait for the first writeThrough()
    QList<Field> m_fields;
    QList<Tag> m_tags;
    int m_recordCount = 0;
    int m_selectedTag = -1;
    off_t m_reservedEnd = 0; // the file's blocks are allocated up to here
    // The keys of one tag, kept small so a table of a million records costs a few megabytes: per
    // record a 32-bit hash of its key and its number, in open addressing. A matching hash is
    // confirmed against the record itself.
    struct KeyIndex
    {
        std::vector<quint64> cells; // (hash << 32) | (record + 1); 0: empty
        size_t used = 0;
    };
    void addKey(KeyIndex& index, QByteArrayView key, int record);
    bool hasKey(const KeyIndex& index, int field, QByteArrayView key) const;

    // One key index per tag.
    std::vector<KeyIndex> m_keys;
};

} // namespace dbase
