#include "mailsift/BounceComponent.h"

#include "bounce/TarnletBounce.h"

#include <QFile>

#include <dlfcn.h>
#include <string>

namespace mailsift {

namespace {
QString resultText(bounce::HResult result)
{
    return QStringLiteral("0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
}

struct Releaser
{
    void operator()(bounce::ITarnletBounce* component) const noexcept
    {
        if (component)
            component->Release();
    }
};
} // namespace

BounceLibrary::~BounceLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

std::unique_ptr<BounceLibrary> BounceLibrary::load(const QString& programFolder, QString* error)
{
    // Only the library of our own program folder: never a search of the library path.
    const QString path = programFolder + QLatin1Char('/') + QLatin1String(bounce::libraryFileName);
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = QStringLiteral("Cannot load the bounce component %1: %2")
                         .arg(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    void* factory = ::dlsym(handle, bounce::factoryName);
    if (!factory) {
        if (error)
            *error = QStringLiteral("The bounce component %1 has no factory.").arg(path);
        ::dlclose(handle);
        return nullptr;
    }
    std::unique_ptr<BounceLibrary> library(new BounceLibrary());
    library->m_handle = handle;
    library->m_factory = factory;
    return library;
}

bool BounceLibrary::examine(QByteArrayView message, Verdict* verdict, QString* error)
{
    const auto factory = reinterpret_cast<bounce::FactoryFunction>(m_factory);
    bounce::ITarnletBounce* raw = nullptr;
    const bounce::HResult created = factory(bounce::classId, &raw);
    std::unique_ptr<bounce::ITarnletBounce, Releaser> component(raw);
    if (created != bounce::sOk || !component) {
        if (error)
            *error = QStringLiteral("Cannot create the bounce component (%1).").arg(resultText(created));
        return false;
    }
    std::int32_t success = 0;
    std::string address;
    std::int32_t type = 0;
    // The bytes temp.eml holds, handed over as they are rather than read back from the file. Text
    // that is no message gives no address and type 0 either way, so the success value is not
    // looked at.
    bounce::HResult result = component->ExamineMime(std::string_view(message.data(), size_t(message.size())), &success);
    if (result == bounce::sOk)
        result = component->BounceAddress(&address);
    if (result == bounce::sOk)
        result = component->BounceType(&type);
    if (result != bounce::sOk) {
        if (error)
            *error = QStringLiteral("The bounce component failed (%1).").arg(resultText(result));
        return false;
    }
    verdict->address = QString::fromStdString(address);
    verdict->type = type;
    return true;
}

} // namespace mailsift
