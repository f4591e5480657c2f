#pragma once
// Message digests: the abstract digest, Tiger/192 (original 0x01 padding), and
// helpers that feed a stream into a digest and print a digest as hex text.
#include <kdbase/wstring.h>

#include <cstdint>
#include <vector>

namespace corvo {

class stream;

class hash {
public:
    virtual ~hash() = default;
    virtual void reset() = 0;
    virtual std::uint32_t size() = 0;
    // Adds bytes to the message; returns length. Null data with a length throws.
    virtual std::uint32_t update(const void* data, std::uint32_t length) = 0;
    // The digest of everything given so far; more bytes may follow.
    virtual std::uint32_t digest(std::vector<std::uint8_t>& out) = 0;

protected:
    hash() = default;
    hash(const hash&) = default;
    hash& operator=(const hash&) = default;
};

class tiger_hash : public hash {
public:
    tiger_hash();

    void reset() override;
    std::uint32_t size() override;
    std::uint32_t update(const void* data, std::uint32_t length) override;
    std::uint32_t digest(std::vector<std::uint8_t>& out) override;

private:
    void refresh_digest();

    std::uint64_t byte_count_ = 0;
    std::uint32_t buffered_ = 0;
    std::uint64_t state_[3] = {};
    std::uint64_t running_[3] = {};
    std::uint8_t block_[64] = {};
};

// Hashes at most limit bytes from the stream's position (negative: to the end)
// in 32 KiB chunks; returns the bytes hashed.
std::uint64_t hash_stream(hash& digest, stream& in, std::int64_t limit);

// The digest as upper-case hex pairs with the separator between them.
wstring hash_digest_text(hash& digest, const wstring& separator);

}  // namespace corvo
