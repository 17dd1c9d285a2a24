#include "common/widgets/Prompt.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

QString& programTitleStore()
{
    static QString title;
    return title;
}

QString& lastFolderStore()
{
    static QString folder;
    return folder;
}

// The answerer of production: the Qt dialogs.
class DialogAnswerer final : public PromptAnswerer
{
public:
    PromptAnswer answer(QWidget* parent, const PromptRequest& r) override
    {
        switch (r.kind) {
        case PromptRequest::Kind::Message: {
            QMessageBox box(r.icon, r.title, r.text, r.buttons, parent);
            return PromptAnswer::pressed(QMessageBox::StandardButton(box.exec()));
        }
        case PromptRequest::Kind::Input: {
            bool ok = false;
            const QString text = QInputDialog::getText(parent, r.title, r.text, QLineEdit::Normal, r.defaultText, &ok);
            return ok ? PromptAnswer::typed(text) : PromptAnswer::cancelled();
        }
        case PromptRequest::Kind::OpenFile:
        case PromptRequest::Kind::SaveFile: {
            const QString start = Prompt::startFolder(r.defaultText);
            const QString file = r.kind == PromptRequest::Kind::OpenFile
                                     ? QFileDialog::getOpenFileName(parent, r.title, start, r.filter)
                                     : QFileDialog::getSaveFileName(parent, r.title, start, r.filter);
            return file.isEmpty() ? PromptAnswer::cancelled() : PromptAnswer::typed(file);
        }
        case PromptRequest::Kind::Folder: {
            const QString dir = QFileDialog::getExistingDirectory(parent, r.title, Prompt::startFolder(r.defaultText));
            return dir.isEmpty() ? PromptAnswer::cancelled() : PromptAnswer::typed(dir);
        }
        case PromptRequest::Kind::Colour: {
            const QColor c = QColorDialog::getColor(r.colour, parent, r.title);
            return c.isValid() ? PromptAnswer::chosen(c) : PromptAnswer::cancelled();
        }
        }
        return PromptAnswer::cancelled();
    }
};

DialogAnswerer& dialogAnswerer()
{
    static DialogAnswerer answerer;
    return answerer;
}

QString kindName(PromptRequest::Kind kind)
{
    switch (kind) {
    case PromptRequest::Kind::Message:
        return QStringLiteral("message box");
    case PromptRequest::Kind::Input:
        return QStringLiteral("input box");
    case PromptRequest::Kind::OpenFile:
        return QStringLiteral("open-file dialog");
    case PromptRequest::Kind::SaveFile:
        return QStringLiteral("save-file dialog");
    case PromptRequest::Kind::Folder:
        return QStringLiteral("folder dialog");
    case PromptRequest::Kind::Colour:
        return QStringLiteral("colour dialog");
    }
    return {};
}

} // namespace

PromptAnswerer* Prompt::s_installed = nullptr;

void Prompt::setProgramTitle(const QString& title)
{
    programTitleStore() = title;
}

QString Prompt::programTitle()
{
    const QString& title = programTitleStore();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

PromptAnswerer& Prompt::answerer()
{
    return s_installed ? *s_installed : dialogAnswerer();
}

PromptAnswer Prompt::ask(QWidget* parent, PromptRequest request)
{
    if (request.title.isEmpty())
        request.title = programTitle();
    PromptAnswer answer = answerer().answer(parent, request);
    if (answer.text && !answer.text->isEmpty()) {
        if (request.kind == PromptRequest::Kind::Folder)
            rememberFolder(*answer.text);
        else if (request.kind == PromptRequest::Kind::OpenFile || request.kind == PromptRequest::Kind::SaveFile)
            rememberFolder(QFileInfo(*answer.text).absolutePath());
    }
    return answer;
}

QMessageBox::StandardButton Prompt::message(QWidget* parent,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::Icon icon,
                                            const QString& title)
{
    PromptRequest r;
    r.text = text;
    r.buttons = buttons;
    r.icon = icon;
    r.title = title;
    return ask(parent, std::move(r)).button;
}

void Prompt::information(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, text, QMessageBox::Ok, QMessageBox::Information, title);
}

void Prompt::warning(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, text, QMessageBox::Ok, QMessageBox::Warning, title);
}

void Prompt::critical(QWidget* parent, const QString& title, const QString& text)
{
    message(parent, text, QMessageBox::Ok, QMessageBox::Critical, title);
}

QMessageBox::StandardButton
Prompt::question(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
{
    return message(parent, text, buttons, QMessageBox::NoIcon, title);
}

namespace {

// A dialog request with what every dialog kind sets; the caller adds the rest.
PromptRequest dialogRequest(PromptRequest::Kind kind, const QString& title, QMessageBox::StandardButtons buttons)
{
    PromptRequest request;
    request.kind = kind;
    request.title = title;
    request.buttons = buttons;
    return request;
}

} // namespace

std::optional<QString>
Prompt::input(QWidget* parent, const QString& text, const QString& title, const QString& defaultText)
{
    PromptRequest r = dialogRequest(PromptRequest::Kind::Input, title, QMessageBox::Ok | QMessageBox::Cancel);
    r.text = text;
    r.defaultText = defaultText;
    return ask(parent, std::move(r)).text;
}

QString Prompt::startFolder(const QString& asked)
{
    // A file name in an existing folder stays as asked: the dialog opens there with the name.
    const QFileInfo given(asked);
    if (!asked.isEmpty() && given.isAbsolute() && (given.isDir() || given.dir().exists()))
        return asked;
    for (const QString& folder :
         {lastFolderStore(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void Prompt::rememberFolder(const QString& folder)
{
    if (!folder.isEmpty())
        lastFolderStore() = QDir::cleanPath(folder);
}

std::optional<QString>
Prompt::openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    PromptRequest r = dialogRequest(PromptRequest::Kind::OpenFile, title, QMessageBox::Open | QMessageBox::Cancel);
    r.defaultText = folder;
    r.filter = filter;
    return ask(parent, std::move(r)).text;
}

std::optional<QString>
Prompt::saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    PromptRequest r = dialogRequest(PromptRequest::Kind::SaveFile, title, QMessageBox::Save | QMessageBox::Cancel);
    r.defaultText = folder;
    r.filter = filter;
    return ask(parent, std::move(r)).text;
}

std::optional<QString> Prompt::folder(QWidget* parent, const QString& title, const QString& folder)
{
    PromptRequest r = dialogRequest(PromptRequest::Kind::Folder, title, QMessageBox::Ok | QMessageBox::Cancel);
    r.defaultText = folder;
    return ask(parent, std::move(r)).text;
}

std::optional<QColor> Prompt::colour(QWidget* parent, const QColor& initial, const QString& title)
{
    PromptRequest r = dialogRequest(PromptRequest::Kind::Colour, title, QMessageBox::Ok | QMessageBox::Cancel);
    r.colour = initial;
    return ask(parent, std::move(r)).colour;
}

ScriptedPrompt::ScriptedPrompt(FailureHandler onUnexpected)
    : m_onUnexpected(std::move(onUnexpected))
    , m_previous(Prompt::s_installed)
{
    Prompt::s_installed = this;
}

ScriptedPrompt::~ScriptedPrompt()
{
    if (Prompt::s_installed == this)
        Prompt::s_installed = m_previous;
}

ScriptedPrompt& ScriptedPrompt::queue(PromptAnswer answer)
{
    m_answers.push_back(std::move(answer));
    return *this;
}

QStringList ScriptedPrompt::texts() const
{
    QStringList list;
    for (const PromptRequest& r : m_prompts)
        list << r.text;
    return list;
}

PromptAnswer ScriptedPrompt::answer(QWidget*, const PromptRequest& request)
{
    m_prompts.push_back(request);
    if (m_next >= m_answers.size()) {
        ++m_unexpected;
        const QString what = QStringLiteral("Unexpected %1 \"%2\" (title \"%3\")")
                                 .arg(kindName(request.kind), request.text, request.title);
        if (m_onUnexpected)
            m_onUnexpected(what);
        else
            qWarning("%s", qPrintable(what));
        return PromptAnswer::cancelled();
    }
    return m_answers[m_next++];
}
