/*
 * Starts mailsift, the response-mailbox reader, from the timer and from the menu. Both paths
 * reread the configuration on each call and do nothing when neither bounce nor unsubscribe
 * handling is on. They also skip the start while the Mailsift lock is held. Only the timer path
 * keeps state: the time of the last tick that found the cycle elapsed, which spaces the starts.
 */
#include "postvane/campaigns/ResponseCheck.h"

#include "common/core/Configuration.h"
#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "platform/proc/LockFile.h"

#include <QDir>

namespace campaigns {

namespace {

struct ResponseSettings
{
    bool enabled = false; // bounce or unsubscribe handling on
    int cycleMinutes = 5;
};

// Read fresh on each call, so a changed setting counts from the next tick.
std::optional<ResponseSettings> readResponseSettings(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> configuration = core::Configuration::read(master, error);
    if (!configuration)
        return std::nullopt;
    // Only the stored 0 is "off".
    ResponseSettings settings;
    settings.enabled = configuration->flag(core::column::enableBouncedEmail) ||
                       configuration->flag(core::column::enableUnsubscribeEmail);
    settings.cycleMinutes = responseCycleMinutes(configuration->value(core::column::popCycleMinutes));
    return settings;
}

// Starts <program folder>/mailsift, shown normally, in our own working folder.
bool startMailsift(const CampaignContext& context, bool visible, QString* error)
{
    proc::LaunchRequest request;
    request.program = QDir(context.programFolder).filePath(QStringLiteral("mailsift"));
    if (visible)
        request.arguments << QStringLiteral("D");
    request.idlePriority = false;
    const proc::LaunchResult result = context.launcher.launch(request);
    // error is set only on a failed launch, and only when a pointer was given.
    if (!result.ok && error)
        *error = QStringLiteral("%1 cannot be started: %2").arg(request.program, result.errorText);
    return result.ok;
}

bool mailsiftRunning(const CampaignContext& context)
{
    return proc::isTitleHeld(context.dataPath, QStringLiteral("Mailsift"));
}

} // namespace

// Null gives 5 and anything above 15 gives 15, so a stored 30 acts as 15, while 0 or a negative
// number passes through unchanged.
int responseCycleMinutes(const QVariant& stored)
{
    const qint64 minutes = NullTo<qint64>(stored, 5);
    return int(std::min<qint64>(minutes, 15));
}

bool ResponseCheck::tick(const CampaignContext& context)
{
    TraceLog(QStringLiteral("Checking bounced/unsubscribed emails"), false);
    const QDateTime now = context.currentTime();
    // The first tick stores now, so with a positive cycle the test below fails and nothing starts
    // until a later tick.
    if (!m_lastResponseCheck)
        m_lastResponseCheck = now;

    QString error;
    const auto fail = [&error] {
        TraceLog(QStringLiteral("frmMain/BounceEmailCheck_Timer: Error ") + error, true);
        return false;
    };
    const std::optional<ResponseSettings> settings = readResponseSettings(context.master, &error);
    if (!settings)
        return fail();
    // Off returns quietly and leaves the stored time alone.
    if (!settings->enabled)
        return false;
    // The test is strictly later: with a 5-minute cycle and a last check at 10:00, a tick at
    // 10:05:00 waits and one at 10:05:01 goes on.
    if (!(m_lastResponseCheck->addSecs(qint64(settings->cycleMinutes) * 60) < now))
        return false;

    // Stored before the lock test, so a tick that finds mailsift running waits a whole cycle
    // before the next try.
    m_lastResponseCheck = now;
    TraceLog(QStringLiteral("Checking POP accounts"), false);
    if (mailsiftRunning(context))
        return false;
    if (!startMailsift(context, context.debugMode, &error))
        return fail();
    return true;
}

bool checkResponseMailboxNow(const CampaignContext& context, UserPrompts& prompts)
{
    QString error;
    const auto fail = [&] {
        prompts.message(QStringLiteral("menuCheckPOPs_click: ") + error, MessageButtons::Ok, MessageIcon::None, {});
        return false;
    };
    const std::optional<ResponseSettings> settings = readResponseSettings(context.master, &error);
    if (!settings)
        return fail();
    if (!settings->enabled) {
        prompts.message(
            QStringLiteral("You must enable bounce and/or unsubscribe email checking before using this feature."),
            MessageButtons::Ok,
            MessageIcon::Information,
            {});
        return false;
    }
    TraceLog(QStringLiteral("Checking POP accounts"), false);
    if (mailsiftRunning(context))
        return false;
    // From the menu the reader always shows its window.
    if (!startMailsift(context, true, &error))
        return fail();
    return true;
}

} // namespace campaigns
