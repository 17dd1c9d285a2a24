/*
 * Downloads one address into a file synchronously, running a local event loop until the reply
 * finishes. Bytes are streamed into a QSaveFile, so the file appears only when commit succeeds. A
 * size cap and an overall deadline can abort the reply, and a reply shorter than its promised
 * length is caught. The return value is true on failure, with the reason in error, and false on
 * success.
 */
#include "common/core/Download.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace {

// Reply texts often quote the address; it may carry an account and password, so it goes.
QString withoutAddress(QString text, const QNetworkReply& reply, const QString& url)
{
    // The address is replaced in three forms: as given, as the reply's final address, and as the
    // request's address.
    text.replace(url, QStringLiteral("(address)"));
    text.replace(reply.url().toString(), QStringLiteral("(address)"));
    text.replace(reply.request().url().toString(), QStringLiteral("(address)"));
    return text;
}

} // namespace

bool DownloadFile(const QString& url, const QString& filePath, QString* error, int timeoutMs, qint64 maxBytes)
{
    // The old file is removed first, so a failed download leaves no stale copy.
    QFile::remove(filePath);

    const QUrl address(url);
    if (!address.isValid() || address.scheme().isEmpty()) {
        if (error)
            *error = QStringLiteral("The download address is not valid");
        // True here means failure, matching the value returned at the end.
        return true;
    }

    QSaveFile target(filePath);
    if (!target.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(filePath, target.errorString());
        return true;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Qt aborts when no data arrives for timeoutMs.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    bool writeFailed = false;
    bool tooLarge = false;
    bool timedOut = false;
    qint64 received = 0;
    // Counts every byte received; e.g. with maxBytes 1000, a 300-byte chunk after 800 gives 1100
    // and aborts without writing that chunk. A negative maxBytes means no cap.
    auto take = [&] {
        const QByteArray bytes = reply->readAll();
        received += bytes.size();
        if (maxBytes >= 0 && received > maxBytes) {
            tooLarge = true;
            reply->abort();
        } else if (target.write(bytes) < 0) {
            writeFailed = true;
        }
    };
    // After an abort, readyRead is ignored so that nothing more is counted or written.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!tooLarge)
            take();
    });
    // The transfer timeout only catches a silent server; this one ends a reply that never ends.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    // The same timeoutMs bounds the whole transfer; e.g. 30000 is reported as 30 seconds.
    deadline.start(timeoutMs);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished would not emit finished again, and exec would wait forever.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    // Takes the bytes still buffered when the reply finished.
    if (!tooLarge && !timedOut)
        take();
    // 0 when there was no HTTP status, e.g. a connection that never got a reply.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt can take a connection that closes early for the end of the reply: the length the server
    // promised decides. A compressed reply is counted after Qt unpacks it, so only a plain one.
    const QVariant promised = reply->header(QNetworkRequest::ContentLengthHeader);
    // E.g. a promised 5000 bytes with only 3000 received is cut short even without an error.
    const bool cutShort =
        promised.isValid() && !reply->hasRawHeader("Content-Encoding") && received < promised.toLongLong();
    bool failed = true;
    if (tooLarge) {
        if (error)
            *error = QStringLiteral("The reply is larger than %1 bytes").arg(maxBytes);
    } else if (timedOut) {
        if (error)
            *error = QStringLiteral("The server did not finish its reply within %1 seconds").arg(timeoutMs / 1000.0);
    } else if ((reply->error() != QNetworkReply::NoError || cutShort) && status >= 200 && status < 300) {
        // The server said yes, then the connection ended before the reply did.
        if (error) {
            *error = promised.isValid() ? QStringLiteral("The reply broke off after %1 of %2 bytes")
                                              .arg(received)
                                              .arg(promised.toLongLong())
                                        : QStringLiteral("The reply broke off after %1 bytes").arg(received);
            if (reply->error() != QNetworkReply::NoError)
                *error += QStringLiteral(" (") + withoutAddress(reply->errorString(), *reply, url) + QLatin1Char(')');
        }
    } else if (reply->error() != QNetworkReply::NoError) {
        if (error) {
            *error = status > 0 ? QStringLiteral("The server replied %1 %2")
                                      .arg(status)
                                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                                : withoutAddress(reply->errorString(), *reply, url);
        }
    } else if (writeFailed || !target.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(filePath, target.errorString());
    } else {
        failed = false;
    }
    // The reply is deleted here, before its manager goes out of scope at the end of the function.
    delete reply;
    return failed;
}
