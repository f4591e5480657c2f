// The bytes on disk after every pass of every scheme, for sizes around the
// 64 KiB block.
#include "test_support.h"

#include <engine/writer.h>

#include <corvo/path.h>
#include <corvo/random.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kdura {
namespace {

enum class expect_kind { zero, ones, random, fixed, verify };
struct expected_pass {
    expect_kind kind;
    std::uint8_t bytes[3];
};

// The published 35-pass table, passes 5 to 31; the others are random.
const char* const gutmann_fixed =
    "555555 AAAAAA 924924 492492 249249 000000 111111 222222 333333 444444 555555 666666 777777 888888 "
    "999999 AAAAAA BBBBBB CCCCCC DDDDDD EEEEEE FFFFFF 924924 492492 249249 6DB6DB B6DB6D DB6DB6";

std::vector<expected_pass> expected_passes(wipe_scheme scheme) {
    const expected_pass z{expect_kind::zero, {}}, o{expect_kind::ones, {}}, r{expect_kind::random, {}},
        v{expect_kind::verify, {}};
    switch (scheme) {
        case scheme_zero:
            return {z};
        case scheme_random:
            return {r};
        case scheme_gost:
            return {z, r};
        case scheme_dod_e:
            return {z, o, r};
        case scheme_dod_d:
            return {z, o, r, v};
        case scheme_schneier:
            return {o, z, r, r, r, r, r};
        case scheme_gutmann: {
            std::vector<expected_pass> out(4, r);
            const std::string table = gutmann_fixed;
            for (std::size_t i = 0; i + 6 <= table.size(); i += 7) {
                expected_pass f{expect_kind::fixed, {}};
                for (int k = 0; k < 3; ++k)
                    f.bytes[k] = static_cast<std::uint8_t>(std::stoul(table.substr(i + 2 * k, 2), nullptr, 16));
                out.push_back(f);
            }
            out.insert(out.end(), 4, r);
            return out;
        }
        default:
            return {};
    }
}

class WriterPasses : public ::testing::TestWithParam<wipe_scheme> {};

TEST_P(WriterPasses, EveryPassLeavesItsPatternOnDisk) {
    const wipe_scheme scheme = GetParam();
    const auto passes = expected_passes(scheme);
    ASSERT_EQ(passes.size(), static_cast<std::size_t>(scheme_pass_count(scheme)));
    if (scheme == scheme_gutmann) {
        ASSERT_EQ(passes.size(), 35u);
    }
    const std::size_t sizes[] = {0, 1, 100, 65535, 65536, 65537, 200 * 1024, 1024 * 1024 + 3};
    const kdtest::temp_dir dir(kdtest::memory_base());
    std::uint64_t seed = 0x1234567 + static_cast<std::uint64_t>(scheme);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string file = dir / "target.bin";
        kdtest::write_file(file, kdtest::marker_bytes(size, "MARKER-"));

        kdfile_writer w;
        w.generator().seed(++seed);
        corvo::lcg_generator ref;
        ref.seed(seed);

        ASSERT_EQ(w.open(file, scheme, open_existing, 0).code, err_ok);
        EXPECT_EQ(w.bytes_per_pass(), size);
        EXPECT_EQ(w.total_bytes(), size * passes.size());

        std::vector<std::uint8_t> previous = kdtest::read_file(file);
        std::vector<std::uint8_t> random_block;
        const std::size_t steps_per_pass = size == 0 ? 1 : (size + 65535) / 65536;
        for (std::size_t p = 0; p < passes.size(); ++p) {
            SCOPED_TRACE("pass " + std::to_string(p));
            ASSERT_EQ(w.current_pass(), static_cast<int>(p));
            std::size_t steps = 0;
            bool more = true;
            while (more && w.current_pass() == static_cast<int>(p)) {
                more = w.step(p % 2 == 0);
                ++steps;
                ASSERT_LE(steps, steps_per_pass);
            }
            EXPECT_EQ(steps, steps_per_pass);

            std::vector<std::uint8_t> want(size);
            const expected_pass& e = passes[p];
            switch (e.kind) {
                case expect_kind::zero:
                    std::fill(want.begin(), want.end(), 0x00);
                    break;
                case expect_kind::ones:
                    std::fill(want.begin(), want.end(), 0xFF);
                    break;
                case expect_kind::random: {
                    // Drawn once per pass: a whole block for pass 0, else the
                    // file's size when it is below a block.
                    const std::size_t length = p == 0 || size == 0 || size >= 65536 ? 65536 : size;
                    random_block.assign(length, 0);
                    ref.fill(random_block.data(), length);
                    for (std::size_t i = 0; i < size; ++i) want[i] = random_block[i % 65536];
                    break;
                }
                case expect_kind::fixed:
                    for (std::size_t i = 0; i < size; ++i) want[i] = e.bytes[(i % 65536) % 3];
                    break;
                case expect_kind::verify:
                    want = previous;
                    break;
            }
            const auto got = kdtest::read_file(file);
            ASSERT_EQ(got.size(), size);
            ASSERT_TRUE(got == want) << "content differs";
            previous = got;
        }
        EXPECT_EQ(w.state(), poller_done);
        EXPECT_EQ(w.result().code, err_ok);
        EXPECT_EQ(w.bytes_done(), size * passes.size());
        EXPECT_FALSE(w.step(true));

        // Truncated, renamed and gone.
        EXPECT_EQ(w.close().code, err_ok);
        EXPECT_EQ(w.result().code, err_ok);
        EXPECT_TRUE(kdtest::list_names(dir.path()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(AllSchemes, WriterPasses, ::testing::ValuesIn(all_schemes));

}  // namespace
}  // namespace kdura
