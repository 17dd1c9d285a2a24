/*
 * Reads the first recipient of a message and strips the wrapping characters from the two ends of
 * an address cut from a bounce text.
 */
#include "bounce/AddressExtraction.h"

namespace bounce {

std::string firstToAddress(const mime::Part& message)
{
    return mime::parseMailbox(message.header("To")).address;
}

void unwrapAddress(std::string& address, std::string_view wrappers, std::string_view endAlso)
{
    const std::size_t begin = address.find_first_not_of(wrappers);
    if (begin == std::string::npos) {
        address.clear();
        return;
    }
    const std::string endWrappers = std::string(wrappers) + std::string(endAlso);
    std::size_t end = address.find_last_not_of(endWrappers) + 1;
    const std::size_t at = address.find('@', begin);
    if (at != std::string::npos && at + 1 < end && address[at + 1] == '[' && end < address.size() &&
        address[end] == ']')
        ++end;
    address = address.substr(begin, end - begin);
}

} // namespace bounce
