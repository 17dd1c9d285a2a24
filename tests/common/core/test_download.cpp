/*
 * Tests DownloadFile against a local HTTP server that answers with a full page, a page cut short,
 * or a 404. DownloadFile returns false when it succeeds and true when it fails, and it fills the
 * error string on failure. The tests check that a failure removes the target file, even one that
 * was there before, and that the error never shows the query string that carries the password.
 * Each test builds its own PageServer first. Replies come only while DownloadFile is waiting,
 * because the server has no loop of its own.
 */
#include "common/core/Download.h"
#include "support/TestHome.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A one-page HTTP server on 127.0.0.1: "/page" answers 200 with a body, "/cut" 200 with a body cut
// short, anything else 404.
// It is served by the event loop that DownloadFile runs while it waits.
class PageServer
{
public:
    PageServer()
    {
        // Drains every pending connection in one go, since a single newConnection signal can stand
        // for more than one waiting socket.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is the context object, so this handler goes away when the socket is
                // deleted. The whole request is assumed to arrive in the first readyRead. Matching
                // with startsWith ignores the query string after the path.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->readAll();
                    if (request.startsWith("GET /cut")) {
                        // A reply that promises more than comes before the connection ends.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n<xml>cut");
                        // The body "<xml>cut" is 8 bytes against the 1000 promised. Closing the
                        // connection right away is what makes DownloadFile see "8 of 1000".
                        socket->disconnectFromHost();
                        return;
                    }
                    const bool found = request.startsWith("GET /page");
                    const QByteArray body = found ? QByteArray("<xml>subscribers</xml>") : QByteArray("missing");
                    // Content-Length is taken from the body actually sent, for example 22 for
                    // "<xml>subscribers</xml>". A client that reads to the end of the body
                    // therefore ends cleanly.
                    socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                  QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                // Frees each socket once the peer or the server has closed it, so sockets do not
                // pile up during a test.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port. url() reads it back, and each test asserts
        // isListening before it uses the server.
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }
    bool isListening() const { return m_listening; }
    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }

private:
    QTcpServer m_server;
    bool m_listening = false;
};

} // namespace

TEST_F(HomeTest, downloadWritesTheFileAndAnswersFalse)
{
    PageServer server;
    ASSERT_TRUE(server.isListening());
    const QString target = home.file(QStringLiteral("listbriar.xml"));
    QString error;
    // False means success. The error is printed only to explain a failed expectation.
    EXPECT_FALSE(DownloadFile(server.url("/page?U=user&P=secret"), target, &error)) << error.toStdString();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<xml>subscribers</xml>"));
}

TEST_F(HomeTest, failedDownloadDeletesTheOldFileAndHidesTheAddress)
{
    PageServer server;
    ASSERT_TRUE(server.isListening());
    const QString target = home.file(QStringLiteral("listbriar.xml"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();

    QString error;
    // A 404 counts as a failure. The file written before must be gone afterwards, not left with
    // its old content.
    EXPECT_TRUE(DownloadFile(server.url("/nothing?U=user&P=secret"), target, &error));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();

    // Nothing listens on the closed port: a connection failure, also without the address.
    error.clear();
    // Port 1 is taken to have no listener, so this is a connection failure rather than an HTTP
    // status.
    EXPECT_TRUE(DownloadFile(QStringLiteral("http://127.0.0.1:1/page?P=secret"), target, &error));
    EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
    // A text that is no URL at all must also report failure. Its error text is not checked here.
    EXPECT_TRUE(DownloadFile(QStringLiteral("not a url"), target, &error));
}

TEST_F(HomeTest, aReplyThatBreaksOffSaysSo)
{
    PageServer server;
    ASSERT_TRUE(server.isListening());
    const QString target = home.file(QStringLiteral("listbriar.xml"));
    QString error;
    EXPECT_TRUE(DownloadFile(server.url("/cut?U=user&P=secret"), target, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The reply broke off after 8 of 1000 bytes"))) << error.toStdString();
    // The status as a word: the text may hold digits of its own (a port) that spell it.
    EXPECT_FALSE(error.contains(QRegularExpression(QStringLiteral("\\b200\\b")))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
    // A reply that breaks off must leave no partial file behind.
    EXPECT_FALSE(QFile::exists(target));
}
