#include <corvo/memory_stream.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "io_test_support.h"

using namespace corvo;
using corvo::testing::bytes;
using corvo::testing::contents;

TEST(MemoryStream, GrowsInStepsOfTwentyWithAMargin) {
    memory_stream s;
    std::vector<std::size_t> capacities;
    for (int i = 0; i < 81; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(i);
        ASSERT_EQ(s.write(&b, 1), 1u);
        if (capacities.empty() || capacities.back() != s.capacity()) capacities.push_back(s.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::size_t>{20, 40, 60, 80, 100}));
    EXPECT_EQ(s.size(), 81u);
    EXPECT_EQ(s.position(), 81u);

    memory_stream big;
    big.resize(100);
    EXPECT_EQ(big.capacity(), 140u);
    big.resize(20000);
    EXPECT_EQ(big.capacity(), 30020u);
}

TEST(MemoryStream, WritesOverwriteInPlaceAfterASeek) {
    memory_stream s;
    const bytes abcdef{'a', 'b', 'c', 'd', 'e', 'f'};
    s.write(abcdef.data(), abcdef.size());
    EXPECT_EQ(s.seek(-4, seek_end), 2u);
    s.write("XY", 2);
    EXPECT_EQ(contents(s), (bytes{'a', 'b', 'X', 'Y', 'e', 'f'}));
    s.seek(0, seek_end);
    s.write("Z", 1);
    EXPECT_EQ(s.size(), 7u);
}

TEST(MemoryStream, ReadsStopAtTheEnd) {
    memory_stream s(std::uint64_t(5), std::uint8_t(7));
    std::uint8_t buffer[8] = {};
    s.seek(3, seek_begin);
    EXPECT_EQ(s.read(buffer, 8), 2u);
    EXPECT_EQ(buffer[1], 7);
    EXPECT_EQ(s.read(buffer, 8), 0u);
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(s.read(nullptr, 0), 0u);
    EXPECT_THROW(s.read(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(s.write(nullptr, 1), std::invalid_argument);
    EXPECT_EQ(s.write(nullptr, 0), 0u);
}

TEST(MemoryStream, SeekClampsAndNeverGrows) {
    struct row {
        std::int64_t offset;
        int origin;
        std::uint64_t expected;
    } rows[] = {
        {-1, seek_begin, 0},
        {4, seek_begin, 4},
        {50, seek_begin, 10},
        {-5, seek_end, 5},
        {10, seek_end, 10},
        {-20, seek_end, 0},
        {3, 7, 3},
        {2, seek_current, 5},
        {INT64_MAX, seek_end, 10},
        {INT64_MIN, seek_current, 0},
    };
    memory_stream s(std::uint64_t(10), std::uint8_t(0));
    for (const auto& r : rows) {
        s.seek(3, seek_begin);
        EXPECT_EQ(s.seek(r.offset, r.origin), r.expected) << r.offset << " from " << r.origin;
        EXPECT_EQ(s.size(), 10u);
    }
}

TEST(MemoryStream, AttachedBufferIsReadInPlaceAndReadOnly) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    memory_stream s(data, sizeof data);
    EXPECT_TRUE(s.can_read());
    EXPECT_FALSE(s.can_write());
    EXPECT_EQ(s.size(), 10u);
    EXPECT_THROW(s.write("x", 1), std::logic_error);
    EXPECT_THROW(s.resize(3), std::logic_error);
    EXPECT_THROW(s.data_at(0), std::logic_error);
    EXPECT_THROW(s.set_capacity(100), std::logic_error);
    EXPECT_EQ(s.seek(-5, seek_end), 5u);
    std::uint8_t b = 0;
    s.read(&b, 1);
    EXPECT_EQ(b, 6);

    s.attach(nullptr, 0);  // back to a plain empty writable stream
    EXPECT_TRUE(s.can_write());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_THROW(s.attach(nullptr, 3), std::invalid_argument);
}

TEST(MemoryStream, ResizeFillsAndClampsThePosition) {
    memory_stream s;
    s.resize(6, 0xAA);
    s.seek(0, seek_end);
    s.resize(3);
    EXPECT_EQ(s.position(), 3u);
    s.resize(5, 0x55);
    EXPECT_EQ(contents(s), (bytes{0xAA, 0xAA, 0xAA, 0x55, 0x55}));
    s.resize(0, 0x11);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.position(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_THROW(s.resize(UINT64_MAX), std::length_error);
}

TEST(MemoryStream, SetCapacityKeepsPositionWithinTheData) {
    memory_stream s;
    const bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    s.write(data.data(), data.size());  // position 8
    s.set_capacity(4);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.position(), 4u);
    EXPECT_EQ(s.remaining(), 0);
    std::uint8_t buffer[8];
    EXPECT_EQ(s.read(buffer, 8), 0u);
    EXPECT_EQ(contents(s), (bytes{1, 2, 3, 4}));

    s.set_capacity(50);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.capacity(), 50u);
    s.set_capacity(0);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_EQ(s.position(), 0u);
}

TEST(MemoryStream, DataAtGivesWritableBytesWithinTheSize) {
    memory_stream s;
    s.resize(3, 0);
    *s.data_at(2) = 9;
    EXPECT_EQ(contents(s), (bytes{0, 0, 9}));
    EXPECT_THROW(s.data_at(3), std::out_of_range);
}
