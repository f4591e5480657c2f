/*
 * Tests checked_copy, crc32_update and pack_version, including the exception each throws on bad
 * arguments and the exact message where one is given.
 */
#include <corvo/checked_copy.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

TEST(CheckedCopy, CopiesWithinCapacity) {
    char dest[10] = "xxxxxxxxx";
    EXPECT_EQ(corvo::checked_copy(dest, sizeof dest, "abc", 3), dest);
    EXPECT_EQ(std::string(dest), "abcxxxxxx");
    // A copy of exactly the capacity is allowed and writes no terminator.
    EXPECT_EQ(corvo::checked_copy(dest, sizeof dest, "0123456789", 10), dest);
    EXPECT_EQ(std::memcmp(dest, "0123456789", 10), 0);
    // A null source is accepted when the length is 0, and copying a buffer onto itself succeeds.
    EXPECT_EQ(corvo::checked_copy(dest, sizeof dest, nullptr, 0), dest);
    EXPECT_EQ(corvo::checked_copy(dest, sizeof dest, dest, 10), dest);
}

TEST(CheckedCopy, RejectsBadArgumentsWithoutCopying) {
    char dest[10] = "unchanged";
    const char source[11] = "0123456789";
    try {
        // Copying 11 bytes into 10 throws overflow_error before any byte is written, as the check
        // of dest below shows.
        corvo::checked_copy(dest, 10, source, 11);
        FAIL() << "no exception";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "size error");
    }
    EXPECT_STREQ(dest, "unchanged");
    // A null destination is refused even for length 0.
    EXPECT_THROW(corvo::checked_copy(nullptr, 10, source, 0), std::invalid_argument);
    EXPECT_THROW(corvo::checked_copy(dest, 10, nullptr, 1), std::invalid_argument);
}

TEST(Crc32, StandardCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(corvo::crc32_update(digits.data(), digits.size(), true, 0xFFFFFFFF), 0xCBF43926u);
    // The bool applies the final step. With it, empty input from 0xFFFFFFFF gives 0. Without it,
    // the running value comes back unchanged, which lets a CRC be carried across pieces as the
    // next test does.
    EXPECT_EQ(corvo::crc32_update(nullptr, 0, true, 0xFFFFFFFF), 0u);
    EXPECT_EQ(corvo::crc32_update(nullptr, 0, false, 0x1234), 0x1234u);
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(corvo::crc32_update(fox.data(), fox.size(), true, 0xFFFFFFFF), 0x414FA339u);
    EXPECT_THROW(corvo::crc32_update(nullptr, 1, true, 0), std::invalid_argument);
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const std::uint32_t whole = corvo::crc32_update(text.data(), text.size(), true, 0xFFFFFFFF);
    for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
        // Cuts fall at 0, 7 and so on up to 42 of the 43 bytes. The first piece keeps the running
        // value and the second finishes it.
        std::uint32_t crc = corvo::crc32_update(text.data(), cut, false, 0xFFFFFFFF);
        crc = corvo::crc32_update(text.data() + cut, text.size() - cut, true, crc);
        EXPECT_EQ(crc, whole) << "cut at " << cut;
    }
}

TEST(PackVersion, PacksAndRejectsTooLargeParts) {
    // Major starts at bit 22, minor at bit 11, and patch takes the low 11 bits. 1 << 22 is
    // 0x400000 and 5 << 11 is 0x2800, together 0x402800, and the limits are 1023, 2047 and 2047.
    EXPECT_EQ(corvo::pack_version(1, 5, 0), 0x402800u);
    EXPECT_EQ(corvo::pack_version(1023, 2047, 2047), 0xFFFFFFFFu);
    EXPECT_EQ(corvo::pack_version(0, 0, 1), 1u);
    for (const auto& [major, minor, patch] : {std::tuple{1024u, 0u, 0u}, {0u, 2048u, 0u}, {0u, 0u, 2048u}}) {
        try {
            corvo::pack_version(major, minor, patch);
            ADD_FAILURE() << "no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "version too large");
        }
    }
}

}  // namespace
