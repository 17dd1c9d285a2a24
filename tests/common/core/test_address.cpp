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

// A display name before an address in angle brackets is not examined; the brackets must close the
// text. What passes is the address inside, the one string that is then sent and recorded.
TEST(AddressCheck, judgesTheAddressInsideAngleBrackets)
{
    struct Case
    {
        const char* text;
        const char* address; // nullptr: refused
    };
    constexpr Case cases[] = {
        {"John Smith <john@example.com>", "john@example.com"},
        {"\"Smith, John\" <john@example.com>", "john@example.com"},
        {"<a@b.co>", "a@b.co"},
        {"a@b.co", "a@b.co"},
        {"John <john smith@example.com>", nullptr},
        {"John <john@example.com", nullptr},
        {"John >john@example.com<", nullptr},
        {"john@example.com>", nullptr},
        {"John <john@example.com> ", nullptr},
        {"<>", nullptr},
        {"<<a@example.com>>", nullptr},
        {"<<a@example.com>", nullptr},
        {"<a@example.com>>", nullptr},
        {"Ann <<a@example.com>>", nullptr},
        {"<Ann <a@example.com>>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(IsEmailAddressValid(text), c.address != nullptr);
        EXPECT_EQ(ValidEmailAddress(text), c.address ? std::optional(QString::fromUtf8(c.address)) : std::nullopt);
    }
}
