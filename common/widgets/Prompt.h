#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

// What a window asks the user: a message box, an input box, a file or folder dialog or a colour
// dialog. Every window asks through Prompt, so a test can answer instead of a person.
struct PromptRequest
{
    enum class Kind
    {
        Message,
        Input,
        OpenFile,
        SaveFile,
        Folder,
        Colour,
    };

    Kind kind = Kind::Message;
    QString title; // as shown: the program's title when the caller gave none
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text; // message or input prompt
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // The button Return presses; NoButton leaves the choice to the box (its first accepting one).
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString defaultText; // input box default, start folder of a file dialog
    QString filter; // file dialogs
    QColor colour; // colour dialog's start colour
};

struct PromptAnswer
{
    QMessageBox::StandardButton button = QMessageBox::Cancel; // message boxes
    std::optional<QString> text; // input and file dialogs: nullopt = cancelled
    std::optional<QColor> colour; // colour dialog: nullopt = cancelled

    static PromptAnswer pressed(QMessageBox::StandardButton b) { return {b, std::nullopt, std::nullopt}; }
    static PromptAnswer typed(const QString& t) { return {QMessageBox::Ok, t, std::nullopt}; }
    static PromptAnswer chosen(const QColor& c) { return {QMessageBox::Ok, std::nullopt, c}; }
    static PromptAnswer cancelled() { return {QMessageBox::Cancel, std::nullopt, std::nullopt}; }
};

// Answers prompts; production shows the Qt dialogs, tests install a ScriptedPrompt.
class PromptAnswerer
{
public:
    virtual ~PromptAnswerer() = default;
    virtual PromptAnswer answer(QWidget* parent, const PromptRequest& request) = 0;
};

class Prompt
{
public:
    // The title of a box that has none of its own ("Postvane" in postvane).
    static void setProgramTitle(const QString& title);
    static QString programTitle();

    // A message box. An empty title shows the program's title. Shown, it lies within the screen's
    // free area: a text too long for it shows its start, and the whole text in a scrolling detail.
    static QMessageBox::StandardButton message(QWidget* parent,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::Icon icon = QMessageBox::NoIcon,
                                               const QString& title = {},
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // Yes/No (or the given buttons) without icon; a question whose Yes destroys data gives No as
    // the default button.
    static QMessageBox::StandardButton question(QWidget* parent,
                                                const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                       QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // An input box; nullopt when cancelled (an empty answer is empty text).
    static std::optional<QString>
    input(QWidget* parent, const QString& text, const QString& title = {}, const QString& defaultText = {});
    // File and folder dialogs; nullopt when cancelled.
    static std::optional<QString>
    openFileName(QWidget* parent, const QString& title, const QString& folder = {}, const QString& filter = {});
    static std::optional<QString>
    saveFileName(QWidget* parent, const QString& title, const QString& folder = {}, const QString& filter = {});
    static std::optional<QString> folder(QWidget* parent, const QString& title, const QString& folder = {});
    static std::optional<QColor> colour(QWidget* parent, const QColor& initial, const QString& title = {});
    // Where a file or folder dialog opens: the folder asked for when it exists, else the last
    // folder chosen in this run, else the user's Documents folder, else the home folder.
    static QString startFolder(const QString& asked = {});
    // The folder the next dialog without an existing folder of its own opens in.
    static void rememberFolder(const QString& folder);

    // The answerer in charge now (the Qt dialogs unless a test installed its own).
    static PromptAnswerer& answerer();

private:
    friend class ScriptedPrompt;
    static PromptAnswer ask(QWidget* parent, PromptRequest request);
    static PromptAnswerer* s_installed;
};

// A test's answerer for its own scope: installed by the constructor, the previous one restored
// by the destructor. Each prompt pops the next queued answer and is recorded; a prompt with
// nothing queued is reported through the failure handler and answered with Cancel, so no test
// ever waits on a modal dialog.
class ScriptedPrompt : public PromptAnswerer
{
public:
    using FailureHandler = std::function<void(const QString& what)>;

    explicit ScriptedPrompt(FailureHandler onUnexpected = {});
    ~ScriptedPrompt() override;
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    ScriptedPrompt& queue(PromptAnswer answer);
    ScriptedPrompt& queue(QMessageBox::StandardButton button) { return queue(PromptAnswer::pressed(button)); }
    ScriptedPrompt& queueText(const QString& text) { return queue(PromptAnswer::typed(text)); }

    const std::vector<PromptRequest>& prompts() const { return m_prompts; }
    // Texts of all prompts so far, in order.
    QStringList texts() const;
    int pending() const { return int(m_answers.size() - m_next); }
    int unexpected() const { return m_unexpected; }

    PromptAnswer answer(QWidget* parent, const PromptRequest& request) override;

private:
    FailureHandler m_onUnexpected;
    PromptAnswerer* m_previous;
    std::vector<PromptAnswer> m_answers;
    size_t m_next = 0;
    std::vector<PromptRequest> m_prompts;
    int m_unexpected = 0;
};
