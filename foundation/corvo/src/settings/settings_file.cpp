#include <corvo/settings_file.h>

#include <corvo/memory_stream.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <corvo/strings.h>

#include <platform/fs.h>
#include <platform/process.h>
#include <platform/store_file.h>

#include "atomic_file.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

namespace corvo {

namespace {

constexpr unsigned per_user_folder = folder_app_data_2;
constexpr unsigned common_folder = folder_common_app_data_2;

wstring sanitised(const wstring& name) {
    wstring s = replace_all_w(replace_all_w(trimmed_w(name), u"\\", u"_"), u"/", u"_");
    for (auto& c : s)
        if (c < 32) c = u'_';
    return s;
}

bool is_per_user_mode(int mode) {
    return mode == settings_user_read || mode == settings_user_write;
}

// A per-user store is read, saved and removed as its user (see
// special_folders.h); a machine-wide one as the process itself.
class as_store_owner {
public:
    explicit as_store_owner(bool per_user) {
        if (per_user) identity_.emplace();
    }
    bool failed() const { return error() != 0; }
    int error() const { return identity_ ? -identity_->error() : 0; }  // 0 or the error number

private:
    std::optional<platform::process::user_file_identity> identity_;
};

}  // namespace

wstring ensure_cfg_extension(const wstring& file_name) {
    if (file_name.find(u'.') != wstring::npos) return file_name;
    return file_name + u".cfg";
}

void settings_file_relpath(const wstring& company, const wstring& product, wstring& company_part, wstring& file_name) {
    wstring c = sanitised(company);
    company_part = c.empty() ? wstring() : with_trailing_separator_w(c);
    wstring p = sanitised(product);
    file_name = p.empty() ? wstring() : ensure_cfg_extension(p);
}

namespace {

// The file of a product in out; 0, or why there is no place for it (ENOENT:
// no product or no application-data folder; the system's reason when the
// company folder could not be made).
int settings_file_place(const wstring& product, const wstring& company, int mode, wstring& out) {
    out.clear();
    if (trimmed_w(product).empty()) return ENOENT;
    wstring folder;
    const bool per_user = is_per_user_mode(mode);
    if (!special_folder(per_user ? per_user_folder : common_folder, folder)) return ENOENT;
    wstring company_part, file_name;
    settings_file_relpath(company, product, company_part, file_name);
    if (file_name.empty()) return ENOENT;
    wstring dir = folder + company_part;
    const as_store_owner owner(per_user);
    if (owner.failed()) return owner.error();
    // A user's settings are the user's own business: the folder is private.
    int made = 0;
    if ((mode == settings_user_write || mode == settings_common_write) && !company_part.empty() &&
        get_path_kind(dir) == path_missing) {
        made = platform::fs::make_directory(to_narrow_default(without_trailing_separator_w(dir)), per_user ? 0700 : 0755);
        if (made != 0 && made != -EEXIST) return -made;
    }
    const int kind = get_path_kind(dir);
    // Something that is no folder under the name (a file, a dangling link).
    if (kind != path_directory) return kind == path_missing && made != -EEXIST ? ENOENT : ENOTDIR;
    out = dir + file_name;
    return 0;
}

}  // namespace

wstring settings_file_path(const wstring& product, const wstring& company, int mode) {
    wstring path;
    settings_file_place(product, company, mode, path);
    return path;
}

settings_file::settings_file() = default;

settings_file::~settings_file() {
    try {
        if (is_open()) flush();
    } catch (...) {
        // A destructor must not throw; the changes are lost.
    }
}

bool settings_file::open(int mode, const wstring& company, const wstring& product) {
    wstring path;
    if (const int place = settings_file_place(product, company, mode, path); place != 0) {
        last_error_ = place;  // no place for it: an open store stays as it is
        return false;
    }
    close();
    path_ = path;
    text_form_ = 0;
    const bool writable = mode == settings_user_write || mode == settings_common_write;

    std::vector<std::uint8_t> bytes;
    int rc = -EPERM;
    {
        const as_store_owner owner(is_per_user_mode(mode));
        if (owner.failed())
            rc = -owner.error();
        else
            rc = platform::store_file::read(to_narrow_default(path), settings_file_max_size, bytes);
    }
    // Only a missing (or empty) file may start empty: a file that is there
    // but cannot be read would be replaced by defaults at the next save.
    if (rc == -ENOENT || (rc == 0 && bytes.empty())) {
        if (!writable) {
            last_error_ = ENOENT;
            return false;
        }
    } else {
        bool text = false;
        bool read_ok = false;
        if (rc == 0) {
            try {
                memory_stream in;
                in.write(bytes.data(), bytes.size());
                in.rewind();
                read_ok = read_any(in, nullptr, text);
            } catch (const std::exception&) {
                read_ok = false;
            }
        }
        if (!read_ok) {
            reset();
            last_error_ = rc < 0 ? -rc : EINVAL;
            return false;
        }
        text_form_ = text ? 1 : 0;
    }
    mode_ = mode;
    last_error_ = 0;
    company_ = company;
    product_ = product;
    return true;
}

bool settings_file::flush() {
    if (!is_writable()) {
        // An open that failed keeps its own reason.
        if (last_error_ == 0) last_error_ = EBADF;
        return false;
    }
    if (!is_dirty()) return true;
    return save();
}

void settings_file::close() {
    if (mode_ == settings_closed) return;
    flush();
    mode_ = settings_closed;
    reset();
}

bool settings_file::save() {
    if (!is_writable()) {
        if (last_error_ == 0) last_error_ = EBADF;
        return false;
    }
    if (text_form_ == 1 && !text_form_can_hold()) text_form_ = 0;
    unsigned file_mode = is_per_user_mode(mode_) ? 0600 : 0644;
    const bool text = text_form_ == 1;
    const bool was_dirty = is_dirty();
    const as_store_owner owner(is_per_user_mode(mode_));
    const int rc = owner.failed() ? owner.error()
                                  : detail::write_file_atomically(path_, file_mode, [this, text](seekable_stream& out) {
                                        return text ? write_text(out, true) : write_binary(out);
                                    });
    last_error_ = rc;
    if (rc == 0) return true;
    // Nothing reached the file: the changes are still pending.
    if (was_dirty) mark_dirty();
    return false;
}

bool settings_file::remove_store(const wstring& company, const wstring& product, bool per_user) {
    if (is_open()) return false;
    wstring company_part, file_name;
    settings_file_relpath(company, product, company_part, file_name);
    if (file_name.empty()) return false;
    // A removal makes no folder: without one there is no store to remove.
    wstring folder, named;
    if (!existing_special_folder(per_user ? per_user_folder : common_folder, folder, named)) return !named.empty();
    wstring path = folder + company_part + file_name;
    const as_store_owner owner(per_user);
    if (owner.failed()) return false;
    if (get_path_kind(path) != path_missing && !remove_path(path)) return false;
    platform::store_file::remove_stale_temporaries(to_narrow_default(path));
    // The company folder goes only when nothing else is left in it.
    if (!company_part.empty()) remove_path(without_trailing_separator_w(folder + company_part));
    return true;
}

}  // namespace corvo
