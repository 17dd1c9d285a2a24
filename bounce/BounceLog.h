// The structured log of one call of the component: nested contexts, info lines, error lines and named
// values, rendered on demand as text, XML or HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bounce {

struct MarkupForm;

class BounceLog
{
public:
    enum class Kind
    {
        Enter,
        Leave,
        Info,
        Error,
        Value,
        Integer,
    };
    struct Entry
    {
        Kind kind;
        std::string name;
        std::string text;
    };

    void clear() noexcept { m_entries.clear(); }
    void enter(std::string_view context);
    void leave();
    void info(std::string_view line);
    void error(std::string_view line);
    void value(std::string_view name, std::string_view text);
    void integer(std::string_view name, std::int64_t number);

    const std::vector<Entry>& entries() const noexcept { return m_entries; }
    // Whether an info line equal to `line` was written.
    bool hasInfo(std::string_view line) const noexcept;

    std::string text() const;
    std::string xml() const;
    std::string html() const;

private:
    void add(Kind kind, std::string name, std::string text);
    std::string markup(const MarkupForm& form) const;

    std::vector<Entry> m_entries;
};

// Opens a context for the life of the object.
class LogContext
{
public:
    LogContext(BounceLog& log, std::string_view name)
        : m_log(log)
    {
        m_log.enter(name);
    }
    ~LogContext()
    {
        try {
            m_log.leave();
        } catch (...) {
            // Out of memory while closing a log context: the log stays unbalanced, nothing else breaks.
        }
    }
    LogContext(const LogContext&) = delete;
    LogContext& operator=(const LogContext&) = delete;

private:
    BounceLog& m_log;
};

} // namespace bounce
