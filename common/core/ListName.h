#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The one rule for a list name wherever a list is named (New, Copy, Rename, imports): none of
// the characters \ / : ? * " | < > ], no control characters, at most 64 characters, and never a
// name that the list-of-lists rule hides (the internal tables, SQLite's own), in any letter case.
struct ListNameProblem
{
    // Which part of the rule the name breaks, for callers that word the message their own way.
    enum class Kind
    {
        Characters,
        ControlCharacters,
        TooLong,
        Reserved
    };

    QString title;
    QString text;
    Kind kind = Kind::Characters;
};

inline constexpr int maxListNameLength = 64;
// The characters the list-name boxes drop as they are typed; the rule also refuses "]".
inline constexpr QStringView listNameKeysDropped = u"\\/:?*\"|<>";

// True for a character no list name may hold (the callers' boxes drop them as they are typed).
bool IsRefusedListNameChar(QChar c);

// nullopt when the name may be used; else the message box to show. An empty name is the
// caller's business (it means "cancelled" in the input boxes).
std::optional<ListNameProblem> CheckListName(const QString& name);
