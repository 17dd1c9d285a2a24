#pragma once

#include <QString>
#include <QStringList>

namespace proc {

// What to start: the program (a path, or a name looked up in PATH) and its arguments, handed to
// the program as an argument vector; no shell ever sees them.
struct LaunchRequest
{
    QString program;
    QStringList arguments;
    QString workingFolder; // empty: the caller's
    bool idlePriority = true; // nice 19
};

struct LaunchResult
{
    bool ok = false;
    qint64 pid = 0; // the started process, when ok
    int errorNumber = 0; // errno of the failed start, when not ok
    QString errorText; // strerror of errorNumber, or a description of the failure
};

// Starts programs without waiting for them. The windows and the scheduler take a Launcher so
// tests can hand in a fake that records what would have been started.
class Launcher
{
public:
    virtual ~Launcher() = default;
    virtual LaunchResult launch(const LaunchRequest& request) = 0;
};

// fork/exec in a session of its own, detached (no zombie is left for the caller to reap); an
// exec failure comes back as its errno.
class SystemLauncher final : public Launcher
{
public:
    LaunchResult launch(const LaunchRequest& request) override;
};

// The process-wide real launcher.
Launcher& systemLauncher();

} // namespace proc
