#pragma once

#include <QtGlobal>

#include <functional>

namespace lists {

// Long list work reports how far it got (rows done of total, total 0 when unknown); returning
// false asks it to stop, which undoes what it did. An empty function reports nowhere.
using Progress = std::function<bool(qint64 done, qint64 total)>;

inline bool report(const Progress& progress, qint64 done, qint64 total)
{
    return !progress || progress(done, total);
}

// The text of an error when the user stopped the work.
inline constexpr const char* stoppedText = "Stopped by the user; nothing was changed.";

} // namespace lists
