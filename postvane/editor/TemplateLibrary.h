#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace db {
class Connection;
}

// The message templates: HTML files in the program folder's `templates` folder (shipped with the
// program) and in the data folder's (the user's own, where imports go). Both are listed; a name
// in the user's folder stands for the program's template of the same name.
namespace editor {

class TemplateLibrary
{
public:
    TemplateLibrary(QString programFolder, QString dataPath);

    const QString& programTemplates() const { return m_program; }
    // Where imports are written.
    const QString& userTemplates() const { return m_user; }

    // Every *.htm and *.html of both folders, once each, sorted without regard to case.
    QStringList names() const;
    // The file a listed name stands for (the user's first); empty text when there is none.
    QString path(const QString& name) const;
    // The preview picture: the name with ".html" (else ".htm") replaced by ".jpg" beside the
    // template, else "nopreviewfile.jpg" of its folder or the program's; empty text when none.
    QString previewPicture(const QString& name) const;

    // Copies a template into the user's folder under its own name (an existing one is replaced),
    // with its preview picture and the pictures it names by a relative address inside its own
    // folder. Each file is written whole or not at all.
    [[nodiscard]] bool importTemplate(const QString& sourceFile, QString* error = nullptr) const;

private:
    QString m_programFolder;
    QString m_dataPath;
    QString m_program;
    QString m_user;
};

// The row to preselect: the default's (letter case ignored), else the first; -1 for an empty list.
int DefaultTemplateRow(const QStringList& names, const QString& defaultName);

// Stores the default template's name in every configuration row.
[[nodiscard]] bool SetDefaultTemplate(db::Connection& master, const QString& name, QString* error = nullptr);

// A template's text, each line followed by CR LF.
std::optional<QString> ReadTemplate(const QString& path, QString* error = nullptr);

// Writes a file whole through QSaveFile: the old file stays as it was unless all was written.
[[nodiscard]] bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace editor
