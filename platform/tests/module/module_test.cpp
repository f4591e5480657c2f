#include <platform/module.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>

namespace {

TEST(ModuleTest, LoadsByAbsolutePathOnlyAndFindsSymbols) {
    // The C++ runtime is a shared library of this process: its path is known.
    std::string runtime = platform::module_path_of(reinterpret_cast<const void*>(&std::terminate));
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(runtime[0], '/');

    std::string why;
    auto m = platform::loaded_module::load(runtime, why);
    ASSERT_TRUE(m.is_loaded()) << why;
    EXPECT_NE(m.symbol("_ZSt9terminatev"), nullptr);
    EXPECT_EQ(m.symbol("no_such_symbol_here"), nullptr);
    auto moved = std::move(m);
    EXPECT_FALSE(m.is_loaded());
    EXPECT_TRUE(moved.is_loaded());

    auto relative = platform::loaded_module::load("libstdc++.so.6", why);
    EXPECT_FALSE(relative.is_loaded());
    EXPECT_FALSE(why.empty());

    auto missing = platform::loaded_module::load("/nonexistent/libnothing.so", why);
    EXPECT_FALSE(missing.is_loaded());
    EXPECT_FALSE(why.empty());
}

TEST(ModuleTest, LinksReplaceOnlyLinks) {
    kdtest::temp_dir dir;
    std::string link = dir / "plugin.so";
    EXPECT_EQ(platform::remove_link(link), -ENOENT);

    ASSERT_EQ(platform::place_link("/opt/a/plugin.so", link), 0);
    EXPECT_EQ(platform::link_target(link), "/opt/a/plugin.so");
    // Again, to another target: the old link is replaced.
    ASSERT_EQ(platform::place_link("/opt/b/plugin.so", link), 0);
    EXPECT_EQ(platform::link_target(link), "/opt/b/plugin.so");
    ASSERT_EQ(platform::remove_link(link), 0);
    EXPECT_FALSE(kdtest::exists_nofollow(link));

    // A file that is not ours is never replaced or removed.
    kdtest::write_text(link, "someone else's module");
    EXPECT_EQ(platform::place_link("/opt/a/plugin.so", link), -EEXIST);
    EXPECT_EQ(platform::remove_link(link), -EEXIST);
    EXPECT_EQ(kdtest::read_text(link), "someone else's module");
    EXPECT_EQ(platform::link_target(link), "");
}

}  // namespace
