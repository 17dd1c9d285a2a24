// Public interface of the bounce component libtarnletbounce.so.
//
// The library exports one C function, the factory, and nothing else. A caller loads the library with
// dlopen(), finds the factory with dlsym(bounce::factoryName), creates one component by its class
// identifier and talks to it through the ITarnletBounce interface below. Texts cross the boundary as
// UTF-8 (results) or as raw bytes (message text); no exception ever crosses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bounce {

// Result codes of every member and of the factory (the values of the COM codes they stand for).
using HResult = std::int32_t;
inline constexpr HResult sOk = 0;
inline constexpr HResult eFail = static_cast<HResult>(0x80004005);
inline constexpr HResult ePointer = static_cast<HResult>(0x80004003);
inline constexpr HResult eOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult classNotAvailable = static_cast<HResult>(0x80040111);

// Keys the factory accepts (letter case ignored).
inline constexpr char classId[] = "{221CBE0C-46EB-4249-B465-D84E5FE27F96}";
inline constexpr char progId[] = "TarnletBounce.TarnletBounce";
inline constexpr char progIdShort[] = "Tarnlet.Bounce";

// File name of the library in the program folder and the C name of its factory.
inline constexpr char libraryFileName[] = "libtarnletbounce.so";
inline constexpr char factoryName[] = "TarnletBounceCreateInstance";

// Mail domain of the large provider whose mailer daemon's bounces have a form of their own; the
// response-mailbox reader uses the same domain for its own provider rules.
inline constexpr char providerDomain[] = "aol.com";

// What the component reads of an e-mail object of the mail layer: its MIME text.
class ITarnletEmail2
{
public:
    // Writes the whole MIME text of the message into mime; false when the object cannot give it.
    virtual bool GetMime(std::string& mime) const noexcept = 0;

protected:
    ~ITarnletEmail2() = default;
};

// A plain e-mail object holding its MIME text.
struct TarnletEmail final : ITarnletEmail2
{
    std::string mime;
    bool available = true; // false makes GetMime fail

    bool GetMime(std::string& out) const noexcept override
    {
        if (!available)
            return false;
        try {
            out = mime;
            return true;
        } catch (...) {
            return false;
        }
    }
};

// The bounce component. Every member returns sOk (ePointer for a null out-argument, eFail after an
// internal fault, which is also written to the log of the call); an examination reports its own
// success as 1 or 0 in `success`. Results of the last successful examination stay until the next one.
class ITarnletBounce
{
public:
    // The text the last decision rests on (UTF-8).
    virtual HResult BounceData(std::string* pVal) const noexcept = 0;
    // The bounced recipient address found by the last examination (UTF-8); may be empty.
    virtual HResult BounceAddress(std::string* pVal) const noexcept = 0;
    // The bounce type of the last examination, 0-14 (0 = not a bounce, 1 = hard bounce, ...).
    virtual HResult BounceType(std::int32_t* pVal) const noexcept = 0;
    // Examines the MIME text of an e-mail object. A null `success` returns at once.
    virtual HResult ExamineMail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept = 0;
    // Examines a message given as MIME bytes.
    virtual HResult ExamineMime(std::string_view msg, std::int32_t* success) noexcept = 0;
    // The log of the last examination or SaveLastError call, rendered.
    virtual HResult LastErrorHtml(std::string* pVal) const noexcept = 0;
    virtual HResult LastErrorXml(std::string* pVal) const noexcept = 0;
    virtual HResult LastErrorText(std::string* pVal) const noexcept = 0;
    // Writes the log of the last call to a file (UTF-8 path); success 1 when written.
    virtual HResult SaveLastError(std::string_view fileName, std::int32_t* success) noexcept = 0;
    // Examines the message in a file (UTF-8 path).
    virtual HResult ExamineEml(std::string_view fileName, std::int32_t* success) noexcept = 0;
    // Always "2.3.9".
    virtual HResult Version(std::string* pVal) const noexcept = 0;
    // Same as ExamineMail.
    virtual HResult ExamineEmail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept = 0;
    // Destroys the component; the pointer is invalid afterwards.
    virtual void Release() noexcept = 0;

protected:
    ~ITarnletBounce() = default;
};

// Signature of the factory: creates a component for the class identifier or a ProgID and stores it in
// *out (released by the caller with Release()). classNotAvailable for an unknown key, ePointer for a
// null argument.
using FactoryFunction = HResult (*)(const char* classKey, ITarnletBounce** out) noexcept;

} // namespace bounce

extern "C" {
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
bounce::HResult
TarnletBounceCreateInstance(const char* classKey, bounce::ITarnletBounce** out) noexcept;
}
