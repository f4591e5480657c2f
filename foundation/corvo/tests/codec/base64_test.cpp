#include <corvo/base64.h>
#include <corvo/memory_stream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& bytes, int variant, int line_length = 0, std::int64_t count = -1) {
    corvo::base64_transform t(variant);
    t.set_line_length(line_length);
    corvo::memory_stream in(bytes.data(), bytes.size());
    std::string text;
    const std::uint32_t n = corvo::transform::encode_to_buffer(t, in, text, count);
    EXPECT_EQ(n, text.size());
    return text;
}

std::string contents(corvo::memory_stream& s) {
    std::string out(static_cast<std::size_t>(s.size()), '\0');
    s.rewind();
    s.read(out.data(), out.size());
    return out;
}

std::string decode(const std::string& text, int variant = 0, int strictness = 1) {
    corvo::base64_transform t(variant);
    t.set_strictness(strictness);
    corvo::memory_stream out;
    const std::uint64_t n = corvo::transform::apply_to_string(t, text, out);
    EXPECT_EQ(n, out.size());
    return contents(out);
}

// A sink that takes only so many bytes, to see what a short write does.
class limited_sink : public corvo::stream {
public:
    explicit limited_sink(std::size_t room) : room_(room) {}
    bool can_read() const override { return false; }
    bool can_write() const override { return true; }
    std::int64_t remaining() const override { return 0; }
    std::size_t read(void*, std::size_t) override { return 0; }
    std::size_t write(const void* buffer, std::size_t n) override {
        const std::size_t k = n < room_ ? n : room_;
        data.append(static_cast<const char*>(buffer), k);
        room_ -= k;
        return k;
    }
    std::string data;

private:
    std::size_t room_;
};

TEST(Base64, EncodesTheRfc4648VectorsInBothAlphabets) {
    struct encode_case {
        std::string bytes;
        const char* standard;
        const char* url_safe;
    };
    const encode_case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"A", "QQ==", "QQ"},
        {"AB", "QUI=", "QUI"},
        {"ABC", "QUJD", "QUJD"},
        {"\xFB\xFF", "+/8=", "-_8"},
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes, 0), c.standard) << c.standard;
        EXPECT_EQ(encode(c.bytes, 1), c.url_safe) << c.url_safe;
        EXPECT_EQ(decode(c.standard, 0), c.bytes) << c.standard;
        EXPECT_EQ(decode(c.url_safe, 1), c.bytes) << c.url_safe;
    }
}

TEST(Base64, EncodeHonoursTheCountAndTheInputPosition) {
    EXPECT_EQ(encode("foobar", 0, 0, 0), "");
    EXPECT_EQ(encode("foobar", 0, 0, 4), "Zm9vYg==");
    EXPECT_EQ(encode("foobar", 0, 0, 100), "Zm9vYmFy");

    const std::string bytes = "xxfoobar";
    corvo::memory_stream in(bytes.data(), bytes.size());
    in.seek(2, corvo::seek_begin);
    corvo::base64_transform t;
    corvo::memory_stream out;
    EXPECT_EQ(t.encode(in, out, 3), 4u);
    EXPECT_EQ(in.position(), 5u);
    EXPECT_EQ(contents(out), "Zm9v");
}

TEST(Base64, LineBreaksAfterEveryFullLine) {
    const std::string bytes(57 * 2, 'M');  // 57 bytes fill one 76-character line
    std::string line;
    for (int i = 0; i < 19; ++i) line += "TU1N";
    const std::string text = encode(bytes, 0, 76);
    EXPECT_EQ(text, line + "\n" + line + "\n");  // also after the last group, which ends a line
    // The last line is shorter: no break after it.
    const std::string short_tail = encode(std::string(60, 'M'), 0, 76);
    EXPECT_EQ(short_tail.size(), 76u + 1 + 4);
    EXPECT_EQ(short_tail.back(), 'N');
    // A line length that groups do not divide: the break follows the group that passes it.
    EXPECT_EQ(encode("foobarfoo", 0, 6), "Zm9vYmFy\nZm9v");
    // The URL-safe alphabet never breaks lines.
    EXPECT_EQ(encode(std::string(60, 'M'), 1, 76).find('\n'), std::string::npos);
    // Decoding skips the breaks again.
    EXPECT_EQ(decode(text), bytes);
}

TEST(Base64, DecodesLeniently) {
    struct decode_case {
        std::string text;
        int strictness;
        std::string bytes;
    };
    const decode_case cases[] = {
        {"QQ==", 1, "A"},
        {"QQ", 1, "A"},
        {"Q", 1, "\x40"},  // one leftover character gives one byte
        {"QUJD\r\nQUJD", 1, "ABCABC"},
        {"QQ==QQ==", 1, std::string("\x41\x04\x10", 3)},  // "=" never ends a group
        {"=Q=Q=", 1, "A"},
        {"QU JD", 0, "ABC"},
        {"QU\x80JD", 0, "ABC"},
        {"", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text, 0, c.strictness), c.bytes) << c.text;
}

TEST(Base64, StrictnessRejectsForeignCharacters) {
    struct reject_case {
        std::string text;
        int variant, strictness;
    };
    const reject_case cases[] = {
        {"QU JD", 0, 1}, {"QU-D", 0, 1}, {"QU+D", 1, 1}, {"QUJD\n", 0, 2}, {"QUJD\r", 0, 3},
    };
    for (const auto& c : cases) EXPECT_THROW(decode(c.text, c.variant, c.strictness), std::runtime_error) << c.text;
}

TEST(Base64, ParseErrorKeepsTheGroupsAlreadyWritten) {
    corvo::base64_transform t;
    corvo::memory_stream out;
    EXPECT_THROW(corvo::transform::apply_to_string(t, "QUJDQU*D", out), std::runtime_error);
    EXPECT_EQ(contents(out), "ABC");
}

TEST(Base64, DecodeCountLimitsCharactersReadIgnoredOnesIncluded) {
    struct count_case {
        std::string text;
        std::int64_t count;
        std::string bytes;
        std::uint64_t consumed;
    };
    const count_case cases[] = {
        {"QUJDQUJD", 0, "", 0},
        {"QUJDQUJD", 4, "ABC", 4},
        {"QUJDQUJD", 6, "ABCA", 6},
        {"QU\r\nJD", 4, "A", 4},  // the line break used up two of the four
        {"QUJD\r\nQUJD", 10, "ABCABC", 10},
        {"QUJD", 100, "ABC", 4},
    };
    for (const auto& c : cases) {
        corvo::memory_stream in(c.text.data(), c.text.size());
        corvo::memory_stream out;
        corvo::base64_transform t;
        EXPECT_EQ(t.decode(in, out, c.count), c.bytes.size()) << c.text << "/" << c.count;
        EXPECT_EQ(contents(out), c.bytes) << c.text << "/" << c.count;
        EXPECT_EQ(in.position(), c.consumed) << c.text << "/" << c.count;
    }
}

TEST(Base64, ShortWritesStopAndReportWhatWasWritten) {
    corvo::base64_transform t;
    const std::string bytes = "foobarfoobar";
    corvo::memory_stream in(bytes.data(), bytes.size());
    limited_sink sink(6);
    EXPECT_EQ(t.encode(in, sink, -1), 6u);
    EXPECT_EQ(sink.data, "Zm9vYm");
    EXPECT_EQ(in.position(), 6u);

    const std::string text = "Zm9vYmFyZm9v";
    corvo::memory_stream encoded(text.data(), text.size());
    limited_sink small(4);
    EXPECT_EQ(t.decode(encoded, small, -1), 4u);
    EXPECT_EQ(small.data, "foob");
    EXPECT_EQ(encoded.position(), 8u);
}

TEST(Base64, WideTextsDecodeAndEncode) {
    corvo::base64_transform t;
    corvo::memory_stream out;
    EXPECT_EQ(corvo::transform::apply_to_wide(t, u"Zm9v\r\nYmFy", out), 6u);
    EXPECT_EQ(contents(out), "foobar");

    corvo::memory_stream untouched;
    EXPECT_THROW(corvo::transform::apply_to_wide(t, u"Zm9v\u00e9YmFy", untouched), std::runtime_error);
    EXPECT_EQ(untouched.size(), 0u);  // rejected before anything is decoded

    t.set_strictness(0);
    corvo::memory_stream lenient;
    EXPECT_EQ(corvo::transform::apply_to_wide(t, u"Zm9v\u00e9\u4e2dYmFy", lenient), 6u);
    EXPECT_EQ(contents(lenient), "foobar");
    EXPECT_EQ(corvo::transform::apply_to_wide(t, u"", lenient), 0u);

    const std::string bytes = "\xFB\xFF";
    corvo::memory_stream in(bytes.data(), bytes.size());
    corvo::wstring text = u"stale";
    EXPECT_EQ(corvo::transform::encode_to_string(t, in, text, -1), 4u);
    EXPECT_EQ(text, u"+/8=");
    EXPECT_EQ(corvo::transform::encode_to_string(t, in, text, -1), 0u);  // nothing left
    EXPECT_EQ(text, u"");
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= bytes.size(); n += 37)
        for (int variant : {0, 1}) {
            const std::string part = bytes.substr(0, n);
            EXPECT_EQ(decode(encode(part, variant, 20), variant), part) << n << "/" << variant;
        }
}

}  // namespace
