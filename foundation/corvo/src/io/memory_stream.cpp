/*
 * Byte stream over memory that either owns a growable buffer or reads a caller's block that was
 * attached without copying. Reads, sizes and indexes go through bytes() and size(), which pick the
 * attached block when one is set, so both modes share one position. While a block is attached,
 * write, resize and data_at throw, and can_write reports false; set_capacity also throws unless
 * given 0. Growth goes through growth_capacity and reallocate, which keep size_ within capacity_
 * and position_ within size_.
 */
#include <corvo/memory_stream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <corvo/checked_copy.h>

namespace corvo {

namespace {

// Upper bound on size and capacity: the largest signed 64-bit value, so every size also fits the
// signed int64 that seek works in.
constexpr std::uint64_t default_max_size = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

// Empty, owned and writable; the other constructors delegate here so max_size_ is set before
// resize checks against it.
memory_stream::memory_stream() : max_size_(default_max_size) {}

// Only the pointer is kept, so the caller's block must stay valid until the next attach or reset.
memory_stream::memory_stream(const void* data, std::size_t length) : memory_stream() {
    attach(data, length);
}

// Owned stream of n bytes, each set to fill, with the position at 0.
memory_stream::memory_stream(std::uint64_t n, std::uint8_t fill) : memory_stream() {
    resize(n, fill);
}

memory_stream::~memory_stream() = default;

// Back to the freshly constructed state, undoing any attachment and restoring the default max
// size.
void memory_stream::reset() {
    buffer_.reset();
    size_ = capacity_ = position_ = 0;
    max_size_ = default_max_size;
    attached_ = nullptr;
    attached_length_ = 0;
}

const std::uint8_t* memory_stream::bytes() const {
    return attached_ ? attached_ : buffer_.get();
}

bool memory_stream::can_read() const {
    return true;
}

bool memory_stream::can_write() const {
    return attached_ == nullptr;
}

std::uint64_t memory_stream::size() const {
    return attached_ ? attached_length_ : size_;
}

std::uint64_t memory_stream::max_size() const {
    return max_size_;
}

std::uint64_t memory_stream::position() const {
    return position_;
}

// Capacity for needed bytes: 20% headroom up to 10240 bytes and 50% above, rounded up past the
// next multiple of 20, capped at max_size_. Example: 1000 gives 200 headroom and 20 * (1200 / 20 +
// 1) = 1220; 20000 gives 30020. Zero needs no buffer and returns 0.
std::size_t memory_stream::growth_capacity(std::uint64_t needed) const {
    if (needed == 0) return 0;
    if (needed > max_size_ || static_cast<std::int64_t>(needed) < 0) throw std::length_error("invalid size");
    const std::uint64_t grow = needed <= 10240 ? needed * 20 / 100 : needed * 50 / 100;
    const std::uint64_t capacity = 20 * ((needed + grow) / 20 + 1);
    return static_cast<std::size_t>(std::min(capacity, max_size_));
}

// Moves the first min(capacity, size_) bytes into a fresh uninitialised buffer; capacity 0 frees
// the buffer, and a capacity below size_ truncates the data.
void memory_stream::reallocate(std::size_t capacity) {
    std::unique_ptr<std::uint8_t[]> fresh;
    const std::size_t keep = std::min(capacity, size_);
    if (capacity > 0) {
        fresh = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (keep > 0) checked_copy(fresh.get(), capacity, buffer_.get(), keep);
    }
    buffer_ = std::move(fresh);
    capacity_ = capacity;
    size_ = keep;
    // A shrunken buffer must not leave the position beyond the data.
    position_ = std::min(position_, size_);
}

void memory_stream::attach(const void* data, std::size_t length) {
    if (data == nullptr && length > 0) throw std::invalid_argument("invalid pointer");
    if (buffer_ || attached_) reset();
    if (data == nullptr) return;
    attached_ = static_cast<const std::uint8_t*>(data);
    attached_length_ = length;
}

std::size_t memory_stream::read(void* buffer, std::size_t n) {
    if (buffer == nullptr) {
        if (n == 0) return 0;
        throw std::invalid_argument("invalid pointer");
    }
    if (n == 0) return 0;
    // The count is cut to what lies between position and end, so a read at the end returns 0
    // rather than throwing.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(remaining())));
    if (k == 0) return 0;
    // The destination bound is n, the length the caller gave for its buffer.
    checked_copy(buffer, n, bytes() + position_, k);
    position_ += k;
    return k;
}

std::size_t memory_stream::write(const void* buffer, std::size_t n) {
    if (attached_) throw std::logic_error("read-only error");
    if (buffer == nullptr) {
        if (n == 0) return 0;
        throw std::invalid_argument("invalid pointer");
    }
    if (n == 0) return 0;
    // Worked in 64 bits; end < n catches wrap-around.
    const std::uint64_t end = static_cast<std::uint64_t>(position_) + n;
    if (end < n || end > max_size_) throw std::length_error("invalid size");
    // seek keeps the position within size, so a write never leaves a gap; size_ grows before the
    // copy so the new bytes count as data.
    if (end > size_) {
        if (end > capacity_) reallocate(growth_capacity(end));
        size_ = static_cast<std::size_t>(end);
    }
    checked_copy(buffer_.get() + position_, capacity_ - position_, buffer, n);
    position_ += n;
    return n;
}

// Any origin other than seek_current and seek_end counts from the start. The result is clamped to
// [0, size]: at position 5 of 10, offset -20 from the current position lands on 0, and an offset
// past the end stops at the end.
std::uint64_t memory_stream::seek(std::int64_t offset, int origin) {
    const std::int64_t end = static_cast<std::int64_t>(size());
    std::int64_t base = 0;
    if (origin == seek_current)
        base = static_cast<std::int64_t>(position_);
    else if (origin == seek_end)
        base = end;
    std::int64_t target;
    // On signed overflow the target saturates toward the side the offset points to.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : end;
    position_ = static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, end));
    return position_;
}

void memory_stream::resize(std::uint64_t n, std::uint8_t fill) {
    if (attached_) throw std::logic_error("read-only error");
    // Kept before reallocate, which may lower size_, so the fill starts where the old data ended.
    const std::uint64_t old_size = size_;
    // The second test is unsigned on purpose: it shrinks the buffer after large
    // cuts, and reallocates on every resize while the capacity exceeds twice the size.
    const std::uint64_t shrink_below = 2 * static_cast<std::uint64_t>(size_) - capacity_;
    // Example: size 1000 in capacity 1220 gives 780, so resize(700) reallocates to
    // growth_capacity(700) = 860.
    if (n > capacity_ || n < shrink_below) {
        const std::size_t capacity = growth_capacity(n);
        reallocate(capacity);
    }
    // Only bytes past the old end get fill; bytes kept on a shrink are untouched.
    if (n > old_size) std::memset(buffer_.get() + old_size, fill, static_cast<std::size_t>(n - old_size));
    size_ = static_cast<std::size_t>(n);
    position_ = std::min(position_, size_);
}

void memory_stream::set_capacity(std::size_t c) {
    // Zero resets the stream, attached or not.
    if (c == 0) {
        reset();
        return;
    }
    if (attached_) throw std::logic_error("read-only error");
    if (c == capacity_) return;
    if (c > max_size_) throw std::length_error("invalid size");
    reallocate(c);
}

// Writable pointer into owned data; the index must be below size.
std::uint8_t* memory_stream::data_at(std::uint64_t i) {
    if (attached_) throw std::logic_error("read-only error");
    if (i >= size_) throw std::out_of_range("invalid index");
    return buffer_.get() + i;
}

}  // namespace corvo
