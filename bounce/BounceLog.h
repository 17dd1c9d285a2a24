// The structured log of one call of the component: nested contexts, info lines, error lines and named
// values, rendered on demand as text, XML or HTML.
#pragma once

#include <cstdint>
#include <memory>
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
    // Names and texts point into the log's own bytes; they hold until clear().
    struct Entry
    {
        Kind kind;
        std::string_view name;
        std::string_view text;
    };

    BounceLog() = default;
    BounceLog(BounceLog&&) noexcept = default;
    BounceLog& operator=(BounceLog&&) noexcept = default;
    BounceLog(const BounceLog&) = delete;
    BounceLog& operator=(const BounceLog&) = delete;

    // Forgets the entries but keeps the room they took, for the next call.
    void clear() noexcept;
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
    void add(Kind kind, std::string_view name, std::string_view text);
    // A copy of the bytes in the log's own storage.
    std::string_view keep(std::string_view bytes);
    std::string markup(const MarkupForm& form) const;

    std::vector<Entry> m_entries;
    // The bytes of the entries, in chunks that never move; the first is kept across clear().
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_chunkSize = 0; // of the last chunk
    std::size_t m_chunkUsed = 0;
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
