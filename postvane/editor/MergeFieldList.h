#pragma once

#include <QString>
#include <QStringList>

// The merge-field picker's fields and where an entry goes in a text.
namespace editor {

// "FILTER" gets the 25 bare column names, every other target the 30 braced fields.
QStringList MergeFieldEntries(const QString& target);

// The text with `entry` put in at `caret` (a selection stays and follows the entry), and the
// caret behind the entry.
struct CaretInsertion
{
    QString text;
    int caret = 0;
};
CaretInsertion InsertAtCaret(const QString& text, int caret, const QString& entry);

} // namespace editor
