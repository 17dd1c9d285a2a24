// Writes the seed databases velmoran.tem and velmoranlists.tem into the given folder.
#include "common/core/Schema.h"
#include "platform/db/Connection.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <functional>

namespace {

// Builds the file under a temporary name and renames it into place, so no half-made seed is left.
bool makeSeed(const QString& path, const std::function<bool(db::Connection&, QString*)>& fill, QString* error)
{
    const QString partial = path + QStringLiteral(".part");
    for (const QString& stale : {partial, partial + QStringLiteral("-wal"), partial + QStringLiteral("-shm")})
        QFile::remove(stale);
    {
        db::Connection conn;
        if (!conn.open(partial, error, db::Connection::OpenMode::Create))
            return false;
        // A seed is copied as a single file: keep it out of WAL mode so it needs no side files.
        if (!conn.exec(QStringLiteral("PRAGMA journal_mode=DELETE"), error) || !fill(conn, error))
            return false;
    }
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        *error = QStringLiteral("Cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <program folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_seeds: cannot make %s\n", argv[1]);
        return 1;
    }
    QString error;
    const bool ok = makeSeed(
                        folder.filePath(QString::fromUtf8(schema::masterSeedName)),
                        [](db::Connection& conn, QString* why) {
                            return schema::createMasterSchema(conn, why) && schema::insertConfigurationRow(conn, why);
                        },
                        &error) &&
                    makeSeed(
                        folder.filePath(QString::fromUtf8(schema::listsSeedName)),
                        [](db::Connection& conn, QString* why) { return schema::createListsSchema(conn, why); },
                        &error);
    if (!ok) {
        std::fprintf(stderr, "make_seeds: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
