// The dovecot the mailbox tests use: ready only once it greets, and a start that fails says why in
// dovecot's own words, at once.
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "support/TestHome.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace {

class DovecotStart : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ca = std::make_unique<TestCa>(home.path());
        ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
        options.certFile = ca->certFile();
        options.keyFile = ca->keyFile();
    }

    std::unique_ptr<TestCa> ca;
    DovecotServer::Options options;
};

TEST_F(DovecotStart, readyServerGreetsOnItsPorts)
{
    DovecotServer server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    EXPECT_TRUE(server.isRunning());
    for (const quint16 port : {server.pop3Port(), server.imapPort()}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
        }
        EXPECT_TRUE(socket.readLine().trimmed().endsWith(" ready.")) << port;
    }
}

// Each start that cannot succeed ends with dovecot's own reason, not with a wait for its deadline or
// with a server taken for ready.
TEST_F(DovecotStart, failedStartQuotesDovecotsReason)
{
    // A listener that takes connections (the system accepts them) and never greets.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct
    {
        const char* name;
        std::function<void(DovecotServer::Options&)> change;
        QStringList says;
    } rows[] = {
        {"a certificate file that does not exist",
         [](DovecotServer::Options& o) { o.certFile = QStringLiteral("/nonexistent/server.pem"); },
         {"dovecot ended at start", "Fatal: Error in configuration file", "/nonexistent/server.pem"}},
        {"its POP3 port held by a listener that never greets",
         [&silent](DovecotServer::Options& o) { o.pop3Port = silent.serverPort(); },
         {"dovecot ended at start",
          QStringLiteral("listen(127.0.0.1, %1) failed: Address already in use").arg(silent.serverPort()),
          "Fatal: Failed to start listeners"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DovecotServer::Options changed = options;
        row.change(changed);
        DovecotServer server(changed);
        QString error;
        EXPECT_FALSE(server.start(&error));
        EXPECT_FALSE(server.isRunning());
        for (const QString& words : row.says)
            EXPECT_TRUE(error.contains(words)) << error.toStdString();
    }
}

} // namespace
