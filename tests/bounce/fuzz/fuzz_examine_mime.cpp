// Feeds arbitrary bytes to ExamineMime and reads every result back.
#include "bounce/ClsBounce.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whatever the bytes, ExamineMime must report success and a bounce type from 0 to 14; anything
// else traps, so the fuzzer records it as a crash. Reading every result and log afterwards also
// exercises how they are built from arbitrary input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bounce::ClsBounce component;
    std::int32_t success = 0;
    component.ExamineMime(std::string_view(reinterpret_cast<const char*>(data), size), &success);
    std::int32_t type = 0;
    std::string text;
    component.BounceType(&type);
    component.BounceAddress(&text);
    component.BounceData(&text);
    component.LastErrorText(&text);
    component.LastErrorXml(&text);
    component.LastErrorHtml(&text);
    if (success != 1 || type < 0 || type > 14)
        __builtin_trap();
    return 0;
}
