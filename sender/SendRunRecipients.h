#pragma once

// The structs the files of a send run share: the rows of a list and a recipient as the run
// addresses it.

#include "platform/db/Statement.h"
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
    bool copyOnly = false; // only the copy (cc) address was refused
};

} // namespace sender
