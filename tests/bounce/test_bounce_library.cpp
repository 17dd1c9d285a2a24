// Loads libtarnletbounce.so from the program folder and uses it only through its public header.
#include "bounce/TarnletBounce.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct LibraryCloser
{
    // These deleters close the library and release the component on every way out of the test,
    // including a failed ASSERT.
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

struct ComponentReleaser
{
    void operator()(bounce::ITarnletBounce* component) const noexcept { component->Release(); }
};
using Component = std::unique_ptr<bounce::ITarnletBounce, ComponentReleaser>;

} // namespace

TEST(BounceLibrary, classifiesThroughTheLoadedFactory)
{
    const std::string path = std::string(PV_PROGRAM_DIR) + "/" + bounce::libraryFileName;
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved one fails here;
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    const Library library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();
    const auto factory = reinterpret_cast<bounce::FactoryFunction>(dlsym(library.get(), bounce::factoryName));
    ASSERT_NE(factory, nullptr);
    // Nothing but the factory is exported.
    EXPECT_EQ(dlsym(library.get(), "_ZN6bounce20GetBounceTypeDescripEi"), nullptr);

    bounce::ITarnletBounce* raw = nullptr;
    EXPECT_EQ(factory("{00000000-0000-0000-0000-000000000000}", &raw), bounce::classNotAvailable);
    EXPECT_EQ(raw, nullptr);
    ASSERT_EQ(factory(bounce::classId, &raw), bounce::sOk);
    // Declared after the library, so the component is released before the library is closed.
    const Component component(raw);

    std::int32_t success = 0;
    EXPECT_EQ(component->ExamineEml(std::string(BOUNCE_FIXTURE_DIR) + "/dsn_failed.eml", &success), bounce::sOk);
    EXPECT_EQ(success, 1);
    std::int32_t type = 0;
    std::string address;
    EXPECT_EQ(component->BounceType(&type), bounce::sOk);
    EXPECT_EQ(component->BounceAddress(&address), bounce::sOk);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(address, "alice@example.org");
}
