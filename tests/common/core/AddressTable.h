/*
 * Builds one shared list of address strings, each paired with the verdict the address check must
 * give. The list is made afresh on each call from fixed literals and from a few long strings of
 * repeated characters whose lengths land on or just past the length limits.
 */
#pragma once

#include <QList>
#include <QString>

// The addresses every program must judge alike: the list window's check, the sender's recipients
// (a valid one is sent, an invalid one marked bounced) and the reader's bounces.
struct AddressCase
{
    QString text;
    // The verdict the address check is expected to return for text.
    bool valid;
};

inline QList<AddressCase> addressTable()
{
    // Exactly 64 characters, the longest local part the table accepts; one more 'l' gives the
    // refused 65-character case.
    const QString local64(64, u'l');
    // 63 + 1 + 63 + 1 + 61 = 189 characters in three labels of at most 63, so local64, the '@' and
    // this domain make 64 + 1 + 189 = 254 in all; one added 'd' reaches the refused 255.
    const QString domain189 = QString(63, u'b') + u'.' + QString(63, u'c') + u'.' + QString(61, u'd');
    // 279 characters, equal in their first 274.
    const QString long279 = QString(60, u'x') + u'@' + QString(63, u'e') + u'.' + QString(63, u'f') + u'.' +
                            QString(63, u'g') + u'.' + QString(21, u'h');
    // The two 'é' cases expect the local part to be measured in UTF-8 bytes: 32 of them are 64
    // bytes and pass, 33 are 66 and fail. long279 plus "1.com" or "2.com" gives two refused
    // 279-character addresses that first differ at character 275.
    return {
        {"ann@example.org", true},
        {"o'brien@example.com", true},
        {"first=last@example.com", true},
        {"x&y@example.com", true},
        {"a/b@example.com", true},
        {"{x}@example.com", true},
        {"!#$%&'*+-/=?^_`{|}~@example.org", true},
        {"john.smith@mail.example.co.uk", true},
        {"cy+news@example.org", true},
        {"a@b.co", true},
        {"a@b.c", true},
        {"Ann.Lee@123.example.com", true},
        {"x@xn--bcher-kva.example", true},
        {"j\u00e9r\u00f4me@example.com", true},
        {QString(32, u'\u00e9') + "@example.org", true}, // 64 bytes in UTF-8
        {QString(33, u'\u00e9') + "@example.org", false},
        {"user@[192.0.2.1]", true},
        {"user@[IPv6:2001:db8::1]", true},
        {"user@[IPv6:2001:db8:0:0:0:0:2:1]", true},
        {"user@[IPv6:::ffff:192.0.2.1]", true},
        {local64 + "@example.org", true},
        {local64 + u'@' + domain189, true}, // 254 in all
        {local64 + u'l' + "@example.org", false}, // 65 before the "@"
        {local64 + u'@' + domain189 + u'd', false}, // 255 in all
        {long279 + "1.com", false},
        {long279 + "2.com", false},
        {"john smith@example.com", false},
        {"ann@exa mple.org", false},
        {"ann\t@example.org", false},
        {"ann\x01x@example.org", false},
        {"ann\x7f@example.org", false},
        {"ann\u00a0x@example.org", false}, // a no-break space
        {"@example.org", false},
        {"ann@", false},
        {"ann.example.org", false},
        {"ann@@example.org", false},
        {"jo@hn@example.com", false},
        {"john..smith@example.com", false},
        {".john@example.com", false},
        {"john.@example.com", false},
        {"john@example..com", false},
        {"john@.example.com", false},
        {"john@-example.com", false},
        {"john@example-.com", false},
        {"john@example", false},
        {"john@123.45.67", false},
        {"john@exam_ple.com", false},
        {"john;x@example.com", false},
        {"john\"x@example.com", false},
        {"john(x)@example.com", false},
        {"user@[192.0.2.256]", false},
        {"user@[2001:db8::1]", false},
        {"user@[IPv6:2001:db8:0:0:0:0:0:0:1]", false},
        {"user@[IPv6:1::2::3]", false},
        {"user@192.0.2.1]", false},
    };
}
