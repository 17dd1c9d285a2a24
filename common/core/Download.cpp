#include "common/core/Download.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {

// Reply texts often quote the address; it may carry an account and password, so it goes.
QString withoutAddress(QString text, const QNetworkReply& reply, const QString& url)
{
    text.replace(url, QStringLiteral("(address)"));
    text.replace(reply.url().toString(), QStringLiteral("(address)"));
    text.replace(reply.request().url().toString(), QStringLiteral("(address)"));
    return text;
}

} // namespace

bool DownloadFile(const QString& url, const QString& filePath, QString* error, int timeoutMs)
{
    QFile::remove(filePath);

    const QUrl address(url);
    if (!address.isValid() || address.scheme().isEmpty()) {
        if (error)
            *error = QStringLiteral("The download address is not valid");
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
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    bool writeFailed = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (target.write(reply->readAll()) < 0)
            writeFailed = true;
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (target.write(reply->readAll()) < 0)
        writeFailed = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool failed = true;
    if (reply->error() != QNetworkReply::NoError) {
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
    delete reply;
    return failed;
}
