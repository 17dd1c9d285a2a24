#pragma once

#include "PostvaneFixture.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <ostream>
#include <vector>

// Readable failures for the rows the tests compare.
inline void PrintTo(const QVariant& value, std::ostream* out)
{
    *out << (value.isNull() ? std::string("NULL") : '"' + value.toString().toStdString() + '"');
}

// A seeded data folder with both connections open in the state, a fixed clock and a short finish
// pause; helpers to write import files and read list rows back from the file on disk.
class ImportTest : public PostvaneTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString writeFile(const QString& name, const QByteArray& bytes);
    void setBulkMode(bool bulk);
    void listSql(const QString& sql, const QVariantList& params = {});
    void makeList(const QString& name);
    // Rows of a list in ID order, the named columns of each, read through a fresh connection.
    std::vector<QVariantList> rows(const QString& table, const QStringList& columns);
    QStringList tables();

    static inline const QDateTime fixedNow{QDate(2026, 12, 13), QTime(6, 46, 7)};
    static inline const QString fixedNowText = QStringLiteral("2026-12-13 06:46:07");
};
