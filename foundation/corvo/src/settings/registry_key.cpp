/*
 * Wraps one registry key for the settings code. create and open set the handle, access level, hive
 * and path together, and close resets all four. Every read or write first checks that state
 * through require_open or require_writable. Numbers and text are built and decoded here as
 * little-endian bytes, and the value kind the platform reports decides which reader applies. The
 * view chosen with set_view is folded into the rights of each later create, open and delete, so
 * changing the view closes the key.
 */
#include <corvo/registry_key.h>

#include <corvo/number_text.h>
#include <platform/process.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvo {

namespace {

// Paths of this many units or more are rejected by create, open and delete_key, so the longest
// accepted path has 254 units.
constexpr std::size_t max_path_units = 255;
// Enumeration reads names into a buffer of this many units, the NUL included.
constexpr std::size_t max_value_name_units = 255;
// Limit on string data in bytes, with the terminating NUL included: write_string_typed takes at
// most 8190 units of text, since (8190 + 1) * 2 = 16382.
constexpr std::size_t max_string_bytes = 16382;
constexpr std::uint32_t key_read = 0x20019;
constexpr std::uint32_t key_write_rights = 0x20006;  // KEY_CREATE_SUB_KEY | KEY_SET_VALUE
constexpr std::uint32_t key_all_access = 0xF003F;

// Reports a failed registry call or bad data as std::runtime_error carrying the given message.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}

// The registry of this library's programs lives in the maker's folder.
constexpr char registry_folder_name[] = "Morrowfen";

}  // namespace

// std::call_once sets the folder name exactly once, even when several threads construct keys at
// the same time; later calls return at once.
void init_registry() {
    static std::once_flag once;
    std::call_once(once, [] { platform::reg_set_folder_name(registry_folder_name); });
}

// A module loaded by a host that never ran our start-up still finds its keys.
registry_key::registry_key() {
    init_registry();
}

registry_key::~registry_key() {
    close();
}

void registry_key::require_open() const {
    if (access_ == registry_closed) throw std::logic_error("invalid state");
}

// Used before each write, flush, recreate and delete_value: a key opened with registry_read throws
// logic_error before any platform call is made.
void registry_key::require_writable() const {
    require_open();
    if (access_ != registry_read_write) throw std::logic_error("read-only error");
}

// The default view adds no flag; the 32-bit and 64-bit views add the matching WOW64 flag to the
// requested rights.
std::uint32_t registry_key::view_flag() const {
    if (view_ == registry_view_32) return platform::reg_wow64_32key;
    if (view_ == registry_view_64) return platform::reg_wow64_64key;
    return 0;
}

// The open handle was obtained with the old view's flag, so it is closed rather than kept under
// the wrong view. Setting the view already in use keeps the key open.
void registry_key::set_view(registry_view view) {
    if (view == view_) return;
    close();
    view_ = view;
}

// Unlike open, an empty path is refused here. The current key is closed only after the new handle
// is obtained, so a failed create returns false and leaves any open key untouched. A created key
// is always read-write.
bool registry_key::create(registry_hive hive, const wstring& path) {
    if (path.empty() || path.size() >= max_path_units) throw std::invalid_argument("invalid argument");
    platform::reg_key k;
    if (platform::reg_create_key(hive, path, key_all_access | view_flag(), k) != platform::reg_success) return false;
    close();
    handle_ = std::move(k);
    access_ = registry_read_write;
    hive_ = hive;
    path_ = path;
    return true;
}

// Read access asks only for the read rights, and read-write adds the rights to create subkeys and
// set values. As with create, a failure returns false with the previous key still open. An access
// level other than these two throws.
bool registry_key::open(registry_hive hive, const wstring& path, int access) {
    if (path.size() >= max_path_units) throw std::invalid_argument("invalid argument");
    if (access != registry_read && access != registry_read_write) throw std::invalid_argument("invalid argument");
    std::uint32_t rights = key_read | view_flag();
    if (access == registry_read_write) rights |= key_write_rights;
    platform::reg_key k;
    if (platform::reg_open_key(hive, path, rights, k) != platform::reg_success) return false;
    close();
    handle_ = std::move(k);
    access_ = access;
    hive_ = hive;
    path_ = path;
    return true;
}

void registry_key::close() {
    handle_.close();
    access_ = registry_closed;
    hive_ = 0;
    path_.clear();
}

bool registry_key::delete_key(registry_hive hive, const wstring& path) {
    if (path.size() >= max_path_units) throw std::invalid_argument("invalid argument");
    // Deleting the key this object holds closes it first, so the handle never refers to a removed
    // key. A different hive or path leaves the key open.
    if (access_ != registry_closed && hive == hive_ && path == path_) close();
    return platform::reg_delete_key(hive, path, view_flag()) == platform::reg_success;
}

// Hive and path are copied before delete_key because that call closes this key and clears path_.
// If the deletion fails, the key is closed anyway and false is returned. If it succeeds, create
// reopens the path read-write.
bool registry_key::recreate() {
    require_writable();
    registry_hive hive = hive_;
    wstring path = path_;
    if (!delete_key(hive, path)) {
        close();
        return false;
    }
    return create(hive, path);
}

bool registry_key::flush() {
    require_writable();
    return platform::reg_flush_key(handle_) == platform::reg_success;
}

// The count is read from the platform on every call. A count above INT_MAX is treated as a failure
// rather than truncated.
int registry_key::value_count() {
    require_open();
    std::uint32_t values = 0;
    if (platform::reg_query_info_key(handle_, nullptr, &values) != platform::reg_success ||
        values > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        fail("failed");
    return static_cast<int>(values);
}

wstring registry_key::value_name(int index) {
    require_open();
    // The index is checked against a count queried now, not a cached one.
    if (index < 0 || index >= value_count()) throw std::out_of_range("invalid index");
    char16_t buf[max_value_name_units];
    // units carries the buffer size in and the length to copy out; the result string is built from
    // that count.
    std::uint32_t units = max_value_name_units;
    if (platform::reg_enum_value(handle_, static_cast<std::uint32_t>(index), buf, &units) != platform::reg_success)
        fail("failed");
    return wstring(buf, units);
}

bool registry_key::has_value(const wstring& name) {
    require_open();
    std::uint32_t size = 0;
    // Only the size is asked for, with no data buffer, so existence is tested without reading the
    // data.
    return platform::reg_query_value(handle_, name, nullptr, nullptr, &size) == platform::reg_success;
}

std::uint32_t registry_key::query_type(const wstring& name) {
    require_open();
    std::uint32_t type = 0, size = 0;
    if (platform::reg_query_value(handle_, name, &type, nullptr, &size) != platform::reg_success) fail("not found");
    return type;
}

// Any type outside the six listed maps to registry_kind_other, so every reader refuses it the same
// way.
registry_value_kind registry_key::value_kind(const wstring& name) {
    switch (query_type(name)) {
        case platform::reg_sz:
            return registry_kind_sz;
        case platform::reg_expand_sz:
            return registry_kind_expand_sz;
        case platform::reg_binary:
            return registry_kind_binary;
        case platform::reg_dword:
            return registry_kind_dword;
        case platform::reg_multi_sz:
            return registry_kind_multi_sz;
        case platform::reg_qword:
            return registry_kind_qword;
        default:
            return registry_kind_other;
    }
}

// Reads a value whose data must be exactly size bytes; any other size is not
// a value of that type.
void registry_key::query_exact(const wstring& name, void* data, std::uint32_t size) {
    // The size is read and checked first, then read again together with the data. The value can
    // change between the two calls, and the second check catches a value rewritten to another
    // size.
    std::uint32_t actual = 0;
    if (platform::reg_query_value(handle_, name, nullptr, nullptr, &actual) != platform::reg_success) fail("failed");
    if (actual != size) fail("invalid type");
    std::vector<std::uint8_t> buf(size);
    if (platform::reg_query_value(handle_, name, nullptr, buf.data(), &actual) != platform::reg_success ||
        actual != size)
        fail("failed");
    std::memcpy(data, buf.data(), size);
}

std::int32_t registry_key::read_dword(const wstring& name) {
    registry_value_kind kind = value_kind(name);
    if (kind == registry_kind_dword) {
        std::uint8_t b[4];
        query_exact(name, b, 4);
        // The bytes are little-endian. b[3] is widened before the shift so its top bit does not
        // overflow a signed int. Example: FF FF FF FF gives 0xFFFFFFFF, which is returned as -1.
        std::uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return static_cast<std::int32_t>(v);
    }
    // A qword is accepted only when it fits: 2147483647 reads back, while 2147483648 throws
    // range_error.
    if (kind == registry_kind_qword) {
        std::int64_t v = read_integer(name);
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw std::range_error("range error");
        return static_cast<std::int32_t>(v);
    }
    fail("invalid type");
}

std::int64_t registry_key::read_integer(const wstring& name) {
    registry_value_kind kind = value_kind(name);
    if (kind == registry_kind_qword) {
        std::uint8_t b[8];
        query_exact(name, b, 8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return static_cast<std::int64_t>(v);
    }
    // A dword goes through read_dword and is sign-extended, so a stored 0xFFFFFFFF reads as -1,
    // not 4294967295.
    if (kind == registry_kind_dword) return read_dword(name);
    fail("invalid type");
}

wstring registry_key::read_string(const wstring& name) {
    registry_value_kind kind = value_kind(name);
    // Numbers come back as signed decimal text; for example, a dword of -1 gives "-1".
    if (kind == registry_kind_dword || kind == registry_kind_qword)
        return format_integer_w(read_integer(name), number_signed);
    if (kind != registry_kind_sz && kind != registry_kind_expand_sz && kind != registry_kind_multi_sz)
        fail("invalid type");
    std::uint32_t size = 0;
    if (platform::reg_query_value(handle_, name, nullptr, nullptr, &size) != platform::reg_success) fail("not found");
    // Empty or odd-sized data cannot hold whole UTF-16 units, so it reads as empty text.
    if (size == 0 || size % 2 != 0) return {};
    std::vector<std::uint8_t> buf(size);
    if (platform::reg_query_value(handle_, name, nullptr, buf.data(), &size) != platform::reg_success) fail("failed");
    // Decoded from the size the second query reports, two little-endian bytes per unit. Only one
    // trailing NUL is dropped, so a multi-string keeps its inner separators. Example: 6 bytes for
    // "ab" plus NUL give three units, then "ab".
    wstring text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// A value whose name enumeration could not read back would make every
// listing of the key fail from then on.
void registry_key::require_value_name(const wstring& name) {
    // The enumeration buffer holds max_value_name_units units including the NUL, so a name may
    // have at most 254 units.
    if (name.size() >= max_value_name_units) throw std::invalid_argument("invalid argument");
}

void registry_key::write_dword(const wstring& name, std::int32_t value) {
    require_writable();
    require_value_name(name);
    auto v = static_cast<std::uint32_t>(value);
    // Stored as four little-endian bytes: -1 becomes FF FF FF FF, which read_dword turns back into
    // -1.
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    if (platform::reg_set_value(handle_, name, platform::reg_dword, b, 4) != platform::reg_success) fail("failed");
}

void registry_key::write_qword(const wstring& name, std::int64_t value) {
    require_writable();
    require_value_name(name);
    auto v = static_cast<std::uint64_t>(value);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    if (platform::reg_set_value(handle_, name, platform::reg_qword, b, 8) != platform::reg_success) fail("failed");
}

void registry_key::write_string(const wstring& name, const wstring& text) {
    write_string_typed(name, text, reg_type_sz);
}

void registry_key::write_string_typed(const wstring& name, const wstring& text, std::uint32_t type) {
    require_writable();
    require_value_name(name);
    // Only string types: anything else would store text under a type that
    // readers take for numbers or bytes.
    if (type != reg_type_sz && type != reg_type_expand_sz && type != reg_type_multi_sz)
        throw std::invalid_argument("invalid argument");
    // One unit more than the text, for the terminating NUL, at two bytes each. "ab" takes 6 bytes,
    // and the vector's zero fill supplies the last two.
    std::size_t bytes = (text.size() + 1) * 2;
    if (bytes > max_string_bytes) throw std::length_error("invalid size");
    std::vector<std::uint8_t> data(bytes, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        data[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        data[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    if (platform::reg_set_value(handle_, name, type, data.data(), static_cast<std::uint32_t>(bytes)) !=
        platform::reg_success)
        fail("failed");
}

bool registry_key::delete_value(const wstring& name) {
    require_writable();
    return platform::reg_delete_value(handle_, name) == platform::reg_success;
}

bool is_wow64_process() {
    // Only a 32-bit build can run under WOW64. Such a build is taken to do so when the machine
    // reports a 64-bit x86 or ARM architecture name.
    if (sizeof(void*) != 4) return false;
    const std::string m = platform::process::machine_name();
    return m == "x86_64" || m == "aarch64";
}

bool running_on_wow64() {
    // Computed once, on the first call, using the thread-safe initialisation of a function-local
    // static.
    static const bool answer = is_wow64_process();
    return answer;
}

}  // namespace corvo
