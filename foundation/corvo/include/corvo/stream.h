#pragma once
// Byte streams: the abstract stream with typed values, length-prefixed strings,
// copy and text lines, and the seekable stream with size, position, CRC-32,
// byte-order marks and encoding detection.
#include <cstddef>
#include <cstdint>
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

// byte_order(): only byte_order_big swaps; host order is little-endian here.
inline constexpr int byte_order_host = 0;
inline constexpr int byte_order_big = 1;
inline constexpr int byte_order_little = 2;

// newline_mode(): terminator of the text-line operations.
inline constexpr int newline_none = 0;  // and every value not listed
inline constexpr int newline_nul = 1;
inline constexpr int newline_lf = 2;
inline constexpr int newline_crlf = 3;
inline constexpr int newline_cr = 4;
inline constexpr int newline_default = 5;  // taken as newline_crlf

// text_encoding(): encoding of the text-line operations.
inline constexpr int encoding_raw = 0;  // and every value not listed
inline constexpr int encoding_utf8 = 1;
inline constexpr int encoding_utf16 = 2;
inline constexpr int encoding_utf32 = 3;
inline constexpr int encoding_code_page = 4;  // 8-bit text in code_page()

// Largest string byte count every reader of this program accepts.
inline constexpr std::size_t stream_string_limit = 0xA00000;

// Origins of seekable_stream::seek; any other value counts as seek_begin.
inline constexpr int seek_begin = 0;
inline constexpr int seek_current = 1;
inline constexpr int seek_end = 2;

class stream {
public:
    stream() = default;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    virtual ~stream();

    // Format: byte order, newline mode, text encoding and code page.
    virtual void copy_format(const stream& other);
    virtual bool same_format(const stream& other) const;

    virtual bool is_open() const;  // can_read() || can_write()
    virtual bool is_seekable() const;

    virtual int byte_order() const { return byte_order_; }
    virtual void set_byte_order(int order) { byte_order_ = order; }
    virtual int newline_mode() const { return newline_mode_; }
    virtual void set_newline_mode(int mode) { newline_mode_ = mode; }
    virtual int text_encoding() const { return text_encoding_; }
    virtual void set_text_encoding(int encoding) { text_encoding_ = encoding; }
    virtual int code_page() const { return code_page_; }
    void set_code_page(int charset) { code_page_ = charset; }

    virtual bool can_read() const = 0;
    virtual bool can_write() const = 0;
    virtual std::int64_t remaining() const = 0;

    // Bytes read; fewer than n (0 at the end) only when the data ends.
    virtual std::size_t read(void* buffer, std::size_t n) = 0;
    // Bytes written.
    virtual std::size_t write(const void* buffer, std::size_t n) = 0;

    // Moves up to n bytes (n < 0: all that remains of the source) in 64 KiB chunks.
    virtual std::uint64_t copy_from(stream& source, std::int64_t n);
    virtual std::uint64_t copy_to(stream& target, std::int64_t n);

    // Typed values: the result is what read/write returned (the width on success).
    // With byte_order_big the bytes are reversed on the way in and out.
    std::size_t read_u8(std::uint8_t& value);
    std::size_t read_i8(std::int8_t& value);
    std::size_t read_u16(std::uint16_t& value);
    std::size_t read_i16(std::int16_t& value);
    std::size_t read_u32(std::uint32_t& value);
    std::size_t read_i32(std::int32_t& value);
    std::size_t read_u64(std::uint64_t& value);
    std::size_t read_i64(std::int64_t& value);
    std::size_t read_float(float& value);
    std::size_t read_double(double& value);

    std::size_t write_u8(std::uint8_t value);
    std::size_t write_i8(std::int8_t value);
    std::size_t write_u16(std::uint16_t value);
    std::size_t write_i16(std::int16_t value);
    std::size_t write_u32(std::uint32_t value);
    std::size_t write_i32(std::int32_t value);
    std::size_t write_u64(std::uint64_t value);
    std::size_t write_i64(std::int64_t value);
    std::size_t write_float(float value);
    std::size_t write_double(double value);

    // Strings: a u32 byte count (byte order applies) and the payload; wide
    // payloads are UTF-16 units, always little-endian. Results are bytes
    // consumed or written (4 + count); a read returns 0, consuming nothing,
    // when fewer than 4 bytes remain. A count above limit, an odd wide count
    // or a payload the stream does not hold throws std::length_error
    // "invalid size" after the count; the string is then empty.
    virtual std::size_t read_wstring(wstring& text, std::size_t limit);
    virtual std::size_t read_string(std::string& text, std::size_t limit);
    virtual std::size_t write_wstring(const wstring& text);
    virtual std::size_t write_string(const std::string& text);

    // Text lines in the stream's encoding and newline mode. Reads return the
    // units consumed (terminator included; 0 only at the end of the data);
    // limit -1 means none. Writes return the bytes written.
    virtual std::size_t read_line_w(wstring& line, int limit = -1);
    virtual std::size_t read_line(std::string& line, int limit = -1);
    virtual std::size_t write_line_w(const wstring& line);
    virtual std::size_t write_line(const std::string& line);

private:
    template <typename T>
    std::size_t read_value(T& value);
    template <typename T>
    std::size_t write_value(T value);
    template <typename Unit>
    std::size_t read_units(std::basic_string<Unit>& units, int limit);

    int byte_order_ = byte_order_host;
    int newline_mode_ = newline_default;
    int text_encoding_ = encoding_raw;
    int code_page_ = 0;
};

class seekable_stream : public stream {
public:
    bool is_seekable() const override;
    std::int64_t remaining() const override;  // size - position

    virtual bool is_empty() const;  // open and nothing remains
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t max_size() const = 0;
    virtual std::uint64_t position() const = 0;
    // Clamped to [0, size]; returns the new position.
    virtual std::uint64_t seek(std::int64_t offset, int origin) = 0;

    // Standard CRC-32 of the next n bytes (n < 0: all that remain); the position advances.
    virtual std::uint32_t crc32(std::int64_t n);

    // Recognises a byte-order mark at the position, sets encoding and byte order
    // and skips it; false leaves position and format unchanged.
    virtual bool read_bom();
    // read_bom, then (n > 0) a guess from the next n bytes; the position stays
    // where it was (after a mark when one was found).
    virtual bool detect_text(int n);
    // Writes the mark of the current encoding and byte order (UTF-8/16/32 only).
    virtual bool write_bom();

    void rewind() { seek(0, seek_begin); }
};

}  // namespace corvo
