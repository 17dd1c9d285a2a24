/*
 * Exposes the classifier as a component with HResult-returning entry points. ExamineEml,
 * ExamineMime and ExamineMail get MIME text from a file, a string or an email object, parse it and
 * pass it to ExamineEmailObject, which runs a fresh BounceCheck and stores the type, address and
 * data that the property getters later copy out. The log is cleared at the start of each file or
 * text examination, so the LastError getters and SaveLastError render the latest one. Exceptions
 * inside these entry points are logged through fault and returned as eFail.
 * TarnletBounceCreateInstance hands out new objects for the accepted class keys, and Release
 * deletes them.
 */
#include "bounce/ClsBounce.h"

#include "bounce/BounceCheck.h"
#include "bounce/BounceTables.h"
#include "bounce/Text.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <ios>
#include <iterator>
#include <new>

namespace bounce {
namespace {

// Compile-time check that the two definitions of the provider domain agree.
static_assert(std::string_view(providerDomain) == providerDomainValue);

constexpr std::string_view componentVersion = "2.3.9";
// Build date in the compiler's form, "Aug  3 2011".
constexpr std::string_view dllDate = __DATE__;

// Stored results are UTF-8 without a leading byte-order mark.
std::string storedText(std::string_view bytes)
{
    // Only a mark at the very start is removed; the rest is then made valid UTF-8.
    if (text::beginsWith(bytes, "\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return text::toValidUtf8(bytes);
}

// Hands out a text the way every property does: E_POINTER without a target, E_OUTOFMEMORY when the
// text cannot be made or copied.
template <typename Make> HResult copyOut(std::string* pVal, Make&& make) noexcept
{
    // A null target is reported before anything is made, so make() does not run.
    if (!pVal)
        return ePointer;
    try {
        *pVal = make();
        return sOk;
    } catch (...) {
        // Any exception from making or copying the text is reported as eOutOfMemory.
        return eOutOfMemory;
    }
}

HResult copyOut(const std::string& value, std::string* pVal) noexcept
{
    // The lambda returns a reference, so the stored value is copied once, by the assignment into
    // *pVal.
    return copyOut(pVal, [&value]() -> const std::string& { return value; });
}

bool readFile(std::string_view fileName, std::string& bytes)
{
    std::ifstream in(std::string(fileName), std::ios::binary);
    // A file that cannot be opened counts as unreadable, not as a fault.
    if (!in)
        return false;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // A read error (a folder opens but cannot be read) is an unreadable file, not a fault.
        return false;
    }
    // Reaching end of file sets only eof and fail; bad means the read itself broke.
    return !in.bad();
}

} // namespace

HResult ClsBounce::fault(const char* what, std::int32_t* success) noexcept
{
    // Building the message may itself throw; the error code and success flag are set either way.
    try {
        m_log.error(std::string("Internal fault: ") + what);
    } catch (...) {
        // Nothing more can be recorded without memory.
    }
    if (success)
        *success = 0;
    return eFail;
}

bool ClsBounce::ExamineEmailObject(const mime::Part* message)
{
    if (!message) {
        m_log.error("Email is empty");
        return false;
    }
    // A new BounceCheck per examination, so its sender, hit and report caches never carry over
    // between messages.
    BounceCheck check;
    std::string address;
    std::string data;
    const int type = check.ClassifyBounce(*message, address, data, m_log);
    // The stored forms are made before any member changes, so a throw here leaves the previous
    // results in place.
    std::string storedAddress = storedText(address);
    std::string storedData = storedText(data);
    m_bounceType = type;
    m_log.integer("BounceType", type);
    // The log gets the address as the classifier left it, before the stored-text conversion.
    m_log.value("BounceAddress", address);
    m_log.value("BounceTypeDescrip", GetBounceTypeDescrip(type));
    m_bounceAddress = std::move(storedAddress);
    m_bounceData = std::move(storedData);
    return true;
}

HResult ClsBounce::BounceData(std::string* pVal) const noexcept
{
    return copyOut(m_bounceData, pVal);
}

HResult ClsBounce::BounceAddress(std::string* pVal) const noexcept
{
    return copyOut(m_bounceAddress, pVal);
}

HResult ClsBounce::BounceType(std::int32_t* pVal) const noexcept
{
    if (!pVal)
        return ePointer;
    *pVal = m_bounceType;
    return sOk;
}

HResult ClsBounce::ExamineEml(std::string_view fileName, std::int32_t* success) noexcept
{
    if (!success)
        return ePointer;
    // success is cleared first, so each early return below reports failure while the call itself
    // answers sOk.
    try {
        *success = 0;
        // Cleared before the context opens, so the log holds only this examination.
        m_log.clear();
        LogContext context(m_log, "ExamineEml");
        m_log.value("DllDate", dllDate);
        std::string bytes;
        // An unreadable file is a failed examination, with success 0, not an error code.
        if (!readFile(fileName, bytes))
            return sOk;
        const mime::Part message = mime::Part::parse(bytes);
        // Parsed text without any header is taken as no message.
        if (message.headers().empty()) {
            m_log.error("Failed to create email object from MIME text");
            return sOk;
        }
        *success = ExamineEmailObject(&message) ? 1 : 0;
        return sOk;
    } catch (const std::exception& e) {
        return fault(e.what(), success);
    } catch (...) {
        return fault("unknown exception", success);
    }
}

HResult ClsBounce::ExamineMime(std::string_view msg, std::int32_t* success) noexcept
{
    if (!success)
        return ePointer;
    try {
        *success = 0;
        m_log.clear();
        LogContext context(m_log, "ExamineMime");
        m_log.value("DllDate", dllDate);
        mime::Part message = mime::Part::parse(msg);
        // Text that is no message is examined as an empty message.
        if (message.headers().empty())
            message = mime::Part::parse({});
        // An empty message is still examined, so success can be 1 for text that held no message.
        const bool examined = ExamineEmailObject(&message);
        if (examined)
            m_log.info("Success.");
        else
            m_log.error("Failed.");
        *success = examined ? 1 : 0;
        return sOk;
    } catch (const std::exception& e) {
        return fault(e.what(), success);
    } catch (...) {
        return fault("unknown exception", success);
    }
}

HResult ClsBounce::ExamineMail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept
{
    if (!success)
        return sOk;
    try {
        *success = 0;
        if (!iEmail)
            return ePointer;
        std::string mime;
        // When the object yields no MIME text the answer is sOk with success 0; otherwise
        // ExamineMime clears the log and does the rest.
        if (!iEmail->GetMime(mime))
            return sOk;
        return ExamineMime(mime, success);
    } catch (const std::exception& e) {
        return fault(e.what(), success);
    } catch (...) {
        return fault("unknown exception", success);
    }
}

HResult ClsBounce::ExamineEmail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept
{
    return ExamineMail(iEmail, success);
}

HResult ClsBounce::LastErrorHtml(std::string* pVal) const noexcept
{
    return copyOut(pVal, [this] { return m_log.html(); });
}

HResult ClsBounce::LastErrorXml(std::string* pVal) const noexcept
{
    return copyOut(pVal, [this] { return m_log.xml(); });
}

HResult ClsBounce::LastErrorText(std::string* pVal) const noexcept
{
    return copyOut(pVal, [this] { return m_log.text(); });
}

HResult ClsBounce::SaveLastError(std::string_view fileName, std::int32_t* success) noexcept
{
    if (!success)
        return ePointer;
    try {
        *success = 0;
        // Writes the plain-text form, replacing any existing file.
        const std::string rendered = m_log.text();
        std::ofstream out(std::string(fileName), std::ios::binary | std::ios::trunc);
        if (!out)
            return sOk;
        out.write(rendered.data(), static_cast<std::streamsize>(rendered.size()));
        // Success is read from the stream after this close, so a write that fails only when
        // flushing still reports 0.
        out.close();
        *success = out ? 1 : 0;
        return sOk;
    } catch (const std::exception& e) {
        return fault(e.what(), success);
    } catch (...) {
        return fault("unknown exception", success);
    }
}

HResult ClsBounce::Version(std::string* pVal) const noexcept
{
    return copyOut(pVal, [] { return std::string(componentVersion); });
}

void ClsBounce::Release() noexcept
{
    // The object must come from TarnletBounceCreateInstance, which creates it with new, and must
    // not be used after this call.
    delete this;
}

} // namespace bounce

extern "C" bounce::HResult TarnletBounceCreateInstance(const char* classKey, bounce::ITarnletBounce** out) noexcept
{
    try {
        // out is checked and nulled before the key, so every later failure leaves the caller
        // holding null.
        if (!out)
            return bounce::ePointer;
        *out = nullptr;
        if (!classKey)
            return bounce::ePointer;
        // The byte-for-byte comparison is tried first, then the same identifier and the other
        // accepted names without regard to case; any other key answers classNotAvailable.
        const std::string_view key(classKey);
        using bounce::text::equalsNoCase;
        // The reader passes the class identifier as written: compared byte for byte first.
        if (key != bounce::classId && !equalsNoCase(key, bounce::classId) && !equalsNoCase(key, bounce::progId) &&
            !equalsNoCase(key, bounce::progIdShort) && !equalsNoCase(key, "TarnletBounce.TarnletBounce.1") &&
            !equalsNoCase(key, "Tarnlet.Bounce.1"))
            return bounce::classNotAvailable;
        *out = new bounce::ClsBounce;
        return bounce::sOk;
    } catch (const std::bad_alloc&) {
        std::fputs("TarnletBounce: out of memory while creating the component\n", stderr);
        return bounce::eOutOfMemory;
    } catch (...) {
        std::fputs("TarnletBounce: the component could not be created\n", stderr);
        return bounce::eFail;
    }
}
