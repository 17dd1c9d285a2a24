#pragma once

// The structs the files of a send run share: the rows of a list and a recipient as the run
// addresses it.

#include "platform/db/Statement.h"
#include "platform/dbase/Table.h"
#include "sender/SendRun.h"

#include <limits>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace sender {

// The rows of one list, read a page at a time in ID order.
struct SendRun::Recipients
{
    QList<MergeColumn> columns;
    std::vector<QVariantList> page;
    size_t next = 0;
    qint64 lastId = std::numeric_limits<qint64>::min();
    bool exhausted = false;
    QString selectSql;
    QString markSentSql;
    QString markBouncedSql;
    int idColumn = -1;
    std::optional<db::Statement> markSent; // prepared once: it runs for every message sent

    // LastEmailDate := now on the row. A failure also gives SQLite's result code.
    bool markRowSent(db::Connection& conn, qint64 id, QString* error, int* code)
    {
        if (!markSent)
            markSent.emplace(conn, markSentSql);
        markSent->bind(1, id);
        const bool done = markSent->run(error);
        if (done) {
            markSent->reset();
        } else {
            *code = sqlite3_errcode(conn.handle());
            markSent.reset(); // prepared again next time, so a failed prepare is never taken for success
        }
        return done;
    }

    int columnIndex(const QString& name) const
    {
        for (int i = 0; i < columns.size(); ++i) {
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }

    // Reads the next page; false with an error text when the query fails.
    bool fetch(db::Connection& conn, QString* error)
    {
        page.clear();
        next = 0;
        db::Statement select(conn, selectSql);
        select.bind(1, lastId);
        while (select.next()) {
            QVariantList row;
            row.reserve(select.columnCount());
            for (int c = 0; c < select.columnCount(); ++c)
                row.append(select.value(c));
            page.push_back(std::move(row));
        }
        if (select.hasError()) {
            *error = select.error();
            return false;
        }
        if (page.size() < size_t(pageSize))
            exhausted = true;
        if (!page.empty())
            lastId = page.back().value(idColumn).toLongLong();
        return true;
    }
};

// A row as the run addresses it.
struct SendRun::Recipient
{
    QString listName;
    std::shared_ptr<Recipients> list;
    RecipientRow row;
    int tries = 0;
    QString address; // the bare address
    bool addressValid = false; // it passed the one address check
    QString display; // as the success file and the log name the recipient
    QString cc;
    bool ccValid = false;
    QString uniqueId;
    bool copyOnly = false; // the copy address alone: the To address has the message already
};

// A row the server refused for now, with what it takes to try it again after the others.
struct SendRun::Deferred
{
    std::shared_ptr<Recipients> list;
    QString listName;
    QVariantList values;
    QString address;
    QString display;
    int tries = 0;
    int code = 0;
    qint64 refusedAt = 0; // the clock's tick
    QString copyTo; // set: only this copy (cc) address was refused
};

// The copies (CC) refused for now whose To address has the message, in a table beside the resume
// file (camp<NNNN>-copies.dbf, for its owner only). A copy is written and synced before its To
// address goes into the resume file, so it is on the disk no later than the To counts as recorded;
// one sent or refused for good is noted the same way. A run that ends before the copies' retry (a
// stop, a kill, a power cut) so leaves the next run exactly the copies still owed. The table goes
// with the resume file: a run that does not resume starts without it.
struct SendRun::CopyLedger
{
    struct Copy
    {
        QString listName;
        qint64 rowId = 0;
        QString to;
        QString cc;
        int code = 0; // the reply that refused it
    };

    static QString path(const QString& dataPath, qint64 campaignId);
    // A resumed run reads the copies still owed; any other run deletes a table left beside a
    // resume file that is gone.
    [[nodiscard]] bool open(const QString& path, bool resumed, QString* error);
    // In the order they were refused.
    const std::vector<Copy>& owed() const { return m_owed; }
    // Each returns once its record is on the disk.
    [[nodiscard]] bool owe(const Copy& copy, QString* error);
    [[nodiscard]] bool settle(const Copy& copy, QString* error);
    void close();
    // Deletes the table (its index file first); false with the reason when a file stays.
    [[nodiscard]] bool remove(QString* error);

private:
    bool append(char state, const Copy& copy, QString* error);

    QString m_path;
    std::unique_ptr<dbase::Table> m_table; // made at the first copy owed
    std::vector<Copy> m_owed;
};

} // namespace sender
