#pragma once

#include "postvane/data/Feedback.h"
#include "postvane/lists/Progress.h"

#include <QString>

namespace db {
class Connection;
}

namespace lists {

struct MergeResult
{
    bool ok = false;
    qint64 copied = 0;
    bool sourceDropped = false;
    QString error; // why the merge stopped (nothing was copied then), or why the drop failed
};

// Copies every row of `source` into `target` in one transaction, then removes the target's
// duplicate addresses (its own rows stay, the copies go) and, when asked, drops the source — only
// after the copy committed, and never while a sender of a campaign using the source runs (then
// nothing at all is done). The duplicate removal speaks through the feedback.
MergeResult mergeLists(db::Connection& lists,
                       db::Connection& master,
                       const QString& dataPath,
                       const QString& source,
                       const QString& target,
                       bool dropSource,
                       const data::Feedback& feedback,
                       const Progress& progress);

} // namespace lists
