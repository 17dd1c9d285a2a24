#include "common/core/Misc.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase
{
    const char* text;
    bool valid;
};

constexpr AddressCase addressCases[] = {
    {"a@b.co", true},
    {"john.smith@example.com", true},
    {"first-last_x%y&z/w@mail.example.org", true},
    {"John Smith <john@example.com>", true},
    {"Jo <a@b.c>", true}, // the whole text has six characters, the address fewer
    {"a@b.c", false}, // five characters
    {"john@example.com.", false},
    {"@example.com", false},
    {"john@@example.com", false},
    {"jo@hn@example.com", false},
    {"john smith@example.com", false},
    {"john.@example.com", false},
    {"john@.example.com", false},
    {"john..smith@example.com", false},
    {"john@example", false}, // no dot
    {"john@123.45.67", false}, // no letter after the @
    {"johnexample.com", false},
    {"john@example.com@", false},
    {"John <john@example.com", false},
    {"John >john@example.com<", false},
    {"john+tag@example.com", true},
    {"a%b@example.com", true},
    {"+@example.com", true},
    {"john;x@example.com", false},
    {"john\"x@example.com", false},
    {"j\xc3\xa9r\xc3\xb4me@example.com", true}, // accented letters are not in the bad set
    {"john\tx@example.com", true},
};

} // namespace

TEST(AddressCheck, followsTheRules)
{
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsEmailAddressValid(QString::fromUtf8(c.text)), c.valid);
    }
}
