#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace sender {

// How a list column's value is written into a message.
enum class ColumnClass
{
    Text,
    Date,
    Number,
    Currency,
};

struct MergeColumn
{
    QString name;
    ColumnClass type = ColumnClass::Text;
};

// The class of a column from its declared SQLite type (TEXT(50), DATETIME, NUMERIC, REAL, ...).
ColumnClass columnClassOf(const QString& declaredType);

// One recipient row: its columns in table order and their values.
struct RecipientRow
{
    const QList<MergeColumn>* columns = nullptr;
    QVariantList values;

    QVariant value(const QString& column) const;
};

enum class MergeOutcome
{
    Merged,
    Failed, // traced; the text keeps what was merged so far
    MissingFile, // a {FILE:} names no file: the run must end the program
};

struct MergeResult
{
    MergeOutcome outcome = MergeOutcome::Merged;
    QString missingPath; // for MissingFile
    QString error; // for Failed
};

// Replaces the merge fields of a subject or body for one recipient.
class MergeEngine
{
public:
    // Included files may include others this deep; a file that includes itself stays unexpanded.
    static constexpr int maxFileNesting = 8;
    // Bound on the text that included files may add to one text.
    static constexpr qsizetype maxIncludedSize = 8 * 1024 * 1024;

    MergeEngine(QString campaignId, QString fullCampaignId);

    // All passes: the included files, then the recipient's values.
    MergeResult MergeText(const RecipientRow& row,
                          QString& body,
                          const QString& encodedUniqueId,
                          const QString& uniqueId,
                          bool plainText,
                          const QString& returnPath) const;
    // The first pass alone: {FILE:} tokens replaced by the files' text. Only regular files within
    // the size bound are read, each once for the engine's life (a run).
    MergeResult ExpandIncludes(QString& body) const;
    // How many included files have been read from the disk.
    qsizetype filesRead() const { return m_includedFiles.size(); }
    // The passes after the included files: unsubscribe links, fixed tokens and columns. `marked`:
    // the body is a marked page (markedPage), into which every value goes escaped
    // (html::escapedForMarks), so no value reads as a mark.
    MergeResult MergeValues(const RecipientRow& row,
                            QString& body,
                            const QString& encodedUniqueId,
                            const QString& uniqueId,
                            bool plainText,
                            const QString& returnPath,
                            bool marked = false) const;

    QString CreateUnsubscribeHyperlinkText(const QString& encodedUniqueId,
                                           const QString& returnPath,
                                           const QString& linkText) const;
    QString CreateUnsubscribeHyperlinkTextPlainText(const QString& encodedUniqueId,
                                                    const QString& returnPath,
                                                    const QString& linkText) const;

private:
    const QStringList& lowerNames(const QList<MergeColumn>& columns) const;

    QString m_campaignId;
    QString m_fullCampaignId;
    mutable QStringList m_columnNames;
    mutable QStringList m_lowerNames;
    mutable QHash<QString, QString> m_includedFiles; // by absolute path
};

// The value of a column as the merge writes it, with an optional two-character suffix; sets
// consumed to the number of suffix characters taken (0, 1 or 2).
QString formatColumnValue(ColumnClass type, const QVariant& value, QStringView suffix, int* consumed);

} // namespace sender
