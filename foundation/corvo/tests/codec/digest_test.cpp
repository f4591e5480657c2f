// Tiger/192 digests against reference values printed by an independent tool
// (rhash --tiger, which prints the bytes in digest order).
#include <corvo/digest.h>
#include <corvo/memory_stream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string tiger_hex(corvo::hash& h) {
    std::vector<std::uint8_t> d;
    EXPECT_EQ(h.digest(d), 24u);
    return hex_of(d);
}

struct reference_case {
    std::string message;
    const char* digest;
};

std::vector<reference_case> reference_cases() {
    auto a = [](std::size_t n) { return std::string(n, 'a'); };
    return {
        {"", "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
        {"abc", "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
        {a(1), "77befbef2e7ef8ab2ec8f93bf587a7fc613e247f5f247809"},
        {a(55), "ec03564f7ff39bfba848b5ab3ecdf21a1ea371549a7a62e3"},
        {a(56), "45fdd791e96900f7ec26c2923a86f8109a67fb45e50c16c9"},
        {a(63), "9366604ea109e48ed763caabb2d5633b4946eb295ef5781a"},
        {a(64), "7503f313bbea92eddca90c5d3fcc4368237457df366fb76e"},
        {a(65), "cbda40c307784ada92118d491e32b87bbb8ddc8b4f465682"},
        {a(119), "66d4029124a18cfdf5159673fe4a774f5afcaaf9a137584a"},
        {a(120), "7a71708c832f7c4b932ae892db2c895f120a2eb1c32af6c8"},
        {a(1048576), "26487dfe917041d1f3391cb4def6e7488ca32c74ee7bc3a5"},
    };
}

TEST(TigerHash, MatchesReferenceDigestsInOneUpdate) {
    for (const auto& c : reference_cases()) {
        corvo::tiger_hash h;
        EXPECT_EQ(h.update(c.message.data(), static_cast<std::uint32_t>(c.message.size())), c.message.size());
        EXPECT_EQ(tiger_hex(h), c.digest) << "length " << c.message.size();
    }
}

TEST(TigerHash, DigestDoesNotDependOnHowTheInputIsSplit) {
    // Piece sizes that cross the block buffer in every way: single bytes,
    // pieces that leave a tail, whole blocks, and blocks after a tail.
    const std::vector<std::vector<std::size_t>> patterns = {{1},  {3},     {7, 64},         {63, 1},
                                                            {64}, {65, 2}, {100, 28, 1000}, {4095}};
    for (const auto& c : reference_cases()) {
        if (c.message.size() > 70000) continue;
        for (const auto& pattern : patterns) {
            corvo::tiger_hash h;
            std::size_t at = 0, k = 0;
            while (at < c.message.size()) {
                std::size_t n = std::min(pattern[k++ % pattern.size()], c.message.size() - at);
                h.update(c.message.data() + at, static_cast<std::uint32_t>(n));
                at += n;
            }
            EXPECT_EQ(tiger_hex(h), c.digest) << "length " << c.message.size();
        }
    }
    corvo::tiger_hash big;
    const std::string mib(1048576, 'a');
    for (std::size_t at = 0; at < mib.size(); at += 40000)
        big.update(mib.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(40000, mib.size() - at)));
    EXPECT_EQ(tiger_hex(big), "26487dfe917041d1f3391cb4def6e7488ca32c74ee7bc3a5");
}

TEST(TigerHash, DigestIsReadableAtAnyTimeAndResetStartsOver) {
    corvo::tiger_hash h;
    EXPECT_EQ(h.size(), 24u);
    EXPECT_EQ(tiger_hex(h), "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3");
    h.update("a", 1);
    EXPECT_EQ(tiger_hex(h), "77befbef2e7ef8ab2ec8f93bf587a7fc613e247f5f247809");
    h.update("bc", 2);  // "abc" now
    EXPECT_EQ(tiger_hex(h), "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93");
    h.reset();
    EXPECT_EQ(tiger_hex(h), "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3");
    h.update(std::string(56, 'a').data(), 56);
    EXPECT_EQ(tiger_hex(h), "45fdd791e96900f7ec26c2923a86f8109a67fb45e50c16c9");
}

TEST(TigerHash, NullDataIsRejectedUnlessEmpty) {
    corvo::tiger_hash h;
    h.update("abc", 3);
    EXPECT_THROW(h.update(nullptr, 1), std::invalid_argument);
    EXPECT_EQ(h.update(nullptr, 0), 0u);
    EXPECT_EQ(tiger_hex(h), "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93");
}

TEST(DigestText, UpperCaseHexWithSeparatorBetweenBytes) {
    corvo::tiger_hash h;
    const corvo::wstring with_colons = corvo::hash_digest_text(h, u":");
    EXPECT_EQ(with_colons.size(), 71u);
    EXPECT_EQ(with_colons.substr(0, 11), u"32:93:AC:63");
    EXPECT_EQ(with_colons.substr(60), u"2D:DE:73:F3");
    EXPECT_EQ(corvo::hash_digest_text(h, u""), u"3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3");
}

TEST(DigestText, EmptyDigestGivesEmptyText) {
    struct empty_hash : corvo::hash {
        void reset() override {}
        std::uint32_t size() override { return 0; }
        std::uint32_t update(const void*, std::uint32_t n) override { return n; }
        std::uint32_t digest(std::vector<std::uint8_t>& out) override {
            out.clear();
            return 0;
        }
    } h;
    EXPECT_EQ(corvo::hash_digest_text(h, u":"), u"");
}

class HashStream : public ::testing::Test {
protected:
    HashStream() : data_(100000, '\0'), stream_(data_.data(), data_.size()) {
        for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>(i * 7 + (i >> 8));
    }
    std::string direct(std::size_t from, std::size_t n) {
        corvo::tiger_hash h;
        h.update(data_.data() + from, static_cast<std::uint32_t>(n));
        return tiger_hex(h);
    }
    std::string data_;
    corvo::memory_stream stream_;
};

TEST_F(HashStream, LimitsAndPositions) {
    struct limit_case {
        std::int64_t start, limit;
        std::uint64_t hashed;
    };
    const limit_case cases[] = {
        {0, 0, 0},                  // nothing
        {0, 32768, 32768},          // exactly one chunk of a longer stream
        {0, 32769, 32769},          // one byte into the second chunk
        {0, -1, 100000},            // everything
        {1234, -1, 100000 - 1234},  // from the position to the end
        {99990, 500, 10},           // the stream ends before the limit
    };
    for (const auto& c : cases) {
        stream_.seek(c.start, corvo::seek_begin);
        corvo::tiger_hash h;
        EXPECT_EQ(corvo::hash_stream(h, stream_, c.limit), c.hashed) << c.start << "/" << c.limit;
        EXPECT_EQ(stream_.position(), static_cast<std::uint64_t>(c.start) + c.hashed);
        EXPECT_EQ(tiger_hex(h), direct(static_cast<std::size_t>(c.start), c.hashed));
    }
}

}  // namespace
