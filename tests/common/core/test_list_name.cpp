/*
 * Tests CheckListName, which gives no problem for an acceptable list name, or a problem with a
 * title and a text. Names of up to 64 characters pass, while 65 fail under "List Name". Brackets,
 * quotes, pipes, backslashes, tabs and line breaks fail under "Invalid characters". Names of
 * internal tables fail in any letter case.
 */
#include "common/core/ListName.h"

#include <gtest/gtest.h>

TEST(ListName, oneRuleForEveryName)
{
    struct Case
    {
        QString name;
        const char* title; // nullptr: accepted
    };
    const Case cases[] = {
        {"Customers 2026", nullptr},
        {"O'Brien & Sons", nullptr},
        {QString(64, 'n'), nullptr},
        {QString(65, 'n'), "List Name"},
        {"a?b", "Invalid characters"},
        {"a\\b", "Invalid characters"},
        {"a\"b", "Invalid characters"},
        {"a|b", "Invalid characters"},
        {"a]b", "Invalid characters"},
        {"]", "Invalid characters"},
        {"x] ; DROP TABLE y; --", "Invalid characters"},
        {"tab\there", "Invalid characters"},
        {"line\nbreak", "Invalid characters"},
        {"Global Bounces", "List Name"},
        {"global bounces", "List Name"},
        {"TBLDEDUPE", "List Name"},
        {"TemplateList", "List Name"},
        {"sqlite_master", "List Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const std::optional<ListNameProblem> problem = CheckListName(c.name);
        if (!c.title) {
            EXPECT_FALSE(problem);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title, QString::fromLatin1(c.title));
    }
    // The message is compared word for word, so any change to its wording breaks this check.
    EXPECT_EQ(CheckListName("a:b")->text, "You cannot used these characters in a List Name: \\ / : ? * \" | < >");
}
