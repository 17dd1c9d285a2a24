// bounce_rule_tables FILE: builds the rule index's phrase tables and writes them to FILE as C++ arrays, which
// the component is built with, so that a process does not build them on its first classification.
#include "bounce/RuleIndex.h"

#include <cstdio>
#include <span>

namespace {

template <typename T> void writeArray(std::FILE* out, const char* name, std::span<const T> values)
{
    // A zero-length array is not C++: an empty table gets one unused entry.
    std::fprintf(out, "alignas(64) constexpr %s %s[] = {", sizeof(T) == 1 ? "std::uint8_t" : "std::uint32_t", name);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n    " : "", static_cast<unsigned>(values[i]));
    std::fprintf(out, "%s};\n", values.empty() ? "0" : "\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bounce_rule_tables FILE\n");
        return 2;
    }
    const bounce::RuleIndex rules(nullptr);
    const bounce::text::PhraseIndex::Tables& tables = rules.tables();
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by bounce_rule_tables when the component is built.\n");
    std::fprintf(out, "#include \"bounce/RuleIndex.h\"\n\nnamespace bounce {\nnamespace {\n");
    writeArray(out, "byteColumns", tables.byteColumns);
    writeArray(out, "next", tables.next);
    writeArray(out, "depth", tables.depth);
    writeArray(out, "endsFrom", tables.endsFrom);
    writeArray(out, "ends", tables.ends);
    writeArray(out, "empty", tables.empty);
    std::fprintf(out,
                 "} // namespace\n\n"
                 "extern const text::PhraseIndex::Tables prebuiltRuleTables{\n"
                 "    .byteColumns = byteColumns,\n"
                 "    .columns = %zu,\n"
                 "    .next = next,\n"
                 "    .depth = depth,\n"
                 "    .firstEndingRow = %u,\n"
                 "    .endsFrom = endsFrom,\n"
                 "    .ends = ends,\n"
                 "    .empty = std::span(empty, %zu),\n"
                 "};\n"
                 "extern const std::size_t prebuiltRuleNeedleCount = %zu;\n\n"
                 "} // namespace bounce\n",
                 tables.columns,
                 static_cast<unsigned>(tables.firstEndingRow),
                 tables.empty.size(),
                 rules.needleCount());
    return std::fclose(out) == 0 ? 0 : 1;
}
