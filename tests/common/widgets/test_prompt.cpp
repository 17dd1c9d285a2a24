#include "TestPrompt.h"

#include <gtest/gtest.h>

TEST(Prompt, scriptedAnswersAreRecordedInOrder)
{
    Prompt::setProgramTitle(QStringLiteral("Postvane"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::No).queueText(QStringLiteral("Spring")).queue(QMessageBox::Ok);

    EXPECT_EQ(Prompt::question(nullptr, QStringLiteral("Warning"), QStringLiteral("Go on?")), QMessageBox::No);
    EXPECT_EQ(Prompt::input(nullptr, QStringLiteral("Enter the new list name"), QStringLiteral("List Name")),
              std::optional<QString>(QStringLiteral("Spring")));
    Prompt::message(nullptr, QStringLiteral("Untitled"));

    ASSERT_EQ(prompt.prompts().size(), 3u);
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(prompt.prompts()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(prompt.prompts()[1].kind, PromptRequest::Kind::Input);
    // A box without a title of its own shows the program's title.
    EXPECT_EQ(prompt.prompts()[2].title, QStringLiteral("Postvane"));
}

TEST(Prompt, unqueuedPromptAnswersCancelAndReportsIt)
{
    QStringList failures;
    ScriptedPrompt prompt([&](const QString& what) { failures << what; });
    EXPECT_EQ(Prompt::question(nullptr, QStringLiteral("Warning"), QStringLiteral("Close?")), QMessageBox::Cancel);
    EXPECT_FALSE(Prompt::input(nullptr, QStringLiteral("Name")).has_value());
    EXPECT_FALSE(Prompt::colour(nullptr, Qt::red).has_value());
    EXPECT_EQ(prompt.unexpected(), 3);
    ASSERT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Close?")));
}

TEST(Prompt, guardRestoresThePreviousAnswerer)
{
    TestPrompt outer;
    outer.queue(QMessageBox::Yes);
    {
        TestPrompt inner;
        inner.queue(QMessageBox::No);
        EXPECT_EQ(Prompt::question(nullptr, {}, QStringLiteral("inner")), QMessageBox::No);
        EXPECT_EQ(&Prompt::answerer(), &inner);
    }
    EXPECT_EQ(&Prompt::answerer(), &outer);
    EXPECT_EQ(Prompt::question(nullptr, {}, QStringLiteral("outer")), QMessageBox::Yes);
    EXPECT_EQ(outer.texts(), QStringList{QStringLiteral("outer")});
}
