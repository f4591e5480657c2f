/*
 * Converts a hive tree to and from its file bytes, and looks up or creates keys by path using
 * ASCII case-insensitive names. writer appends little-endian fields and walks keys depth-first:
 * id, name, values, then subkeys. reader reads the same order back and rejects anything malformed.
 * serialize builds the payload first, so its size and CRC-32 can go into the 24-byte header in
 * front of it. parse checks the header and CRC, then reads the tree, and assigns to out only after
 * every check passes.
 */
#include "hive.h"

#include <platform/registry.h>

#include <boost/crc.hpp>

#include <algorithm>
#include <set>

namespace platform::hive {

namespace {

// Only ASCII a to z are changed: u'a' (0x61) becomes 0x41, and every other unit, including
// non-ASCII letters, is returned unchanged.
char16_t fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Duplicate checks in reader insert these folded copies into sets, so two names count as the same
// exactly when names_equal says so.
corvo::wstring folded(const corvo::wstring& s) {
    corvo::wstring r(s);
    for (auto& c : r) c = fold(c);
    return r;
}

std::uint32_t crc_of(const std::uint8_t* p, std::size_t n) {
    boost::crc_32_type crc;
    crc.process_bytes(p, n);
    return crc.checksum();
}

class writer {
public:
    // Low byte first: 0x01020304 is appended as 04 03 02 01.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The count is in UTF-16 units, not bytes; each unit is then written low byte first.
    void name(const corvo::wstring& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            out.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
    void bytes(const std::vector<std::uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    // The field order must match reader::key_record exactly, because parse reads the bytes back in
    // this order.
    void key_record(const key& k) {
        u64(k.id);
        name(k.name);
        u32(static_cast<std::uint32_t>(k.values.size()));
        for (const auto& v : k.values) {
            name(v.name);
            u32(v.type);
            u32(static_cast<std::uint32_t>(v.data.size()));
            bytes(v.data);
        }
        u32(static_cast<std::uint32_t>(k.subkeys.size()));
        for (const auto& s : k.subkeys) key_record(*s);
    }
    std::vector<std::uint8_t> out;
};

// Every count and size is checked against the bytes that remain before
// anything is allocated, so a damaged file cannot ask for more memory than
// its own size.
class reader {
public:
    reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}

    bool u32(std::uint32_t& v) {
        // pos_ never passes n_, so n_ - pos_ cannot wrap, and comparing what remains avoids the
        // overflow that pos_ + 4 could cause.
        if (n_ - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (n_ - pos_ < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool name(corvo::wstring& s, std::size_t max_units) {
        std::uint32_t units;
        // Before resizing, units is bounded both by max_units and by the bytes left: with 5 bytes
        // left, at most 2 units are accepted.
        if (!u32(units) || units > max_units || (n_ - pos_) / 2 < units) return false;
        s.resize(units);
        for (std::uint32_t i = 0; i < units; ++i)
            s[i] = static_cast<char16_t>(p_[pos_ + 2 * i] | (p_[pos_ + 2 * i + 1] << 8));
        pos_ += 2 * static_cast<std::size_t>(units);
        return true;
    }
    // ids is shared across the whole recursion, so an id must be unique in the entire tree, not
    // only among siblings.
    bool key_record(key& k, std::size_t depth, std::uint64_t next_id, std::set<std::uint64_t>& ids) {
        if (depth > max_depth) return false;
        if (!u64(k.id) || k.id == 0 || k.id >= next_id || !ids.insert(k.id).second) return false;
        if (!name(k.name, reg_max_key_name)) return false;
        // The root must have an empty name and every other key a non-empty one, since find and
        // create treat names as backslash-free path components.
        if (depth == 0 ? !k.name.empty() : k.name.empty()) return false;
        if (depth > 0 && k.name.find(u'\\') != corvo::wstring::npos) return false;
        std::uint32_t count;
        if (!u32(count)) return false;
        std::set<corvo::wstring> seen;
        for (std::uint32_t i = 0; i < count; ++i) {
            value v;
            std::uint32_t size;
            if (!name(v.name, reg_max_value_name) || !u32(v.type) || !u32(size)) return false;
            if (size > reg_max_value_data || n_ - pos_ < size) return false;
            // Value names must be unique within a key, and subkey names below must be too, after
            // case folding.
            if (!seen.insert(folded(v.name)).second) return false;
            v.data.assign(p_ + pos_, p_ + pos_ + size);
            pos_ += size;
            k.values.push_back(std::move(v));
        }
        if (!u32(count)) return false;
        seen.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            auto sub = std::make_unique<key>();
            if (!key_record(*sub, depth + 1, next_id, ids)) return false;
            if (!seen.insert(folded(sub->name)).second) return false;
            k.subkeys.push_back(std::move(sub));
        }
        return true;
    }
    // parse rejects any bytes left over after the root key.
    bool at_end() const { return pos_ == n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

constexpr std::size_t header_size = 24;

}  // namespace

hive_data hive_data::empty() {
    hive_data d;
    // Ids start at 1 for the root, so the first key that create adds gets id 2.
    d.root.id = 1;
    d.next_id = 2;
    return d;
}

bool names_equal(const corvo::wstring& a, const corvo::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

namespace {
key* child(key& k, const corvo::wstring& name) {
    for (auto& s : k.subkeys)
        if (names_equal(s->name, name)) return s.get();
    return nullptr;
}
}  // namespace

key* find(key& root, const std::vector<corvo::wstring>& path) {
    key* k = &root;
    for (const auto& c : path) {
        k = child(*k, c);
        if (k == nullptr) return nullptr;
    }
    return k;
}

value* find_value(key& k, const corvo::wstring& name) {
    for (auto& v : k.values)
        if (names_equal(v.name, name)) return &v;
    return nullptr;
}

key* create(hive_data& d, const std::vector<corvo::wstring>& path, bool& created) {
    created = false;
    key* k = &d.root;
    for (const auto& c : path) {
        key* next = child(*k, c);
        if (next == nullptr) {
            // Parents added in earlier passes of this loop stay in d, and created may already be
            // true when null is returned.
            if (d.next_id >= max_next_id) return nullptr;
            auto n = std::make_unique<key>();
            n->id = d.next_id++;
            n->name = c;
            next = n.get();
            k->subkeys.push_back(std::move(n));
            created = true;
        }
        k = next;
    }
    return k;
}

// On a miss this returns early, leaving out holding only the stored names of the prefix that
// matched.
void stored_path(key& root, const std::vector<corvo::wstring>& path, std::vector<corvo::wstring>& out) {
    out.clear();
    key* k = &root;
    for (const auto& c : path) {
        k = child(*k, c);
        if (k == nullptr) return;
        out.push_back(k->name);
    }
}

bool parse(const std::vector<std::uint8_t>& bytes, hive_data& out) {
    reader head(bytes.data(), bytes.size());
    std::uint32_t m, ver, crc, reserved;
    std::uint64_t size;
    if (!head.u32(m) || !head.u32(ver) || !head.u64(size) || !head.u32(crc) || !head.u32(reserved)) return false;
    if (m != magic || ver != version || reserved != 0) return false;
    // The header read above already proved at least 24 bytes, so the subtraction cannot wrap; any
    // trailing or missing byte fails here.
    if (size != bytes.size() - header_size) return false;
    const std::uint8_t* payload = bytes.data() + header_size;
    if (crc_of(payload, static_cast<std::size_t>(size)) != crc) return false;
    reader r(payload, static_cast<std::size_t>(size));
    hive_data d;
    std::set<std::uint64_t> ids;
    // Every key id must be below next_id, so create never hands out an id already in the file.
    if (!r.u64(d.next_id) || d.next_id > max_next_id) return false;
    if (!r.key_record(d.root, 0, d.next_id, ids) || !r.at_end()) return false;
    out = std::move(d);
    return true;
}

std::vector<std::uint8_t> serialize(const hive_data& d) {
    writer payload;
    payload.u64(d.next_id);
    payload.key_record(d.root);
    // The header is written after the payload is built, so its size and CRC are known; the
    // reserved field is always 0.
    writer w;
    w.u32(magic);
    w.u32(version);
    w.u64(payload.out.size());
    w.u32(crc_of(payload.out.data(), payload.out.size()));
    w.u32(0);
    w.bytes(payload.out);
    return w.out;
}

}  // namespace platform::hive
