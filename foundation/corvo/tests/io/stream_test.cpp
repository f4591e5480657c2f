/*
 * Tests memory_stream as a binary stream: fixed-width values under each byte order,
 * length-prefixed narrow and wide strings, chunked copies between streams, CRC-32 over the bytes
 * ahead of the position, and the format settings that copy_format copies and same_format compares.
 * Each test fills a fresh stream with put or the write calls, then reads from the start, since
 * every read takes bytes from the current position and moves it. counting_stream wraps write so
 * that the chunk sizes produced by copy_from and copy_to can be checked.
 */
#include <corvo/memory_stream.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "io_test_support.h"

using namespace corvo;
using corvo::testing::bytes;
using corvo::testing::contents;
using corvo::testing::put;

namespace {

// Records the size of every write, so that chunking can be seen.
class counting_stream : public memory_stream {
public:
    // Records n before forwarding, so a write of zero bytes is recorded too; the exact-multiple
    // copy below relies on that.
    std::size_t write(const void* buffer, std::size_t n) override {
        writes.push_back(n);
        return memory_stream::write(buffer, n);
    }
    // One entry per write call, in call order.
    std::vector<std::size_t> writes;
};

}  // namespace

TEST(StreamValues, ByteOrderDecidesTheReading) {
    struct row {
        int order;
        std::uint32_t value;
    } rows[] = {{byte_order_host, 0x04030201}, {byte_order_little, 0x04030201}, {byte_order_big, 0x01020304}};
    // Bytes 1,2,3,4 read little-endian give 0x04030201 and big-endian 0x01020304; the host row
    // expects the little-endian value, so it assumes a little-endian machine.
    for (const auto& r : rows) {
        memory_stream s;
        put(s, {1, 2, 3, 4});
        // The order is set after the bytes are stored, so it only changes how they are read.
        s.set_byte_order(r.order);
        std::uint32_t v = 0;
        EXPECT_EQ(s.read_u32(v), 4u);
        EXPECT_EQ(v, r.value) << "order " << r.order;
    }
}

TEST(StreamValues, EveryWidthRoundTripsInBothOrders) {
    for (int order : {byte_order_host, byte_order_big}) {
        memory_stream s;
        s.set_byte_order(order);
        s.write_u8(0xFE);
        s.write_i16(-2);
        s.write_u16(0xBEEF);
        s.write_i32(-123456);
        s.write_u64(0x0102030405060708ull);
        s.write_i64(-5);
        s.write_float(1.5f);
        s.write_double(-2.25);
        // 1+2+2+4+8+8+4+8 = 37 bytes: each value takes exactly its width, with no padding or type
        // tags.
        EXPECT_EQ(s.size(), 1u + 2 + 2 + 4 + 8 + 8 + 4 + 8);
        s.rewind();
        std::uint8_t u8;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
        std::uint64_t u64;
        std::int64_t i64;
        float f;
        double d;
        // Reads follow the order of the writes; the stream keeps no markers, so any other order
        // would misread the bytes.
        s.read_u8(u8), s.read_i16(i16), s.read_u16(u16), s.read_i32(i32);
        s.read_u64(u64), s.read_i64(i64), s.read_float(f), s.read_double(d);
        EXPECT_EQ(u8, 0xFE);
        EXPECT_EQ(i16, -2);
        EXPECT_EQ(u16, 0xBEEF);
        EXPECT_EQ(i32, -123456);
        EXPECT_EQ(u64, 0x0102030405060708ull);
        EXPECT_EQ(i64, -5);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, -2.25);
    }
    memory_stream s;
    s.set_byte_order(byte_order_big);
    s.write_u16(0x0102);
    EXPECT_EQ(contents(s), (bytes{1, 2}));
    std::uint32_t v = 0;
    s.rewind();
    // Only two bytes remain, so read_u32 returns the 2 it got instead of 4.
    EXPECT_EQ(s.read_u32(v), 2u);  // a short read says so
}

TEST(StreamStrings, WideStringForm) {
    memory_stream little;
    EXPECT_EQ(little.write_wstring(u"abc"), 10u);
    // The form is a 4-byte byte count followed by the UTF-16 units: "abc" is 6 bytes, 10 in all,
    // which is what write_wstring returns.
    EXPECT_EQ(contents(little), (bytes{6, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}));

    memory_stream big;
    big.set_byte_order(byte_order_big);
    big.write_wstring(u"abc");
    // Under big-endian order only the count changes, to 0,0,0,6; the units keep their low byte
    // first.
    EXPECT_EQ(contents(big), (bytes{0, 0, 0, 6, 'a', 0, 'b', 0, 'c', 0}));
    big.rewind();
    wstring text;
    // read_wstring returns the bytes consumed, count included.
    EXPECT_EQ(big.read_wstring(text, stream_string_limit), 10u);
    EXPECT_EQ(text, u"abc");

    memory_stream empty;
    EXPECT_EQ(empty.write_wstring(u""), 4u);
    EXPECT_EQ(contents(empty), (bytes{0, 0, 0, 0}));
    empty.rewind();
    text = u"old";
    // An empty string is just the zero count, and reading it clears the old text.
    EXPECT_EQ(empty.read_wstring(text, stream_string_limit), 4u);
    EXPECT_TRUE(text.empty());
}

TEST(StreamStrings, UnpairedSurrogatesSurvive) {
    // 'y' separates 0xD800 from 0xDC00, so neither forms a pair; both must come back unchanged.
    const wstring odd{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
    memory_stream s;
    s.write_wstring(odd);
    s.rewind();
    wstring back;
    s.read_wstring(back, stream_string_limit);
    EXPECT_EQ(back, odd);
}

// Limits are in bytes for both forms: the wide count 12 is only 6 units, yet a limit of 10 refuses
// it; an odd wide count like 5 cannot hold whole units.
TEST(StreamStrings, BrokenStringsAreFailedReads) {
    struct row {
        const char* what;
        bytes stored;
        std::size_t limit;
        bool wide;
        std::uint64_t position_after;  // where the stream is left
    } rows[] = {
        {"odd wide count", {5, 0, 0, 0, 'a', 0, 'b', 0, 'c'}, 100, true, 4},
        {"wide payload cut short", {8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}, 100, true, 4},
        {"narrow payload cut short", {8, 0, 0, 0, 'a', 'b'}, 100, false, 4},
        // The payload is all there: only the limit refuses it.
        {"count above the limit", {12, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0}, 10, true, 4},
        {"narrow count above the limit",
         {12, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         10,
         false,
         4},
    };
    // In every row the 4-byte count is consumed but no payload, and the target string is cleared
    // before the exception leaves.
    for (const auto& r : rows) {
        memory_stream s;
        put(s, r.stored);
        if (r.wide) {
            wstring text = u"old";
            EXPECT_THROW(s.read_wstring(text, r.limit), std::length_error) << r.what;
            EXPECT_TRUE(text.empty()) << r.what;
        } else {
            std::string text = "old";
            EXPECT_THROW(s.read_string(text, r.limit), std::length_error) << r.what;
            EXPECT_TRUE(text.empty()) << r.what;
        }
        EXPECT_EQ(s.position(), r.position_after) << r.what;
    }
}

// A count needs 4 bytes; with only 3 both readers return 0, clear the text and leave the position
// at 0, unlike the throwing cases above.
TEST(StreamStrings, TooLittleForACountConsumesNothing) {
    memory_stream s;
    put(s, {1, 0, 0});
    wstring text = u"old";
    EXPECT_EQ(s.read_wstring(text, stream_string_limit), 0u);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(s.position(), 0u);
    std::string narrow;
    EXPECT_EQ(s.read_string(narrow, stream_string_limit), 0u);
    EXPECT_EQ(s.position(), 0u);
}

TEST(StreamStrings, NarrowStringsAndTheLimitEdge) {
    memory_stream s;
    // The string is built with an explicit length of 3 so that the embedded NUL is stored.
    s.write_string(std::string("x\0y", 3));
    s.write_string(std::string(10, 'z'));
    s.rewind();
    std::string text;
    // 4-byte count plus 3 payload bytes gives 7.
    EXPECT_EQ(s.read_string(text, stream_string_limit), 7u);
    EXPECT_EQ(text, std::string("x\0y", 3));
    EXPECT_EQ(s.read_string(text, 10), 14u);  // exactly the limit is accepted
    EXPECT_EQ(text, std::string(10, 'z'));
    // At the end of the data the reader returns 0 instead of throwing.
    EXPECT_EQ(s.read_string(text, 10), 0u);
}

TEST(StreamCopy, MovesEverythingInChunks) {
    memory_stream source(std::uint64_t(200000), std::uint8_t(0x5A));
    source.seek(0, seek_begin);
    counting_stream target;
    EXPECT_EQ(target.copy_from(source, -1), 200000u);
    // 200000 = 3 × 65536 + 3392, so copy_from makes three full writes and a 3392-byte tail.
    EXPECT_EQ(target.writes, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(target.size(), 200000u);

    // An exact multiple ends with one empty chunk.
    memory_stream exact(std::uint64_t(65536), std::uint8_t(1));
    counting_stream out;
    // copy_to pushes from exact into out, the mirror of copy_from.
    EXPECT_EQ(exact.copy_to(out, -1), 65536u);
    EXPECT_EQ(out.writes, (std::vector<std::size_t>{65536, 0}));

    memory_stream part(std::uint64_t(100), std::uint8_t(2));
    memory_stream few;
    // A length of 30 stops after 30 bytes and leaves the source positioned just past them.
    EXPECT_EQ(few.copy_from(part, 30), 30u);
    EXPECT_EQ(part.position(), 30u);
}

TEST(StreamCrc, StandardCheckValueAndLengths) {
    memory_stream s;
    s.write("123456789", 9);
    s.rewind();
    // "123456789" gives 0xCBF43926, the well-known CRC-32 check value; reading to the end moves
    // the position to 9.
    EXPECT_EQ(s.crc32(-1), 0xCBF43926u);
    EXPECT_EQ(s.position(), 9u);
    s.rewind();
    // A length of 4 covers just "1234" and moves the position by 4, so the result must match a
    // stream holding only those bytes.
    const std::uint32_t first_four = s.crc32(4);
    EXPECT_EQ(s.position(), 4u);
    memory_stream four;
    four.write("1234", 4);
    four.rewind();
    EXPECT_EQ(four.crc32(-1), first_four);
    EXPECT_EQ(four.crc32(-1), 0u);  // nothing left: the CRC of no bytes

    // Across several chunks the CRC is that of the whole block.
    memory_stream big(std::uint64_t(70000), std::uint8_t(0x33));
    big.rewind();
    std::vector<std::uint8_t> block(70000, 0x33);
    memory_stream copy(block.data(), block.size());
    // The same 70000 bytes, built from a buffer and read with an explicit length, must give the
    // same CRC as reading to the end.
    EXPECT_EQ(big.crc32(-1), copy.crc32(70000));
}

TEST(StreamFormat, CopyAndCompare) {
    memory_stream a, b;
    a.set_byte_order(byte_order_big);
    a.set_newline_mode(newline_lf);
    a.set_text_encoding(encoding_utf16);
    a.set_code_page(14);
    // copy_format takes all four settings from a; the bytes are not involved.
    b.copy_format(a);
    EXPECT_EQ(b.byte_order(), byte_order_big);
    EXPECT_EQ(b.newline_mode(), newline_lf);
    EXPECT_EQ(b.text_encoding(), encoding_utf16);
    EXPECT_EQ(b.code_page(), 14);

    struct side {
        int order, newline, encoding, code_page;
    };
    struct row {
        side x, y;
        bool same;
    } rows[] = {
        {{0, 3, encoding_code_page, 14}, {0, 3, encoding_code_page, 16}, false},
        {{0, 3, encoding_code_page, 14}, {1, 3, encoding_code_page, 14}, true},
        {{0, 3, encoding_utf16, 0}, {2, 3, encoding_utf16, 0}, true},
        {{0, 3, encoding_utf16, 0}, {1, 3, encoding_utf16, 0}, false},
        {{1, 5, encoding_utf8, 0}, {0, 3, encoding_utf8, 7}, true},
        {{0, 2, encoding_utf8, 0}, {0, 3, encoding_utf8, 0}, false},
        {{0, 3, encoding_utf32, 0}, {0, 3, encoding_raw, 0}, false},
        {{2, 4, encoding_raw, 1}, {0, 4, encoding_raw, 9}, true},
    };
    // Traced from the rows: byte order counts for UTF-16, where host and little compare equal, but
    // not for the code-page, UTF-8 or raw rows; the code page counts only under code-page
    // encoding.
    for (const auto& r : rows) {
        memory_stream x, y;
        x.set_byte_order(r.x.order), x.set_newline_mode(r.x.newline), x.set_text_encoding(r.x.encoding);
        x.set_code_page(r.x.code_page);
        y.set_byte_order(r.y.order), y.set_newline_mode(r.y.newline), y.set_text_encoding(r.y.encoding);
        y.set_code_page(r.y.code_page);
        // &r - rows gives the row index for the failure message.
        EXPECT_EQ(x.same_format(y), r.same) << &r - rows;
    }
}
