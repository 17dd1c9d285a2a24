#include "common/core/AddressTable.h"
#include "common/core/Misc.h"

#include <gtest/gtest.h>

TEST(AddressCheck, followsTheRules)
{
    for (const AddressCase& c : addressTable()) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(IsEmailAddressValid(c.text), c.valid);
    }
}

// A display name before an address in angle brackets is not examined; the brackets must close the text.
TEST(AddressCheck, judgesTheAddressInsideAngleBrackets)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    constexpr Case cases[] = {
        {"John Smith <john@example.com>", true},
        {"\"Smith, John\" <john@example.com>", true},
        {"<a@b.co>", true},
        {"John <john smith@example.com>", false},
        {"John <john@example.com", false},
        {"John >john@example.com<", false},
        {"john@example.com>", false},
        {"John <john@example.com> ", false},
        {"<>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsEmailAddressValid(QString::fromUtf8(c.text)), c.valid);
    }
}
