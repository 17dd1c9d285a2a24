/*
 * Seals and opens stored passwords with libsodium secretbox under one random key per user, kept in
 * a file beside the user's settings. protect and tryUnprotect both get that key from loadKey,
 * which creates the file only when sealing and otherwise requires it to exist. Each wipes its copy
 * of the key with sodium_memzero once sealing or opening is done. A sealed value is the prefix
 * followed by Base64 of nonce, authentication tag and ciphertext.
 */
#include "platform/protect/Protect.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace protect {

namespace {

constexpr QLatin1StringView prefix("PV1:");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Accepts the file only when one read fills exactly crypto_secretbox_KEYBYTES and a further
// one-byte read hits end of file (returns 0), so a shorter or a longer file is reported damaged.
bool readKey(const QString& path, QByteArray& key, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot read the key file %1: %2").arg(path, errnoText(errno)));
    key.resize(crypto_secretbox_KEYBYTES);
    ssize_t n;
    do
        n = ::read(fd, key.data(), size_t(key.size()));
    while (n < 0 && errno == EINTR);
    char extra;
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != ssize_t(crypto_secretbox_KEYBYTES) || more != 0)
        return fail(error, QStringLiteral("The key file %1 is damaged").arg(path));
    return true;
}

// write may take fewer bytes than offered, so the rest is written in a loop; an interrupted write
// is retried, and any other zero or negative result ends with false.
bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Three programs may start at once: the key is written whole to a private temporary file and
// linked into place, which fails when another process got there first; its key then wins.
bool createKey(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    // The pid and a random number keep concurrent creators on different temporary files, and
    // O_EXCL refuses one that already exists.
    const QString temporary = QStringLiteral("%1.%2.%3").arg(path).arg(::getpid()).arg(randombytes_random());
    const QByteArray tempName = QFile::encodeName(temporary);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, QStringLiteral("Cannot create the key file %1: %2").arg(path, errnoText(errno)));
    unsigned char key[crypto_secretbox_KEYBYTES];
    crypto_secretbox_keygen(key);
    // fsync before linking, so the key's bytes are flushed before its name appears.
    const bool written = writeAll(fd, key, sizeof key) && ::fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tempName.constData());
        return fail(error, QStringLiteral("Cannot write the key file %1: %2").arg(path, errnoText(writeError)));
    }
    // The temporary name is removed whatever the link did. EEXIST means another process linked its
    // key first; that counts as success, and loadKey then reads the winner's key.
    const int linked = ::link(tempName.constData(), QFile::encodeName(path).constData());
    const int linkError = errno;
    ::unlink(tempName.constData());
    if (linked != 0 && linkError != EEXIST)
        return fail(error, QStringLiteral("Cannot create the key file %1: %2").arg(path, errnoText(linkError)));
    return true;
}

// create is true only from protect: opening never makes a key, as a fresh random key could not
// open any value already stored.
bool loadKey(QByteArray& key, bool create, QString* error)
{
    if (sodium_init() < 0)
        return fail(error, QStringLiteral("The encryption library cannot be started"));
    const QString path = keyFilePath();
    if (path.isEmpty())
        return fail(error, QStringLiteral("The settings folder cannot be located"));
    if (!QFile::exists(path)) {
        if (!create)
            return fail(error, QStringLiteral("There is no key file %1").arg(path));
        if (!createKey(path, error))
            return false;
    }
    return readKey(path, key, error);
}

} // namespace

QString keyFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/Postvane/protect.key");
}

// Empty text needs no key. The buffer holds the random nonce, then the tag and ciphertext that
// crypto_secretbox_easy writes after it: an 8-byte password gives 24 + 16 + 8 = 48 bytes, which is
// 64 Base64 characters.
std::optional<QString> protect(const QString& clear, QString* error)
{
    if (clear.isEmpty())
        return QString();
    QByteArray key;
    if (!loadKey(key, true, error))
        return std::nullopt;
    const QByteArray message = clear.toUtf8();
    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size()),
                          nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    return prefix + QString::fromLatin1(sealed.toBase64());
}

bool isProtectedForm(const QString& stored)
{
    return stored.startsWith(prefix);
}

std::optional<QString> tryUnprotect(const QString& stored, QString* error)
{
    if (!stored.startsWith(prefix)) {
        fail(error, QStringLiteral("The value is not protected"));
        return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Base64 is decoded strictly, and anything shorter than nonce plus tag (40 bytes) counts as
    // damaged; exactly 40 bytes holds an empty message.
    if (!decoded || decoded.decoded.size() < overhead) {
        fail(error, QStringLiteral("The protected value is damaged"));
        return std::nullopt;
    }
    QByteArray key;
    if (!loadKey(key, false, error))
        return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The open call checks the tag over everything after the nonce before writing clear text; a
    // nonzero result means a different key or altered bytes.
    QByteArray clear(sealed.size() - overhead, '\0');
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                                  nonce + crypto_secretbox_NONCEBYTES,
                                                  size_t(sealed.size() - crypto_secretbox_NONCEBYTES),
                                                  nonce,
                                                  reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    if (opened != 0) {
        fail(error, QStringLiteral("The protected value does not open with this user's key"));
        return std::nullopt;
    }
    return QString::fromUtf8(clear);
}

// Every failure falls back to the stored text, including a missing key file, so a value that has
// the prefix but does not open is returned as it is, prefix included.
QString unprotect(const QString& stored)
{
    return tryUnprotect(stored).value_or(stored);
}

void keepMemoryPrivate()
{
    (void)::prctl(PR_SET_DUMPABLE, 0);
}

} // namespace protect
