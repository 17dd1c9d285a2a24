#include "postvane/lists/MergeLists.h"

#include "postvane/data/ListServices.h"
#include "postvane/lists/ListOperations.h"

namespace lists {

namespace {

// Empty when the source may be dropped now, else why not.
QString dropRefusal(db::Connection& master, const QString& dataPath, const QString& source)
{
    QString error;
    const auto running = runningCampaignsUsingList(master, dataPath, source, &error);
    if (!running)
        return error;
    return running->empty() ? QString() : listInUseText(source, QStringLiteral("deleted"), *running);
}

} // namespace

MergeResult mergeLists(db::Connection& lists,
                       db::Connection& master,
                       const QString& dataPath,
                       const QString& source,
                       const QString& target,
                       bool dropSource,
                       const data::Feedback& feedback,
                       const Progress& progress)
{
    MergeResult result;
    if (dropSource) {
        result.error = dropRefusal(master, dataPath, source);
        if (!result.error.isEmpty())
            return result;
    }
    const std::optional<qint64> copied = appendList(lists, source, target, progress, &result.error);
    if (!copied)
        return result;
    result.copied = *copied;
    result.ok = true;
    // A failure here is shown by the removal itself and does not stop the merge.
    (void)data::RemoveDuplicates(lists, target, QString(), feedback);
    if (!dropSource)
        return result;
    // A sender may have started since the copy began.
    result.error = dropRefusal(master, dataPath, source);
    if (result.error.isEmpty() && dropList(lists, source, &result.error))
        result.sourceDropped = true;
    return result;
}

} // namespace lists
