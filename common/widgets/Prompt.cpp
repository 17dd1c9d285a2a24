/*
 * Sends every user prompt through a single answerer. Prompt's static helpers build a
 * PromptRequest; ask() fills in the program title, hands the request to the answerer in charge and
 * remembers the folder of any chosen file or folder. The default answerer shows Qt dialogs kept
 * within the screen, and a message box too tall for the screen is shortened while its full text
 * moves into the details. A ScriptedPrompt installs itself in place of the default for its
 * lifetime, records each request and replays queued answers. The program title and the last folder
 * live in function-local statics shared by all prompts in the process.
 */
#include "common/widgets/Prompt.h"

#include "common/widgets/ScreenFit.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>

namespace {

QString& programTitleStore()
{
    // Empty until setProgramTitle is called; programTitle() then falls back to the application
    // name.
    static QString title;
    return title;
}

QString& lastFolderStore()
{
    // The cleaned path of the folder last chosen this run; empty until a dialog returns one.
    static QString folder;
    return folder;
}

// A run of characters without a space longer than this may break anywhere (a path, an address).
constexpr int longestUnbrokenRun = 30;

// The text with a break opportunity (a zero-width space) inside each over-long run of characters,
// so the box wraps it at its usual width rather than growing as wide as the screen.
QString breakable(const QString& text)
{
    // Matches runs of 31 or more characters that are not whitespace.
    static const QRegularExpression longRun(QStringLiteral("\\S{%1,}").arg(longestUnbrokenRun + 1));
    QString out;
    qsizetype from = 0;
    for (auto found = longRun.globalMatch(text); found.hasNext();) {
        const QRegularExpressionMatch run = found.next();
        out += text.mid(from, run.capturedStart() - from);
        const QString word = run.captured();
        // A 70-character run becomes pieces of 30, 30 and 10 characters with a zero-width space
        // between each pair; runs of 30 or fewer characters never match.
        for (qsizetype at = 0; at < word.size(); at += longestUnbrokenRun) {
            if (at > 0)
                out += QChar(0x200B);
            out += word.mid(at, longestUnbrokenRun);
        }
        from = run.capturedEnd();
    }
    // Appends the text that follows the last run.
    return out + text.mid(from);
}

// A message box within its screen's free area, frame included, its buttons in reach. A text too
// tall for the area shows as much of its start as fits, and the whole text in the details below,
// where it scrolls; the details, opened, fit as well.
class MessageBox final : public QMessageBox
{
public:
    MessageBox(const PromptRequest& r, QWidget* parent)
        : QMessageBox(r.icon, r.title, QString(), r.buttons, parent)
        , m_text(breakable(r.text))
        , m_written(r.text)
    {
        // The user's names and data are shown as written, never read as markup.
        setTextFormat(Qt::PlainText);
        // m_text holds the breakable form that is shown, while m_written keeps the text as given
        // for the details.
        setText(m_text);
        // NoButton leaves the choice of default to QMessageBox.
        if (r.defaultButton != QMessageBox::NoButton)
            setDefaultButton(r.defaultButton);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // Qt sizes the box for its text as it shows; a box past the area is cut down and sized again.
        QMessageBox::showEvent(event);
        // Spontaneous show events come from the window system; only the box's own show is fitted.
        if (event->spontaneous())
            return;
        // Up to three rounds, each shortening the text and letting QMessageBox size the box again;
        // whatever still overflows is left to fitOnScreen.
        for (int tries = 0; tries < 3 && !fits(); ++tries) {
            shorten();
            QMessageBox::showEvent(event);
        }
        // Lets resizeEvent refit only after this first fitting.
        m_sized = true;
        fitOnScreen(this);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QMessageBox::resizeEvent(event);
        // The details opened grow the box downwards: it is brought back onto the area.
        if (m_sized && isVisible())
            fitOnScreen(this);
    }

private:
    QSize room() const
    {
        const QScreen* shownOn = screen();
        // The available area of the box's screen shrunk by frameOf(this); an empty size when the
        // box has no screen.
        return shownOn ? shownOn->availableGeometry().size().shrunkBy(frameOf(this)) : QSize();
    }

    // The room the details take when opened (none while there are none).
    int detailsHeight() const
    {
        const auto* details = findChild<QTextEdit*>();
        if (!details || !details->parentWidget())
            return 0;
        // The spacing is at least 6 pixels, even when the style reports less.
        const int spacing = std::max(style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this), 6);
        // The height of the details' container plus one spacing above and one below.
        return details->parentWidget()->sizeHint().height() + 2 * spacing;
    }

    bool fits() const
    {
        const QSize space = room();
        // With no known room the box counts as fitting, so nothing is shortened when there is no
        // screen.
        return space.isEmpty() || (width() <= space.width() && height() + detailsHeight() <= space.height());
    }

    // The longest start of the text, cut after a word, whose box leaves room for the details.
    void shorten()
    {
        // The full text moves into the details first, so the details' height counts against the
        // budget.
        if (detailedText().isEmpty())
            setDetailedText(m_written);
        const int budget = room().height() - detailsHeight();
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const auto heightWith = [&](const QString& text) {
            setText(text);
            if (label)
                label->setWordWrap(true); // as the box wraps it when it sizes itself
            // The height for the current width when the layout supports that, else the layout's
            // minimum height.
            return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                 : layout()->totalMinimumSize().height();
        };
        const auto start = [&](qsizetype length) {
            QString part = m_text.left(length);
            const qsizetype space = part.lastIndexOf(QRegularExpression(QStringLiteral("\\s")));
            // Cuts back to the last whitespace, unless the piece is the whole text or no
            // whitespace lies past index 0.
            if (space > 0 && length < m_text.size())
                part.truncate(space);
            // The start is trimmed and a closing character appended.
            return part.trimmed() + QChar(0x2026);
        };
        qsizetype shortest = 0;
        qsizetype longest = m_text.size();
        // Binary search for the longest length whose shortened text fits the budget: for 1000
        // characters the first middle is 500; if it fits, shortest becomes 500, else longest
        // becomes 499.
        while (shortest < longest) {
            // Rounding up makes shortest = middle always move forward, so the loop ends.
            const qsizetype middle = (shortest + longest + 1) / 2;
            if (heightWith(start(middle)) <= budget)
                shortest = middle;
            else
                longest = middle - 1;
        }
        // If no start fits, length 0 leaves only the closing character.
        setText(start(shortest));
    }

    QString m_text; // as shown: over-long words may break
    QString m_written;
    bool m_sized = false;
};

// The answerer of production: the Qt dialogs, each kept within its screen's free area.
class DialogAnswerer final : public PromptAnswerer
{
public:
    PromptAnswer answer(QWidget* parent, const PromptRequest& r) override
    {
        switch (r.kind) {
        case PromptRequest::Kind::Message: {
            MessageBox box(r, parent);
            // exec() returns the standard button that was pressed.
            return PromptAnswer::pressed(QMessageBox::StandardButton(box.exec()));
        }
        case PromptRequest::Kind::Input: {
            ScreenFitted<QInputDialog> dialog(parent);
            dialog.setWindowTitle(r.title);
            dialog.setLabelText(r.text);
            dialog.setTextValue(r.defaultText);
            return dialog.exec() == QDialog::Accepted ? PromptAnswer::typed(dialog.textValue())
                                                      : PromptAnswer::cancelled();
        }
        case PromptRequest::Kind::OpenFile:
        case PromptRequest::Kind::SaveFile:
        case PromptRequest::Kind::Folder: {
            // startFolder replaces defaultText with a fallback when it names no existing place.
            ScreenFitted<QFileDialog> dialog(parent, r.title, Prompt::startFolder(r.defaultText), r.filter);
            if (r.kind == PromptRequest::Kind::OpenFile) {
                dialog.setFileMode(QFileDialog::ExistingFile);
            } else if (r.kind == PromptRequest::Kind::SaveFile) {
                dialog.setAcceptMode(QFileDialog::AcceptSave);
            } else {
                dialog.setFileMode(QFileDialog::Directory);
                dialog.setOption(QFileDialog::ShowDirsOnly);
            }
            // A dialog accepted with no selection counts as cancelled.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().value(0).isEmpty())
                return PromptAnswer::cancelled();
            return PromptAnswer::typed(dialog.selectedFiles().value(0));
        }
        case PromptRequest::Kind::Colour: {
            ScreenFitted<QColorDialog> dialog(r.colour, parent);
            dialog.setWindowTitle(r.title);
            if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid())
                return PromptAnswer::cancelled();
            return PromptAnswer::chosen(dialog.selectedColor());
        }
        }
        // Reached only for a kind value outside the enum.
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
    // Names used in the reports of unexpected prompts.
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

// Null means the Qt dialogs answer.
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
    // A ScriptedPrompt, while installed, takes precedence over the dialogs.
    return s_installed ? *s_installed : dialogAnswerer();
}

PromptAnswer Prompt::ask(QWidget* parent, PromptRequest request)
{
    // The request is taken by value, so the title is filled in without touching the caller's copy.
    if (request.title.isEmpty())
        request.title = programTitle();
    PromptAnswer answer = answerer().answer(parent, request);
    // Only a non-empty text answer updates the remembered folder: a folder is kept as chosen, and
    // a file contributes its absolute folder path; message and colour answers never do.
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
                                            const QString& title,
                                            QMessageBox::StandardButton defaultButton)
{
    PromptRequest r;
    r.text = text;
    r.buttons = buttons;
    r.icon = icon;
    r.title = title;
    r.defaultButton = defaultButton;
    // Only the button is used; a cancelled answer gives Cancel.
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

QMessageBox::StandardButton Prompt::question(QWidget* parent,
                                             const QString& title,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // A question shows no icon.
    return message(parent, text, buttons, QMessageBox::NoIcon, title, defaultButton);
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
    // Text is nullopt when cancelled and an empty string when accepted empty.
    return ask(parent, std::move(r)).text;
}

QString Prompt::startFolder(const QString& asked)
{
    // A file name in an existing folder stays as asked: the dialog opens there with the name.
    const QFileInfo given(asked);
    // An absolute path is kept when it is a folder or its parent folder exists: /tmp/new.csv in an
    // existing /tmp stays as it is, while a bare "new.csv" falls through.
    if (!asked.isEmpty() && given.isAbsolute() && (given.isDir() || given.dir().exists()))
        return asked;
    // Each candidate is used only if it exists as a folder now.
    for (const QString& folder :
         {lastFolderStore(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    // When none exists, the home path is returned anyway.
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
    // The previous answerer is saved in m_previous for the destructor to restore.
    Prompt::s_installed = this;
}

ScriptedPrompt::~ScriptedPrompt()
{
    // If another answerer was installed after this one, it is left in place.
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
    // Every request is recorded before it is answered, whether expected or not.
    m_prompts.push_back(request);
    // With no queued answer left, the request is counted and reported, to the handler if one was
    // given, else as a Qt warning.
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
    // Answers are copied out in queue order and the queue itself is kept, so pending() counts from
    // m_next.
    return m_answers[m_next++];
}
