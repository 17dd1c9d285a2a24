/*
 * Tests password protection: protect seals a value with a per-user key file under the test home
 * and returns it with a "PV1:" prefix and a base64 body, while unprotect returns anything it
 * cannot open unchanged and tryUnprotect reports that failure with an error. The key file must be
 * 32 bytes with mode 0600. The tests cover the round trip, pass-through of clear text, tampered
 * values, a replaced key, and six processes that create the key at the same moment.
 */
#include "platform/protect/Protect.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <sys/stat.h>
#include <vector>

using ProtectTest = HomeTest;

TEST_F(ProtectTest, roundTripWithAPrivateKeyFile)
{
    const QString password = QString::fromUtf8("s3cr\xC3\xA9t, with \"quotes\"");
    QString error;
    const std::optional<QString> stored = protect::protect(password, &error);
    ASSERT_TRUE(stored.has_value()) << error.toStdString();
    EXPECT_TRUE(stored->startsWith(QStringLiteral("PV1:")));
    EXPECT_FALSE(stored->contains(password)); // not in base64: a random nonce cannot spell it
    EXPECT_EQ(protect::unprotect(*stored), password);
    // A fresh nonce every time.
    EXPECT_NE(protect::protect(password).value_or(QString()), *stored);

    const QString key = protect::keyFilePath();
    EXPECT_TRUE(key.startsWith(home.path()));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The key file holds 32 bytes of key and nothing else.
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(ProtectTest, clearTextPassesThroughUnchanged)
{
    // The empty string, plain text, the bare prefix, a non-base64 body and a body too short to be
    // sealed all come back exactly as given.
    for (const char* clear : {"", "password", "PV1:", "PV1:not base64 !", "PV1:AAAA"}) {
        SCOPED_TRACE(clear);
        EXPECT_EQ(protect::unprotect(QString::fromLatin1(clear)), QLatin1String(clear));
    }
    // Empty input yields an empty string rather than nullopt; with nullopt the value_or fallback
    // "x" would appear instead.
    EXPECT_EQ(protect::protect(QString()).value_or(QStringLiteral("x")), QString());
}

TEST_F(ProtectTest, tamperedOrForeignValuesDoNotOpen)
{
    const QString stored = protect::protect(QStringLiteral("hunter2")).value_or(QString());
    ASSERT_FALSE(stored.isEmpty());

    // mid(4) drops the "PV1:" prefix; flipping the lowest bit of the last byte changes one sealed
    // byte while keeping valid base64.
    QByteArray sealed = QByteArray::fromBase64(stored.mid(4).toLatin1());
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 0x01);
    const QString tampered = QStringLiteral("PV1:") + QString::fromLatin1(sealed.toBase64());
    QString error;
    EXPECT_FALSE(protect::tryUnprotect(tampered, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(protect::unprotect(tampered), tampered); // never garbage

    // Another user's key: the value does not open here.
    ASSERT_TRUE(QFile::remove(protect::keyFilePath()));
    ASSERT_TRUE(protect::protect(QStringLiteral("other")).has_value());
    EXPECT_FALSE(protect::tryUnprotect(stored).has_value());
}

TEST_F(ProtectTest, programsStartingTogetherShareOneKey)
{
    std::vector<std::unique_ptr<QProcess>> children;
    // All six children start before any is awaited, so they race to create the missing key file.
    for (int i = 0; i < 6; ++i) {
        auto child = std::make_unique<QProcess>();
        child->start(QStringLiteral(PROTECT_TEST_CHILD), {QStringLiteral("pw%1").arg(i)});
        children.push_back(std::move(child));
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(children[i]->waitForFinished(30000));
        ASSERT_EQ(children[i]->exitCode(), 0) << children[i]->readAllStandardError().toStdString();
        const QString stored = QString::fromLatin1(children[i]->readAllStandardOutput().trimmed());
        EXPECT_EQ(protect::unprotect(stored), QStringLiteral("pw%1").arg(i));
    }
    const QDir folder = QFileInfo(protect::keyFilePath()).dir();
    // After the race the folder holds only the key file, with no temporary files left behind.
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList({QStringLiteral("protect.key")}));
}
