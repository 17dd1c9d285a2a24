/*
 * Builds the values that set each message apart: random hex text, a Message-ID, a domain fit for
 * IDs, and the text of the Date header. newMessageId joins the current second and a random number,
 * both in base 36, with the domain. The random number comes from one generator that is seeded once
 * from the system's random source and shared under a mutex. currentDateText keeps the formatted
 * date of the last second under its own mutex and formats again only when the second changes.
 */
#include "platform/mail/MessageIdDate.h"

#include "platform/mail/GMimeSupport.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <array>
#include <mutex>
#include <random>

namespace mail {

namespace {

// Digits come from the lowest up and are prepended, so 71 gives "1Z" (71 % 36 = 35 is Z, then 71 /
// 36 = 1); the do-while makes 0 give "0".
QByteArray base36(quint64 value)
{
    QByteArray digits;
    do {
        digits.prepend("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36]);
        value /= 36;
    } while (value > 0);
    return digits;
}

} // namespace

QString randomHex(int bytes)
{
    QString out;
    for (int i = 0; i < bytes; ++i)
        out += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(256), 2, 16, QLatin1Char('0'));
    return out;
}

// GMime reads the system's random device for every one; a generator seeded once from it is as unique
// and costs no file.
QByteArray newMessageId(const QByteArray& domain)
{
    static std::mutex mutex;
    // The lambda runs only on the first call, since a static is initialised once.
    static std::mt19937_64 generator = [] {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    quint64 random = 0;
    {
        // The lock is held only for the draw, because the shared generator keeps state between
        // calls.
        std::lock_guard lock(mutex);
        random = generator();
    }
    return base36(quint64(QDateTime::currentSecsSinceEpoch())) + '.' + base36(random) + '@' + domain;
}

QByteArray idDomain(const QString& address)
{
    const QString domain = address.section(QLatin1Char('@'), -1).trimmed();
    bool ok = address.contains(QLatin1Char('@')) && !domain.isEmpty();
    for (const QChar c : domain)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '.')
            ok = false;
    // Any non-ASCII character or one other than a letter, digit, '-' or '.' sends the ID to the
    // fixed local name.
    return ok ? domain.toLatin1() : QByteArrayLiteral("postvane.localhost");
}

QByteArray currentDateText()
{
    static std::mutex mutex;
    static gint64 second = -1;
    static QByteArray text;
    const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    std::lock_guard lock(mutex);
    // Callers in the same second get the cached text, and the copy is returned while the lock is
    // held.
    if (now != second) {
        GDateTime* when = g_date_time_new_from_unix_local(now);
        char* formatted = g_mime_utils_header_format_date(when);
        text = formatted;
        g_free(formatted);
        g_date_time_unref(when);
        second = now;
    }
    return text;
}

} // namespace mail
