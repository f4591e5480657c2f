// A test whose fixture does not start is skipped, except in CI as root, where
// it fails: a broken fixture must not give a green run there.
#include <kdtest/process.h>
#include <kdtest/skip.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

void fixture_did_not_start() {
    const std::string missing = "Xvfb";
    KD_FIXTURE_SKIP("no X test here: " << missing);
}

TEST(FixtureSkip, FailsOnlyInCiAsRoot) {
    struct row {
        std::optional<std::string> ci;
        bool fails;
    };
    const bool root = kdtest::is_root();
    for (const row& r : {row{"true", root}, row{"1", root}, row{"", false}, row{std::nullopt, false}}) {
        SCOPED_TRACE(r.ci ? "CI=" + *r.ci : std::string("CI unset"));
        kdtest::scoped_env ci("CI", r.ci);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            fixture_did_not_start();
        }
        ASSERT_EQ(results.size(), 1);
        const auto& result = results.GetTestPartResult(0);
        EXPECT_EQ(result.type(), r.fails ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip);
        EXPECT_NE(std::string(result.message()).find("no X test here: Xvfb"), std::string::npos) << result.message();
    }
}

}  // namespace
