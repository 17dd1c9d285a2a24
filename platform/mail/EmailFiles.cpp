#include "platform/mail/Email.h"
#include "platform/mail/GMimeSupport.h"
#include "platform/mail/MessageIdDate.h"
#include "platform/mail/PictureType.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace {

// The type of a file's content. A campaign reads the same pictures for every message, so the
// last answers are kept for files whose name and bytes are unchanged.
QByteArray mimeTypeOf(const QString& path, const QByteArray& data)
{
    struct Known
    {
        QString path;
        QByteArray data;
        QByteArray type;
    };
    static std::mutex mutex;
    static QList<Known> known;
    constexpr qsizetype largestKept = 256 * 1024; // big attachments are looked at each time instead
    if (data.size() > largestKept) {
        const QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name().toLatin1();
        return type.contains('/') ? type : QByteArrayLiteral("application/octet-stream");
    }
    {
        std::lock_guard lock(mutex);
        for (const Known& entry : known)
            if (entry.path == path && entry.data == data)
                return entry.type;
    }
    QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name().toLatin1();
    if (type.isEmpty() || !type.contains('/'))
        type = "application/octet-stream";
    std::lock_guard lock(mutex);
    if (known.size() >= 8)
        known.removeFirst();
    known.append({path, data, type});
    return type;
}

} // namespace

std::optional<Email::FilePart> Email::readFile(const QString& path, QString* error)
{
    if (path.trimmed().isEmpty()) {
        *error = QStringLiteral("No file was named.");
        return std::nullopt;
    }
    // The last files read, kept while their size and time of change stay the same.
    struct Known
    {
        QString path;
        qint64 size;
        qint64 changed; // nanoseconds since the epoch
        FilePart part;
    };
    static std::mutex mutex;
    static QList<Known> known;
    constexpr qsizetype largestKept = 256 * 1024;
    // Read with stat itself: QFileInfo's time of change is local time, and each conversion looks
    // at the zone file again, for every message.
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status = {};
    const bool usable = ::stat(nativePath.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
                        ::access(nativePath.constData(), R_OK) == 0;
    const qint64 changed = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (usable) {
        std::lock_guard lock(mutex);
        for (const Known& entry : known)
            if (entry.path == path && entry.size == qint64(status.st_size) && entry.changed == changed)
                return entry.part;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2")
                     .arg(QDir::toNativeSeparators(path),
                          file.exists() ? file.errorString() : QStringLiteral("the file does not exist"));
        return std::nullopt;
    }
    FilePart part;
    part.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    part.fileName = QFileInfo(path).fileName();
    part.mimeType = mimeTypeOf(path, part.data);
    if (usable && part.data.size() <= largestKept && part.data.size() == qint64(status.st_size)) {
        initGMime();
        // Only the usual case is kept encoded: a picture GMime would send in base64.
        GPtr<GMimePart> probe = makePart(part.mimeType, part.data, GMIME_ENCODING_CONSTRAINT_7BIT);
        if (g_mime_part_get_content_encoding(probe.get()) == GMIME_CONTENT_ENCODING_BASE64)
            part.base64 = base64Of(part.data);
        std::lock_guard lock(mutex);
        if (known.size() >= 8)
            known.removeFirst();
        known.append({path, qint64(status.st_size), changed, part});
    }
    return part;
}

QString Email::addRelatedFile(const QString& path, const QString& contentId)
{
    return addRelatedPicture(readPicture(path), contentId);
}

Email::Picture Email::readPicture(const QString& path)
{
    Picture picture;
    // The size first: a huge file would be read whole and then encoded, only to be refused.
    if (const QFileInfo file(path); file.isFile()) {
        if (const QString problem = pictureSizeProblem(file.size()); !problem.isEmpty()) {
            picture.m_error =
                QStringLiteral("%1 is %2; left out of the message").arg(QDir::toNativeSeparators(path), problem);
            return picture;
        }
    }
    std::optional<FilePart> part = readFile(path, &picture.m_error);
    if (!part)
        return picture;
    // Only a picture goes into the message, whatever the HTML calls one.
    const QByteArray type = pictureTypeOf(part->data.left(pictureHeadSize));
    if (type.isEmpty()) {
        picture.m_error =
            QStringLiteral("%1 is not a picture (PNG, JPEG, GIF, BMP, WebP or ICO); left out of the message")
                .arg(QDir::toNativeSeparators(path));
        return picture;
    }
    part->mimeType = type;
    picture.m_part = std::make_shared<const FilePart>(std::move(*part));
    return picture;
}

QString Email::addRelatedPicture(const Picture& picture, const QString& contentId)
{
    if (!picture.m_part) {
        m_lastError = picture.m_error;
        return QString();
    }
    FilePart part = *picture.m_part;
    QString id = headerSafe(contentId).trimmed();
    id.remove(QLatin1Char('<'));
    id.remove(QLatin1Char('>'));
    if (id.isEmpty())
        id = randomHex(12) + QLatin1Char('@') + QString::fromLatin1(idDomain(m_fromAddress));
    part.contentId = id;
    m_related.append(std::move(part));
    return id;
}

void Email::dropAttachments()
{
    m_attachments.clear();
}

bool Email::addFileAttachment(const QString& path)
{
    std::optional<FilePart> part = readFile(path, &m_lastError);
    if (!part)
        return false;
    m_attachments.append(std::move(*part));
    return true;
}

} // namespace mail
