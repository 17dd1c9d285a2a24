// The bounce component: examines one message at a time and keeps the results of the last examination.
#pragma once

#include "bounce/BounceLog.h"
#include "bounce/MimeReader.h"
#include "bounce/TarnletBounce.h"

#include <cstdint>
#include <string>

namespace bounce {

// Owns the structured log of the last call and renders it.
class ClsBase
{
public:
    virtual ~ClsBase() = default;

protected:
    BounceLog m_log;
};

class ClsBounce final : public ITarnletBounce, public ClsBase
{
public:
    ClsBounce() = default;
    ~ClsBounce() override = default;
    ClsBounce(const ClsBounce&) = delete;
    ClsBounce& operator=(const ClsBounce&) = delete;

    HResult BounceData(std::string* pVal) const noexcept override;
    HResult BounceAddress(std::string* pVal) const noexcept override;
    HResult BounceType(std::int32_t* pVal) const noexcept override;
    HResult ExamineMail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept override;
    HResult ExamineMime(std::string_view msg, std::int32_t* success) noexcept override;
    HResult LastErrorHtml(std::string* pVal) const noexcept override;
    HResult LastErrorXml(std::string* pVal) const noexcept override;
    HResult LastErrorText(std::string* pVal) const noexcept override;
    HResult SaveLastError(std::string_view fileName, std::int32_t* success) noexcept override;
    HResult ExamineEml(std::string_view fileName, std::int32_t* success) noexcept override;
    HResult Version(std::string* pVal) const noexcept override;
    HResult ExamineEmail(const ITarnletEmail2* iEmail, std::int32_t* success) noexcept override;
    void Release() noexcept override;

    const BounceLog& log() const noexcept { return m_log; }

private:
    // The examination core: classifies the message and stores the three results.
    bool ExamineEmailObject(const mime::Part* message);
    HResult fault(const char* what, std::int32_t* success) noexcept;

    std::string m_bounceAddress;
    std::string m_bounceData;
    std::int32_t m_bounceType = 0;
};

} // namespace bounce
