// What the library shows to the process: its log tag, and only the named operations.
#include "ketl/ketl_io.h"
#include "ozl/ozl_log_dyn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
TEST(KetlLibrary, LogTagIsRegisteredAtLoad)
{
    EXPECT_EQ(ozl_log_dyn_get_level("KETL"), 3);
}

TEST(KetlLibrary, OnlyNamedOperationsAreExported)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&KETL_IO_Init), &info), 0);
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, so the lookups below
    // search the one that holds KETL_IO_Init.
    void *lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << info.dli_fname;
    EXPECT_NE(dlsym(lib, "cKETLCharsetParsers"), nullptr);
    EXPECT_NE(dlsym(lib, "KETL_CHARSET_Utf8ExtractUnicode"), nullptr);
    // These names must stay hidden; the two mangled ones are ketl::absolute_path and
    // ketl::kFoldSingles.
    EXPECT_EQ(dlsym(lib, "ozl_log_dyn_level_KETL"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN4ketl13absolute_pathEPKc"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN4ketl12kFoldSinglesE"), nullptr);
    // Gives back the reference taken by dlopen.
    dlclose(lib);
}
} // namespace
