#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace db {
class Connection;
}

// The campaign's filter rows as the campaign editor lists them and the filter window edits them,
// and the named global filters that selection 47 uses.
namespace editor {

enum class SelectionGroup
{
    Text,
    Date,
    Number,
    Days,
    NamedFilter,
};

inline constexpr int namedFilterSelection = 47;
inline constexpr int isNullCriterion = 46;

struct SelectionItem
{
    int code;
    SelectionGroup group;
};

// The 29 selections in the order the filter window offers them.
std::span<const SelectionItem> FilterSelections();
// The group of a selection code; nullopt for a code that is none of them.
std::optional<SelectionGroup> GroupOf(int selection);
// The criterion codes the group offers, in order (none for days and named filters).
std::span<const int> CriteriaOf(SelectionGroup group);

// One line of the campaign editor's filter list.
struct FilterLine
{
    qint64 filterId = 0;
    QString text;
};
// The lines of the campaign's filter rows. A failure leaves the lines read so far and says why.
std::vector<FilterLine> FilterLines(db::Connection& master, qint64 campaignId, QString* error = nullptr);

// One tblFilters row as the filter window shows it. Every member has an initializer, so a brace
// list may give only the first few without a warning.
struct FilterRow
{
    std::optional<int> selection{};
    std::optional<int> criterion{};
    QString value1{};
    QString value2{};
    QString value3{};
    std::optional<qint64> globalFilterId{}; // selection 47: the chosen named filter
};
std::optional<FilterRow> LoadFilterRow(db::Connection& master, qint64 filterId, QString* error = nullptr);

// What Accept refuses, in the order it checks; the window shows `text` and moves the focus.
struct FilterRefusal
{
    enum class Focus
    {
        Selection,
        Criteria,
        Value1, // also emptied
        Value1Kept,
        GlobalFilters,
        Where,
    };
    QString text;
    bool errorIcon = true;
    Focus focus = Focus::Selection;
    QString title; // empty: the program's title
};

// Accept's checks. For a named filter, `whereText` is the SQL condition to be saved with it; it
// must compile as one read-only condition over a list table (checked on `lists`).
std::optional<FilterRefusal> CheckFilter(db::Connection& lists, const FilterRow& row, const QString& whereText);

// Writes the row (a new one for filterId -1) and, for a named filter, its SQL text, together.
// The values are cut to their columns; FilterCriteria and GlobalFilterID keep what they held when
// the row has none. Returns the row's FilterID, nullopt and why on failure (nothing written).
std::optional<qint64> SaveFilterRow(db::Connection& master,
                                    qint64 filterId,
                                    qint64 campaignId,
                                    const FilterRow& row,
                                    const QString& whereText,
                                    QString* error = nullptr);

[[nodiscard]] bool RemoveFilterRow(db::Connection& master, qint64 filterId, QString* error = nullptr);

// The text a value box reads as a number: the number it begins with, 0 when none.
double ReadValueNumber(const QString& text);

// ---- named global filters ----

struct NamedFilter
{
    qint64 id = 0;
    QString name;
};
std::vector<NamedFilter> NamedFilters(db::Connection& master, QString* error = nullptr);
// The SQL text of a named filter (Null as empty text); nullopt when there is no such filter.
std::optional<QString> NamedFilterText(db::Connection& master, qint64 id, QString* error = nullptr);

inline constexpr int maxNamedFilterName = 100;

struct NewNamedFilter
{
    enum class Outcome
    {
        Created,
        NameExists, // letter case ignored
        NameTooLong,
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    qint64 id = 0;
    QString error;
};
NewNamedFilter CreateNamedFilter(db::Connection& master, const QString& name);

// The names of the campaigns whose filter rows use the named filter, each once.
QStringList CampaignsUsingNamedFilter(db::Connection& master, qint64 id, QString* error = nullptr);
// Deletes a named filter that no filter row uses; false and why otherwise.
[[nodiscard]] bool DeleteNamedFilter(db::Connection& master, qint64 id, QString* error = nullptr);

} // namespace editor
