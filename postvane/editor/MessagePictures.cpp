#include "postvane/editor/MessagePictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace editor {

namespace {

constexpr int maxNameTries = 10000;

// Letters, digits, "-" and "_" only: the name goes into an attribute and a MIME part unchanged.
QString safeName(const QString& name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    return QString(name).replace(unsafe, QStringLiteral("_"));
}

} // namespace

std::optional<QString> TakePictureIntoWww(const QString& dataPath, const QString& source, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const QFileInfo picture(source);
    if (!picture.isFile() || !picture.isReadable())
        return fail(QStringLiteral("%1 cannot be read.").arg(QDir::toNativeSeparators(source)));
    const QString www = QFileInfo(dataPath + QStringLiteral("/www")).canonicalFilePath();
    const QString canonical = picture.canonicalFilePath();
    // Canonical paths resolve symlinks and "..", and the trailing "/" keeps a sibling such as
    // "wwwold" from matching; e.g. <data>/www/img/a.png returns "img/a.png". www is empty when the
    // folder does not exist yet, which skips this check.
    if (!www.isEmpty() && canonical.startsWith(www + u'/'))
        return canonical.mid(www.size() + 1);

    const QString folder = dataPath + QStringLiteral("/www/images");
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 cannot be made.").arg(QDir::toNativeSeparators(folder)));
    QString base = safeName(picture.completeBaseName());
    if (base.isEmpty())
        base = QStringLiteral("picture");
    // The suffix is lower-cased and sanitized too, so "Photo.JPG" becomes "Photo.jpg"; a file with
    // no suffix gets none.
    const QString suffix = picture.suffix().isEmpty() ? QString() : u'.' + safeName(picture.suffix().toLower());
    for (int n = 1; n <= maxNameTries; ++n) {
        // Names run "logo.png", "logo-2.png", "logo-3.png" and so on, up to maxNameTries.
        const QString name = n == 1 ? base + suffix : QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix);
        const QString target = folder + u'/' + name;
        if (QFileInfo::exists(target))
            continue;
        QFile file(source);
        if (file.copy(target))
            return QStringLiteral("images/") + name;
        if (!QFileInfo::exists(target)) // taken meanwhile: try the next name
            return fail(
                QStringLiteral("%1 could not be copied to %2: %3")
                    .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(folder), file.errorString()));
    }
    return fail(QStringLiteral("No free name for the picture in %1.").arg(QDir::toNativeSeparators(folder)));
}

} // namespace editor
