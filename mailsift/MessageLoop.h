#pragma once

#include "mailsift/BounceAnalysis.h"
#include "mailsift/RunState.h"

#include <functional>

namespace mail {
class Mailbox;
}

namespace mailsift {

// The body of a run: every message of the opened mailbox (at most 1000) is fetched, handed to the
// unsubscribe handling or the bounce write-back and deleted; then the mailbox is closed and the
// summary written. A message whose database write failed stays in the mailbox.
class MessageLoop
{
public:
    static constexpr int maxMessages = 1000;

    // `mailbox` may be null: a server type that opens nothing has no messages.
    MessageLoop(mail::Mailbox* mailbox,
                bool pop3,
                MessageContext& context,
                const BounceAnalyzer& analyzer,
                std::function<void()> yield);

    // Called before the mailbox is closed, that is before the server makes the deletions.
    void setBeforeClose(std::function<void()> hook) { m_beforeClose = std::move(hook); }

    void run();

private:
    void handleMessage(int number);
    // One forced line per message that went wrong, whatever the cause.
    void writeOff() const;

    mail::Mailbox* m_mailbox;
    bool m_pop3;
    MessageContext& m_context;
    const BounceAnalyzer& m_analyzer;
    std::function<void()> m_yield;
    std::function<void()> m_beforeClose;
    bool m_connectionLost = false;
    int m_count = 0; // the messages this run handles

};

} // namespace mailsift
