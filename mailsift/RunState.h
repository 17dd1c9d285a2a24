#pragma once

#include "mailsift/ReaderSettings.h"
#include "mailsift/RunLog.h"
#include "mailsift/RunStatements.h"

#include <QString>

namespace db {
class Connection;
}

namespace mailsift {

// The counters one run reports in its summary.
struct RunCounters
{
    int hardBounces = 0;
    int softBounces = 0;
    int unsubscribed = 0;
    int unprocessed = 0;
};

// How the handling of one message ended.
enum class Outcome
{
    Done, // handled (also when nothing was found): the message is deleted
    Failed, // bad format or procedure: traced, the message is deleted
    Keep, // a database read or write failed: the message stays for the next run
};

struct HandleResult
{
    Outcome outcome = Outcome::Done;
    QString error;
    // The status line that says what was recorded ("Hard bounce recorded for: ..."): shown once the
    // commit that holds the message's writes has succeeded, never before.
    QString recorded;

    static HandleResult done() { return {}; }
    static HandleResult done(QString recorded) { return {Outcome::Done, {}, std::move(recorded)}; }
    static HandleResult failed(QString text) { return {Outcome::Failed, std::move(text), {}}; }
    static HandleResult keep(QString text) { return {Outcome::Keep, std::move(text), {}}; }
};

// What the handling of a message works with.
struct MessageContext
{
    db::Connection& master;
    db::Connection& lists;
    const ReaderSettings& settings;
    const RunLog& log;
    RunCounters& counters;
    RunStatements& statements;
};

} // namespace mailsift
