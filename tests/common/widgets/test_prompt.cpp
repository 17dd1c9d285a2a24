/*
 * Tests of Prompt: answers queued on a TestPrompt come back in order while each request is
 * recorded, a ScriptedPrompt with nothing queued answers Cancel or nothing and reports each such
 * prompt, and nested answerers hand back to the outer one when they end. The last test lets Qt
 * really show a question box for texts of several shapes. It checks that the box and its visible
 * buttons lie within the screen's free area, before and after its details are opened.
 */
#include "TestPrompt.h"
#include "support/ScreenRun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

TEST(Prompt, scriptedAnswersAreRecordedInOrder)
{
    // Set before the boxes are shown, so the untitled message at index 2 records this title.
    Prompt::setProgramTitle(QStringLiteral("Postvane"));
    TestPrompt prompt;
    // queue returns the prompt itself, so answers chain; they are taken in order: No for the
    // question, "Spring" for the input, Ok for the message.
    prompt.queue(QMessageBox::No).queueText(QStringLiteral("Spring")).queue(QMessageBox::Ok);

    EXPECT_EQ(Prompt::question(nullptr, QStringLiteral("Warning"), QStringLiteral("Go on?")), QMessageBox::No);
    EXPECT_EQ(Prompt::input(nullptr, QStringLiteral("Enter the new list name"), QStringLiteral("List Name")),
              std::optional<QString>(QStringLiteral("Spring")));
    Prompt::message(nullptr, QStringLiteral("Untitled"));

    ASSERT_EQ(prompt.prompts().size(), 3u);
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Warning"));
    // The question names no buttons, so Yes and No are what it records.
    EXPECT_EQ(prompt.prompts()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(prompt.prompts()[1].kind, PromptRequest::Kind::Input);
    // A box without a title of its own shows the program's title.
    EXPECT_EQ(prompt.prompts()[2].title, QStringLiteral("Postvane"));
}

TEST(Prompt, unqueuedPromptAnswersCancelAndReportsIt)
{
    QStringList failures;
    // The callback gets a description of each unanswered prompt; the first carries the question's
    // text.
    ScriptedPrompt prompt([&](const QString& what) { failures << what; });
    EXPECT_EQ(Prompt::question(nullptr, QStringLiteral("Warning"), QStringLiteral("Close?")), QMessageBox::Cancel);
    EXPECT_FALSE(Prompt::input(nullptr, QStringLiteral("Name")).has_value());
    EXPECT_FALSE(Prompt::colour(nullptr, Qt::red).has_value());
    // Question, input and colour each count once as unexpected.
    EXPECT_EQ(prompt.unexpected(), 3);
    ASSERT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Close?")));
}

TEST(Prompt, guardRestoresThePreviousAnswerer)
{
    TestPrompt outer;
    outer.queue(QMessageBox::Yes);
    {
        // While inner lives it is the answerer; at the end of this block outer is the answerer
        // again.
        TestPrompt inner;
        inner.queue(QMessageBox::No);
        EXPECT_EQ(Prompt::question(nullptr, {}, QStringLiteral("inner")), QMessageBox::No);
        EXPECT_EQ(&Prompt::answerer(), &inner);
    }
    EXPECT_EQ(&Prompt::answerer(), &outer);
    EXPECT_EQ(Prompt::question(nullptr, {}, QStringLiteral("outer")), QMessageBox::Yes);
    // outer records only the prompt it answered, not the one inner took.
    EXPECT_EQ(outer.texts(), QStringList{QStringLiteral("outer")});
}

namespace {

// Builds a heading line, then lines numbered 1 to lines, then one word of wordLength 'w's if
// positive, then paragraphWords quoted names joined by spaces, all joined by newlines; boxText(3,
// 0, 0) gives four lines.
QString boxText(int lines, int wordLength, int paragraphWords)
{
    QStringList out{QStringLiteral("Are you sure you want to delete this list?")};
    for (int i = 1; i <= lines; ++i)
        out << QStringLiteral("Spring sale reminder number %1 for the northern region").arg(i);
    if (wordLength > 0)
        out << QString(wordLength, QLatin1Char('w'));
    QStringList words;
    for (int i = 1; i <= paragraphWords; ++i)
        words << QStringLiteral("\"Campaign %1\",").arg(i);
    if (!words.isEmpty())
        out << words.join(QLatin1Char(' '));
    return out.join(QLatin1Char('\n'));
}

} // namespace

// A message box shown by Qt lies within its screen's free area with every button on it, whatever
// its text: many lines, a word without a break, a paragraph of names; its details opened too. A
// text that fits is shown whole and as written. On screens of three sizes.
TEST(Prompt, aMessageBoxLiesWithinTheScreenWhateverItsText)
{
    // Off the chosen screen, the test is run again on three screen sizes and only those runs check
    // the box.
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600), QSize(640, 480), QSize(1280, 1024)});
        return;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto rectText = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    const auto lookAt = [&](QMessageBox* box) {
        EXPECT_TRUE(area.contains(box->frameGeometry())) << rectText(box->frameGeometry());
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            // Mapped to global coordinates so it compares with the screen's area.
            const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(area.contains(at)) << button->text().toStdString() << " at " << rectText(at);
        }
    };
    // Lines of names, the length of a word without a break, names in one paragraph.
    const struct
    {
        int lines, word, paragraph;
    } cases[] = {{3, 0, 0}, {3, 60, 0}, {40, 0, 0}, {400, 0, 0}, {3, 3000, 0}, {0, 0, 400}, {400, 3000, 400}};
    for (const auto& c : cases) {
        const QString text = boxText(c.lines, c.word, c.paragraph);
        SCOPED_TRACE(
            QStringLiteral("%1 lines, a word of %2, %3 names").arg(c.lines).arg(c.word).arg(c.paragraph).toStdString());
        // Prompt::question blocks in the box's own loop, so a timer looks every 10 ms for the
        // active modal box; it stops first so the checks run once.
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            seen = true;
            lookAt(box);
            if (c.lines <= 3 && c.word <= 60 && c.paragraph == 0) {
                // Zero-width spaces are removed before comparing, so break points put into a long
                // word do not count as a change.
                EXPECT_EQ(QString(box->text()).remove(QChar(0x200B)), text)
                    << "a short text is shown whole (a long word with room to break)";
            }
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole) {
                    // The action-role button opens the details, and the box is looked at again
                    // once it is back on the area.
                    button->click();
                    // The box grows, then moves back onto the area: the move's word comes later.
                    (void)QTest::qWaitFor([&] { return area.contains(box->frameGeometry()); }, 5000);
                    SCOPED_TRACE("details open");
                    lookAt(box);
                }
            }
            // Closing the box lets question return, so the next case can start.
            box->reject();
        });
        poll.start(10);
        Prompt::question(nullptr, QStringLiteral("Delete List"), text);
        // Fails if the box never showed while question ran.
        EXPECT_TRUE(seen);
    }
}
