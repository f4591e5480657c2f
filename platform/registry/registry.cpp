#include <platform/process.h>
#include <platform/registry.h>
#include <platform/store_file.h>
#include <platform/unique_fd.h>

#include "hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace platform {

struct reg_key::state {
    int file_hive = 0;                  // reg_hkcu, reg_hklm or reg_hkcc; 0 for the HKU root
    std::vector<corvo::wstring> comps;  // path inside the hive file
    std::uint64_t id = 0;               // identity of the key when it was opened
    std::uint32_t access = 0;
};

// Gives the free functions below the state of a key.
struct reg_access {
    static reg_key::state* get(const reg_key& k) { return k.state_.get(); }
    static void set(reg_key& k, std::unique_ptr<reg_key::state> s) { k.state_ = std::move(s); }
};

reg_key::reg_key() = default;
reg_key::~reg_key() = default;
reg_key::reg_key(reg_key&&) noexcept = default;
reg_key& reg_key::operator=(reg_key&&) noexcept = default;
void reg_key::close() {
    state_.reset();
}

namespace {

struct config {
    std::mutex mutex;
    std::string root;
    std::string folder_name;  // the company's folder that holds the hives
    std::set<int> read_only;
};

config& cfg() {
    static config c;
    return c;
}

const corvo::wstring classes_prefix[] = {u"Software", u"Classes"};

// The user whose hive is the current user's: the process's own, or the user
// a process elevated through pkexec works for.
bool acting_user(process::user_account& user) {
    return process::invoking_user(user);
}

uid_t current_user_id() {
    process::user_account user;
    return acting_user(user) ? user.uid : getuid();
}

corvo::wstring uid_name() {
    std::string s = std::to_string(current_user_id());
    return corvo::wstring(s.begin(), s.end());
}

bool is_hive_read_only(int file_hive) {
    auto& c = cfg();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.read_only.count(file_hive) != 0;
}

// Where a logical hive and path lead: which file, which path inside it, and
// whether it may be changed at all.
struct target {
    int file_hive = 0;  // 0: the virtual HKU root
    std::vector<corvo::wstring> comps;
    bool read_only = false;
    bool is_logical_root = false;
};

long split_path(const corvo::wstring& path, std::vector<corvo::wstring>& comps) {
    comps.clear();
    if (path.size() > reg_max_key_path) return reg_invalid_parameter;
    if (path.empty()) return reg_success;
    corvo::wstring p = path;
    if (p.back() == u'\\') p.pop_back();  // one trailing separator is tolerated
    if (p.empty() || p.front() == u'\\') return reg_invalid_parameter;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = p.find(u'\\', start);
        corvo::wstring c = p.substr(start, end == corvo::wstring::npos ? corvo::wstring::npos : end - start);
        if (c.empty() || c.size() > reg_max_key_name) return reg_invalid_parameter;
        comps.push_back(std::move(c));
        // Deeper keys could not be read back (HKCR adds two levels).
        if (comps.size() > hive::max_depth - 2) return reg_invalid_parameter;
        if (end == corvo::wstring::npos) break;
        start = end + 1;
    }
    return reg_success;
}

long resolve(int hive, const corvo::wstring& path, target& t) {
    std::vector<corvo::wstring> comps;
    long rc = split_path(path, comps);
    if (rc != reg_success) return rc;
    t = target{};
    t.is_logical_root = comps.empty();
    switch (hive) {
        case reg_hkcu:
        case reg_hklm:
        case reg_hkcc:
            t.file_hive = hive;
            t.comps = std::move(comps);
            break;
        case reg_hkcr:
            t.file_hive = reg_hklm;
            t.comps.assign(std::begin(classes_prefix), std::end(classes_prefix));
            t.comps.insert(t.comps.end(), comps.begin(), comps.end());
            break;
        case reg_hku:
            t.read_only = true;
            if (comps.empty()) {
                t.file_hive = 0;
            } else {
                if (!hive::names_equal(comps.front(), uid_name())) return reg_not_found;
                t.file_hive = reg_hkcu;
                t.comps.assign(comps.begin() + 1, comps.end());
            }
            break;
        default:
            return reg_invalid_handle;
    }
    if (t.file_hive != 0 && is_hive_read_only(t.file_hive)) t.read_only = true;
    return reg_success;
}

std::string env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] != '/') return {};
    return v;
}

std::string config_home() {
    process::user_account user;
    // pkexec's environment is root's: the folders are the user's by the user database.
    if (acting_user(user)) return user.home.empty() || user.home[0] != '/' ? std::string() : user.home + "/.config";
    std::string x = env_path("XDG_CONFIG_HOME");
    if (!x.empty()) return x;
    std::string home = env_path("HOME");
    if (home.empty()) return {};
    return home + "/.config";
}

bool is_per_user(int file_hive) {
    return file_hive == reg_hkcu;
}

std::string hive_file_of(int file_hive) {
    std::string root, folder_name;
    {
        auto& c = cfg();
        std::lock_guard<std::mutex> g(c.mutex);
        root = c.root;
        folder_name = c.folder_name;
    }
    const char* name = file_hive == reg_hkcu ? "HKCU.hive" : file_hive == reg_hklm ? "HKLM.hive" : "HKCC.hive";
    if (!root.empty()) return root + "/" + name;
    if (folder_name.empty()) return {};
    if (is_per_user(file_hive)) {
        std::string home = config_home();
        if (home.empty()) return {};
        return home + "/" + folder_name + "/registry/" + name;
    }
    return "/var/lib/" + folder_name + "/registry/" + name;
}

long errno_result(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return reg_access_denied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return reg_disk_full;
        default:
            return reg_io_failed;
    }
}

std::string parent_of(const std::string& p) {
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos || pos == 0) return "/";
    return p.substr(0, pos);
}

// Creates the hive's folder (and missing parents): 0700 for the user's hive,
// 0755 for the machine's; owned by owner when one is given.
long ensure_folder(const std::string& dir, mode_t mode) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? reg_success : reg_access_denied;
    if (errno != ENOENT) return errno_result(errno);
    if (dir == "/") return reg_io_failed;
    long rc = ensure_folder(parent_of(dir), mode);
    if (rc != reg_success) return rc;
    const int made = mkdir(dir.c_str(), mode) == 0 ? 0 : -errno;
    if (made != 0 && made != -EEXIST) return errno_result(-made);
    return reg_success;
}

// Whether a change to the hive could be written by this process at all.
bool folder_writable(const std::string& file) {
    std::string dir = parent_of(file);
    struct stat st;
    while (lstat(dir.c_str(), &st) != 0) {
        if (dir == "/") return false;
        dir = parent_of(dir);
    }
    return access(dir.c_str(), W_OK) == 0;
}

int flock_retry(int fd, int op) {
    int r;
    do r = ::flock(fd, op);
    while (r != 0 && errno == EINTR);
    return r;
}

long read_file(const std::string& file, std::vector<std::uint8_t>& bytes, bool& missing) {
    missing = false;
    const int rc = store_file::read(file, hive::max_file_size, bytes);
    if (rc == -ENOENT) {
        missing = true;
        return reg_success;
    }
    // A FIFO, a device or a folder in the hive's place, or a file larger than
    // any hive: not a hive.
    if (rc == -EINVAL || rc == -EFBIG) return reg_bad_hive;
    return rc == 0 ? reg_success : errno_result(-rc);
}

// Opens the hive's lock file without waiting on whatever stands there, and
// takes only a regular file.
long open_lock(const std::string& lock, int flags, mode_t mode, std::optional<unique_fd>& out) {
    out.emplace(::open(lock.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (out->get() < 0) {
        const int e = errno;
        out.reset();
        return errno_result(e);
    }
    struct stat st;
    if (fstat(out->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.reset();
        return reg_io_failed;
    }
    return reg_success;
}

// One session with a hive file under its lock: shared to read, exclusive to
// change.
class hive_session {
public:
    // may_create: a change that can add to the hive (not a removal, which
    // makes no folder for a hive that is not there).
    hive_session(int file_hive, bool exclusive, bool may_create = true)
        : file_hive_(file_hive), exclusive_(exclusive), may_create_(may_create) {}

    long begin() {
        file_ = hive_file_of(file_hive_);
        if (file_.empty()) return reg_not_found;
        // A process elevated for a user works on that user's hive as the
        // user: what it makes is the user's, and no link of the user's takes
        // it anywhere the user could not go.
        if (is_per_user(file_hive_) && identity_.emplace().error() != 0) return errno_result(-identity_->error());
        std::string dir = parent_of(file_);
        std::string lock = file_ + ".lock";
        mode_t mode = is_per_user(file_hive_) ? 0600 : 0644;
        if (exclusive_) {
            struct stat st;
            if (!may_create_ && lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return reg_not_found;
            long rc = may_create_ ? ensure_folder(dir, is_per_user(file_hive_) ? 0700 : 0755) : reg_success;
            if (rc != reg_success) return rc;
            rc = open_lock(lock, O_RDWR | O_CREAT, mode, lock_);
            if (rc != reg_success) return rc;
            if (flock_retry(lock_->get(), LOCK_EX) != 0) return errno_result(errno);
        } else {
            // A reader that may not create the lock file (a user reading the
            // machine's hive) still reads a whole file: writers rename.
            if (open_lock(lock, O_RDWR | O_CREAT, mode, lock_) != reg_success) open_lock(lock, O_RDONLY, 0, lock_);
            if (lock_ && flock_retry(lock_->get(), LOCK_SH) != 0) return errno_result(errno);
        }
        std::vector<std::uint8_t> bytes;
        bool missing = false;
        long rc = read_file(file_, bytes, missing);
        if (rc != reg_success) return rc;
        if (missing) {
            data_ = hive::hive_data::empty();
            return reg_success;
        }
        return hive::parse(bytes, data_) ? reg_success : reg_bad_hive;
    }

    long commit() {
        std::vector<std::uint8_t> bytes = hive::serialize(data_);
        // A hive larger than any reader accepts is full.
        if (bytes.size() > hive::max_file_size) return reg_disk_full;
        // The hive is always either the old or the new file, never a part.
        const mode_t mode = is_per_user(file_hive_) ? 0600 : 0644;
        const int rc = store_file::replace(file_, bytes.data(), bytes.size(), mode, false);
        if (rc != 0) return errno_result(-rc);
        return reg_success;
    }

    hive::hive_data& data() { return data_; }

    // Removes the hive and its lock; under the exclusive lock of begin(),
    // which this ends.
    long remove_files() {
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return errno_result(errno);
        store_file::remove_stale_temporaries(file_);
        const std::string lock = file_ + ".lock";
        const int unlinked = ::unlink(lock.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        lock_.reset();
        if (unlinked != 0) return errno_result(unlinked);
        return reg_success;
    }

private:
    // First member to be made, last to go: the identity outlives the lock.
    std::optional<process::user_file_identity> identity_;
    int file_hive_;
    bool exclusive_;
    bool may_create_;
    std::string file_;
    std::optional<unique_fd> lock_;  // its flock ends with it
    hive::hive_data data_;
};

bool wants_write(std::uint32_t access) {
    return (access & (reg_access_set_value | reg_access_create_sub_key)) != 0;
}

long check_writable(const target& t) {
    if (t.read_only || t.file_hive == 0) return reg_access_denied;
    std::string file = hive_file_of(t.file_hive);
    if (file.empty()) return reg_not_found;
    if (!folder_writable(file)) return reg_access_denied;
    return reg_success;
}

// Finds the key of an open handle in a loaded hive; a key that was deleted
// (or deleted and made again) no longer matches the handle.
long key_of(const reg_key::state& s, hive::hive_data& d, hive::key*& out) {
    out = hive::find(d.root, s.comps);
    if (out == nullptr || out->id != s.id) return reg_key_deleted;
    return reg_success;
}

long copy_name(const corvo::wstring& n, char16_t* buf, std::uint32_t* units) {
    if (buf == nullptr || units == nullptr) return reg_invalid_parameter;
    if (n.size() + 1 > *units) return reg_more_data;
    std::copy(n.begin(), n.end(), buf);
    buf[n.size()] = 0;
    *units = static_cast<std::uint32_t>(n.size());
    return reg_success;
}

template <class F>
long with_key(const reg_key& key, bool exclusive, F&& f) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    hive_session session(s->file_hive, exclusive);
    long rc = session.begin();
    if (rc != reg_success) return rc;
    hive::key* k = nullptr;
    rc = key_of(*s, session.data(), k);
    if (rc != reg_success) return rc;
    rc = f(*k);
    if (rc == reg_success && exclusive) rc = session.commit();
    return rc;
}

}  // namespace

long reg_open_key(int hive, const corvo::wstring& path, std::uint32_t access, reg_key& out) {
    target t;
    long rc = resolve(hive, path, t);
    if (rc != reg_success) return rc;
    if (wants_write(access)) {
        rc = check_writable(t);
        if (rc != reg_success) return rc;
    }
    auto s = std::make_unique<reg_key::state>();
    s->file_hive = t.file_hive;
    s->comps = t.comps;
    s->access = access;
    if (t.file_hive == 0) {  // the HKU root
        reg_access::set(out, std::move(s));
        return reg_success;
    }
    hive_session session(t.file_hive, false);
    rc = session.begin();
    if (rc != reg_success) return rc;
    hive::key* k = hive::find(session.data().root, t.comps);
    if (k == nullptr) return reg_not_found;
    s->id = k->id;
    // Keep the stored case, so the handle finds its key again.
    hive::stored_path(session.data().root, t.comps, s->comps);
    reg_access::set(out, std::move(s));
    return reg_success;
}

long reg_create_key(int hive, const corvo::wstring& path, std::uint32_t access, reg_key& out, bool* created) {
    target t;
    long rc = resolve(hive, path, t);
    if (rc != reg_success) return rc;
    if (t.file_hive == 0) return reg_access_denied;
    if (t.is_logical_root && hive != reg_hkcr) {
        if (created != nullptr) *created = false;
        return reg_open_key(hive, path, access, out);
    }
    rc = check_writable(t);
    if (rc != reg_success) return rc;
    hive_session session(t.file_hive, true);
    rc = session.begin();
    if (rc != reg_success) return rc;
    bool made = false;
    hive::key* k = hive::create(session.data(), t.comps, made);
    if (k == nullptr) return reg_disk_full;  // no key ids left: nothing is written
    if (made) {
        rc = session.commit();
        if (rc != reg_success) return rc;
    }
    auto s = std::make_unique<reg_key::state>();
    s->file_hive = t.file_hive;
    s->id = k->id;
    s->access = access;
    hive::stored_path(session.data().root, t.comps, s->comps);
    reg_access::set(out, std::move(s));
    if (created != nullptr) *created = made;
    return reg_success;
}

long reg_delete_key(int hive, const corvo::wstring& path, std::uint32_t) {
    target t;
    long rc = resolve(hive, path, t);
    if (rc != reg_success) return rc;
    if (t.is_logical_root || t.file_hive == 0 || t.read_only) return reg_access_denied;
    hive_session session(t.file_hive, true, false);
    rc = session.begin();
    if (rc != reg_success) return rc;
    std::vector<corvo::wstring> parent_path(t.comps.begin(), t.comps.end() - 1);
    hive::key* parent = hive::find(session.data().root, parent_path);
    if (parent == nullptr) return reg_not_found;
    auto it = std::find_if(parent->subkeys.begin(), parent->subkeys.end(), [&](const std::unique_ptr<hive::key>& k) {
        return hive::names_equal(k->name, t.comps.back());
    });
    if (it == parent->subkeys.end()) return reg_not_found;
    if (!(*it)->subkeys.empty()) return reg_access_denied;
    parent->subkeys.erase(it);
    return session.commit();
}

long reg_flush_key(const reg_key& key) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if (s->file_hive == 0) return reg_success;
    return with_key(key, false, [](hive::key&) { return reg_success; });
}

long reg_query_info_key(const reg_key& key, std::uint32_t* subkeys, std::uint32_t* values) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if (s->file_hive == 0) {
        if (subkeys) *subkeys = 1;
        if (values) *values = 0;
        return reg_success;
    }
    return with_key(key, false, [&](hive::key& k) {
        if (subkeys) *subkeys = static_cast<std::uint32_t>(k.subkeys.size());
        if (values) *values = static_cast<std::uint32_t>(k.values.size());
        return reg_success;
    });
}

long reg_enum_value(const reg_key& key, std::uint32_t index, char16_t* name, std::uint32_t* units) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if (s->file_hive == 0) return reg_no_more_items;
    return with_key(key, false, [&](hive::key& k) {
        if (index >= k.values.size()) return static_cast<long>(reg_no_more_items);
        return copy_name(k.values[index].name, name, units);
    });
}

long reg_enum_key(const reg_key& key, std::uint32_t index, char16_t* name, std::uint32_t* units) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if (s->file_hive == 0) return index == 0 ? copy_name(uid_name(), name, units) : reg_no_more_items;
    return with_key(key, false, [&](hive::key& k) {
        if (index >= k.subkeys.size()) return static_cast<long>(reg_no_more_items);
        return copy_name(k.subkeys[index]->name, name, units);
    });
}

long reg_query_value(const reg_key& key, const corvo::wstring& name, std::uint32_t* type, std::uint8_t* data,
                     std::uint32_t* size) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if (data != nullptr && size == nullptr) return reg_invalid_parameter;
    if (s->file_hive == 0) return reg_not_found;
    return with_key(key, false, [&](hive::key& k) {
        const hive::value* v = hive::find_value(k, name);
        if (v == nullptr) return static_cast<long>(reg_not_found);
        if (type) *type = v->type;
        auto n = static_cast<std::uint32_t>(v->data.size());
        if (data != nullptr) {
            if (*size < n) {
                *size = n;
                return static_cast<long>(reg_more_data);
            }
            std::copy(v->data.begin(), v->data.end(), data);
        }
        if (size) *size = n;
        return static_cast<long>(reg_success);
    });
}

long reg_set_value(const reg_key& key, const corvo::wstring& name, std::uint32_t type, const std::uint8_t* data,
                   std::uint32_t size) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if ((s->access & reg_access_set_value) == 0 || s->file_hive == 0) return reg_access_denied;
    if (name.size() > reg_max_value_name || size > reg_max_value_data || (data == nullptr && size != 0))
        return reg_invalid_parameter;
    if (is_hive_read_only(s->file_hive)) return reg_access_denied;
    return with_key(key, true, [&](hive::key& k) {
        hive::value* v = hive::find_value(k, name);
        if (v == nullptr) {
            k.values.push_back(hive::value{name, type, {}});
            v = &k.values.back();
        }
        v->type = type;
        v->data.assign(data, data + size);
        return static_cast<long>(reg_success);
    });
}

long reg_delete_value(const reg_key& key, const corvo::wstring& name) {
    const reg_key::state* s = reg_access::get(key);
    if (s == nullptr) return reg_invalid_handle;
    if ((s->access & reg_access_set_value) == 0 || s->file_hive == 0) return reg_access_denied;
    if (is_hive_read_only(s->file_hive)) return reg_access_denied;
    return with_key(key, true, [&](hive::key& k) {
        auto it = std::find_if(k.values.begin(), k.values.end(),
                               [&](const hive::value& v) { return hive::names_equal(v.name, name); });
        if (it == k.values.end()) return static_cast<long>(reg_not_found);
        k.values.erase(it);
        return static_cast<long>(reg_success);
    });
}

namespace {

bool holds_values(const hive::key& k) {
    if (!k.values.empty()) return true;
    for (const auto& sub : k.subkeys)
        if (holds_values(*sub)) return true;
    return false;
}

// Whether each key below k (at path inside its hive) is one of keys or on
// the way to one.
bool only_keys_on_the_way(const hive::key& k, std::vector<corvo::wstring>& path,
                          const std::vector<std::vector<corvo::wstring>>& keys) {
    for (const auto& sub : k.subkeys) {
        path.push_back(sub->name);
        const bool on_the_way = std::any_of(keys.begin(), keys.end(), [&](const std::vector<corvo::wstring>& key) {
            return key.size() >= path.size() && std::equal(path.begin(), path.end(), key.begin(), hive::names_equal);
        });
        const bool ours = on_the_way && only_keys_on_the_way(*sub, path, keys);
        path.pop_back();
        if (!ours) return false;
    }
    return true;
}

// The folders a removed hive leaves: its own, when nothing else is in it,
// and in the real places the company's folder above it (the machine's hive
// is the only one made in it). Their results are not used.
void remove_hive_folders(int file_hive, const std::string& file) {
    const std::string dir = parent_of(file);
    ::rmdir(dir.c_str());
    if (!is_per_user(file_hive) && reg_root().empty()) ::rmdir(parent_of(dir).c_str());
}

// Removes a hive with no value whose keys pass ours (every key when null).
long remove_hive_of_empty_keys(int hive, const std::vector<std::vector<corvo::wstring>>* ours) {
    if (hive != reg_hkcu && hive != reg_hklm && hive != reg_hkcc) return reg_invalid_handle;
    if (is_hive_read_only(hive)) return reg_access_denied;
    const std::string file = hive_file_of(hive);
    if (file.empty()) return reg_success;
    {
        // No hive: nothing to read, and no lock to make for it.
        std::optional<process::user_file_identity> as_user;
        if (is_per_user(hive) && as_user.emplace().error() != 0) return errno_result(-as_user->error());
        struct stat st;
        if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            if (::unlink((file + ".lock").c_str()) != 0 && errno != ENOENT) return errno_result(errno);
            remove_hive_folders(hive, file);
            return reg_success;
        }
    }
    hive_session session(hive, true, false);
    const long rc = session.begin();
    if (rc == reg_not_found) return reg_success;  // no hive, nothing to remove
    if (rc != reg_success) return rc;
    if (holds_values(session.data().root)) return reg_success;  // not empty: it stays
    std::vector<corvo::wstring> path;
    if (ours != nullptr && !only_keys_on_the_way(session.data().root, path, *ours)) return reg_success;
    const long removed = session.remove_files();
    if (removed == reg_success) remove_hive_folders(hive, file);
    return removed;
}

}  // namespace

long reg_remove_empty_hive(int hive) {
    return remove_hive_of_empty_keys(hive, nullptr);
}

long reg_remove_empty_hive(int hive, const std::vector<reg_key_path>& own_keys) {
    std::vector<std::vector<corvo::wstring>> ours;
    for (const reg_key_path& key : own_keys) {
        target t;
        if (resolve(key.hive, key.path, t) == reg_success && t.file_hive == hive) ours.push_back(std::move(t.comps));
    }
    return remove_hive_of_empty_keys(hive, &ours);
}

void reg_set_folder_name(const std::string& name) {
    auto& c = cfg();
    std::lock_guard<std::mutex> g(c.mutex);
    c.folder_name = name;
}

void reg_set_root(const std::string& root) {
    auto& c = cfg();
    std::lock_guard<std::mutex> g(c.mutex);
    c.root = root;
}

std::string reg_root() {
    auto& c = cfg();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.root;
}

std::string reg_hive_file(int hive) {
    switch (hive) {
        case reg_hkcu:
        case reg_hku:
            return hive_file_of(reg_hkcu);
        case reg_hklm:
        case reg_hkcr:
            return hive_file_of(reg_hklm);
        case reg_hkcc:
            return hive_file_of(reg_hkcc);
        default:
            return {};
    }
}

void reg_set_read_only(int hive, bool read_only) {
    if (hive == reg_hku) return;  // always read only
    int file_hive = hive == reg_hkcr ? reg_hklm : hive;
    auto& c = cfg();
    std::lock_guard<std::mutex> g(c.mutex);
    if (read_only)
        c.read_only.insert(file_hive);
    else
        c.read_only.erase(file_hive);
}

}  // namespace platform
