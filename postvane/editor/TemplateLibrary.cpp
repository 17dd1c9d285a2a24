/*
 * Lists the message templates across the program's and the user's templates folders, finds a named
 * template's file and preview picture, and imports a template with its pictures into the user's
 * folder. Import reads the page, collects the relative picture addresses it names through
 * html::pictureReferences, and copies each picture before the page itself, so a listed page never
 * lacks its pictures. All writes go through WriteFileWhole, which replaces a file only when every
 * byte was written. The default template's name goes to the configuration through
 * core::writeConfiguration.
 */
#include "postvane/editor/TemplateLibrary.h"

#include "common/core/Configuration.h"
#include "common/core/DefaultTemplate.h"
#include "common/core/SettingKeys.h"
#include "common/core/TextFile.h"
#include "platform/html/PictureReferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace editor {
namespace {

QStringList templateFiles(const QString& folder)
{
    // Only readable files are listed, as names without their folder, sorted ignoring case.
    return QDir(folder).entryList({QStringLiteral("*.htm"), QStringLiteral("*.html")},
                                  QDir::Files | QDir::Readable,
                                  QDir::Name | QDir::IgnoreCase);
}

QString pictureName(const QString& name)
{
    QString picture = name;
    // ".html" is tested first because ".htm" would also match inside it and leave the "l":
    // "Blue.html" must give "Blue.jpg", not "Blue.jpgl".
    if (name.contains(QLatin1String(".html"), Qt::CaseInsensitive))
        return picture.replace(QLatin1String(".html"), QLatin1String(".jpg"), Qt::CaseInsensitive);
    return picture.replace(QLatin1String(".htm"), QLatin1String(".jpg"), Qt::CaseInsensitive);
}

bool readWhole(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // readAll gives back what it could read without failing outright, so the device's error is
    // checked after it.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

// Relative picture addresses of a page that stay inside its folder ("a/b.gif", not "../x" or
// "http://...").
QStringList localPictures(const QString& html)
{
    QStringList found;
    for (const html::PictureReference& reference : html::pictureReferences(html::Document(html))) {
        QString address = reference.address;
        // Skips addresses with a scheme or drive letter (':'), rooted ones, and those holding '{',
        // '?' or '#'.
        if (address.isEmpty() || address.contains(u':') || address.startsWith(u'/') || address.startsWith(u'\\') ||
            address.contains(u'{') || address.contains(u'?') || address.contains(u'#'))
            continue;
        address.replace(u'\\', u'/');
        // cleanPath folds "." and ".." steps: "a/./../b.gif" becomes "b.gif", while "../x.gif"
        // still begins with ".." and is skipped.
        const QString clean = QDir::cleanPath(address);
        if (clean.startsWith(QLatin1String("..")) || clean == QLatin1String("."))
            continue;
        // Each address is kept once, in the order the page first names it.
        if (!found.contains(clean))
            found.append(clean);
    }
    return found;
}

} // namespace

// m_program and m_user read the members moved in before them; this works because the fields are
// declared in this order.
TemplateLibrary::TemplateLibrary(QString programFolder, QString dataPath)
    : m_programFolder(std::move(programFolder))
    , m_dataPath(std::move(dataPath))
    , m_program(QDir(m_programFolder).filePath(QStringLiteral("templates")))
    , m_user(QDir(m_dataPath).filePath(QStringLiteral("templates")))
{}

QStringList TemplateLibrary::names() const
{
    QStringList all = templateFiles(m_user);
    // When both paths lead to the same folder its files are listed once. canonicalFilePath is
    // empty for a missing folder, so the existence test keeps a missing user folder from counting
    // as the same as a missing program folder.
    if (QFileInfo(m_program).canonicalFilePath() != QFileInfo(m_user).canonicalFilePath() ||
        !QFileInfo::exists(m_user)) {
        for (const QString& name : templateFiles(m_program)) {
            // A user's template hides the program's one whose name differs only in letter case.
            const bool shadowed = std::any_of(
                all.cbegin(), all.cend(), [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
            if (!shadowed)
                all.append(name);
        }
    }
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return all;
}

QString TemplateLibrary::path(const QString& name) const
{
    return FindTemplateFile(m_programFolder, m_dataPath, name);
}

QString TemplateLibrary::previewPicture(const QString& name) const
{
    const QString templatePath = path(name);
    if (templatePath.isEmpty())
        return {};
    const QString folder = QFileInfo(templatePath).path();
    // For "Blue.html" the candidates are Blue.jpg beside the template, then nopreviewfile.jpg
    // there, then the program folder's; the first that is a file wins.
    for (const QString& candidate : {QDir(folder).filePath(pictureName(name)),
                                     QDir(folder).filePath(QStringLiteral("nopreviewfile.jpg")),
                                     QDir(m_program).filePath(QStringLiteral("nopreviewfile.jpg"))}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

bool TemplateLibrary::importTemplate(const QString& sourceFile, QString* error) const
{
    const QFileInfo source(sourceFile);
    if (!source.isFile()) {
        if (error)
            *error = QStringLiteral("File could not be found or is not accessable");
        return false;
    }
    QByteArray page;
    if (!readWhole(sourceFile, &page, error))
        return false;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_user)) {
        if (error)
            *error = QStringLiteral("The folder %1 could not be made").arg(QDir::toNativeSeparators(m_user));
        return false;
    }
    // Pictures first: a template in the list always finds the pictures it names.
    const QDir sourceFolder = source.dir();
    QStringList pictures = localPictures(DecodeText(page));
    const QString preview = pictureName(source.fileName());
    // The preview is copied only when the name really changed into a .jpg name and that picture
    // lies beside the page.
    if (preview != source.fileName() && QFileInfo(sourceFolder.filePath(preview)).isFile())
        pictures.prepend(preview);
    for (const QString& picture : pictures) {
        const QString from = sourceFolder.filePath(picture);
        if (!QFileInfo(from).isFile())
            continue; // a page may name pictures it does not carry
        QByteArray bytes;
        const QString to = QDir(m_user).filePath(picture);
        // A picture at "img/a.gif" lands in the user folder's img folder, which is made here
        // first.
        if (!readWhole(from, &bytes, error) || !QDir().mkpath(QFileInfo(to).path()) ||
            !WriteFileWhole(to, bytes, error)) {
            // readWhole and WriteFileWhole set their own error text, so one still empty points to
            // the failed mkpath.
            if (error && error->isEmpty())
                *error = QStringLiteral("The folder of %1 could not be made").arg(QDir::toNativeSeparators(to));
            return false;
        }
    }
    return WriteFileWhole(QDir(m_user).filePath(source.fileName()), page, error);
}

int DefaultTemplateRow(const QStringList& names, const QString& defaultName)
{
    if (names.isEmpty())
        return -1;
    if (!defaultName.isEmpty()) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Names {"a.htm", "B.htm"} and default "b.HTM" give row 1; a default not in the list
            // gives row 0.
            if (names[i].compare(defaultName, Qt::CaseInsensitive) == 0)
                return int(i);
        }
    }
    return 0;
}

bool SetDefaultTemplate(db::Connection& master, const QString& name, QString* error)
{
    // The column holds 200 characters; a cut name would name no template.
    if (name.size() > 200) {
        if (error)
            *error = QStringLiteral("The template name is longer than 200 characters");
        return false;
    }
    return core::writeConfiguration(master, {{core::column::defaultTemplate, name}}, error);
}

std::optional<QString> ReadTemplate(const QString& path, QString* error)
{
    const std::optional<QStringList> lines = ReadTextLines(path, error);
    if (!lines)
        return std::nullopt;
    QString text;
    // Lines A and B give "A\r\nB\r\n", with a line end after the last line too.
    for (const QString& line : *lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // commit() can report success after a failed flush (a full disk, a size limit): check the
    // flush and the size first, so a cut file never replaces the old one.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
                         file.size() == bytes.size();
    if (!written || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        if (!written)
            file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace editor
