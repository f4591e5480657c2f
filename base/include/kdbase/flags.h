#pragma once
// A set of bits named by an enum class whose values are single bits. Sets are
// OR-ed, AND-ed and tested; a set never mixes with a plain number or with the
// bits of another enum. Where a set leaves the program (the log, the panel)
// or comes in from outside, value() and of_value() give and take its number.
// A set returned by value is a result to look at: dropping one is a warning.
#include <type_traits>

namespace kdbase {

template <typename Bit>
requires std::is_enum_v<Bit> && std::is_unsigned_v<std::underlying_type_t<Bit>>
class [[nodiscard]] flags {
public:
    using value_type = std::underlying_type_t<Bit>;

    constexpr flags() = default;  // the empty set
    constexpr flags(Bit bit) : value_(static_cast<value_type>(bit)) {}

    static constexpr flags of_value(value_type value) {
        flags f;
        f.value_ = value;
        return f;
    }
    constexpr value_type value() const { return value_; }

    // True when any bit is set.
    constexpr explicit operator bool() const { return value_ != 0; }
    // True when every bit of other is set (and other is not empty).
    constexpr bool has(flags other) const { return other.value_ != 0 && (value_ & other.value_) == other.value_; }

    constexpr flags& operator|=(flags other) {
        value_ |= other.value_;
        return *this;
    }
    constexpr flags& operator&=(flags other) {
        value_ &= other.value_;
        return *this;
    }
    friend constexpr flags operator|(flags a, flags b) { return a |= b; }
    friend constexpr flags operator&(flags a, flags b) { return a &= b; }
    friend constexpr bool operator==(flags, flags) = default;

private:
    value_type value_ = 0;
};

}  // namespace kdbase
