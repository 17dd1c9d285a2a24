#pragma once

#include "mailsift/BounceComponent.h"
#include "platform/mail/Mailbox.h"

#include <QFile>
#include <QList>
#include <QSet>

// A mailbox in memory: records what the reader fetched, deleted and how it closed (removals take
// effect only with close()).
class FakeMailbox : public mail::Mailbox
{
public:
    QList<QByteArray> messages;
    QSet<int> failFetch;
    QSet<int> tooLarge; // larger than the session reads: never fetched
    QSet<int> fetched;
    QSet<int> removed;
    bool closed = false;
    bool closedKeepingAll = false;
    mail::MailboxError loginError;
    mail::MailboxError closeError; // set: the close fails with it

    bool login(mail::MailboxError* error) override
    {
        *error = loginError;
        return loginError.failure == mail::MailboxFailure::None;
    }
    bool openFolder(const QString&, mail::MailboxError*) override { return true; }
    int messageCount() const override { return int(messages.size()); }
    std::optional<QByteArray> fetch(int number, mail::MailboxError* error) override
    {
        if (failFetch.contains(number)) {
            *error = {mail::MailboxFailure::Command, QStringLiteral("no such message")};
            return std::nullopt;
        }
        if (tooLarge.contains(number)) {
            *error = {mail::MailboxFailure::Unreadable, QStringLiteral("it is too large")};
            return std::nullopt;
        }
        fetched.insert(number);
        return messages.at(number - 1);
    }
    bool remove(int number, mail::MailboxError*) override
    {
        removed.insert(number);
        return true;
    }
    bool close(mail::MailboxError* error) override
    {
        closed = true;
        if (closeError.failure == mail::MailboxFailure::None)
            return true;
        *error = closeError;
        return false;
    }
    void closeKeepingAll() override { closedKeepingAll = true; }
};

// Hands the run a mailbox the test keeps looking at.
class BorrowedMailbox : public mail::Mailbox
{
public:
    explicit BorrowedMailbox(mail::Mailbox& box)
        : m_box(box)
    {}
    bool login(mail::MailboxError* e) override { return m_box.login(e); }
    bool openFolder(const QString& f, mail::MailboxError* e) override { return m_box.openFolder(f, e); }
    int messageCount() const override { return m_box.messageCount(); }
    std::optional<QByteArray> fetch(int n, mail::MailboxError* e) override { return m_box.fetch(n, e); }
    bool remove(int n, mail::MailboxError* e) override { return m_box.remove(n, e); }
    bool close(mail::MailboxError* e) override { return m_box.close(e); }
    void closeKeepingAll() override { m_box.closeKeepingAll(); }

private:
    mail::Mailbox& m_box;
};

// Answers the verdict written in the message's "X-Fake-Verdict: <type> <address>" line, else
// no address and type 0 (the reader's own rules take over).
class FakeExaminer : public mailsift::BounceExaminer
{
public:
    bool examine(QByteArrayView message, Verdict* verdict, QString*) override
    {
        for (const QByteArray& line : message.toByteArray().split('\n')) {
            if (!line.startsWith("X-Fake-Verdict: "))
                continue;
            const QList<QByteArray> words = line.trimmed().split(' ');
            verdict->type = words.value(1).toInt();
            verdict->address = QString::fromLatin1(words.mid(2).join(' '));
        }
        return true;
    }
};
