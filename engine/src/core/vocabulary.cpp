#include <engine/vocabulary.h>

#include <corvo/strings.h>

#include <array>
#include <cerrno>

namespace kdura {

namespace {

struct scheme_row {
    const char16_t* name;
    int passes;
};

constexpr std::array<scheme_row, scheme_count> schemes = {{
    {u"Zero Overwrite (1 pass)", 1},
    {u"Random Overwrite (1 pass)", 1},
    {u"GOST R 50739-95 (2 pass)", 2},
    {u"DOD 5220.22-M(e) (3 pass)", 3},
    {u"DOD 5220.22-M(d) (3 + verify)", 4},
    {u"Schneier (7 pass)", 7},
    {u"Gutmann (35 pass)", 35},
}};

// Blanks and controls trimmed, A-Z lowered.
corvo::wstring trim_lower(const corvo::wstring& s) {
    return corvo::lower_w(corvo::trimmed_w(s));
}

}  // namespace

corvo::wstring job_type_name(job_type type) {
    switch (type) {
        case job_wipe_files:
            return u"Wipe File(s)";
        case job_wipe_drive:
            return u"Wipe Drive";
        case job_clean_space:
            return u"Clean Space";
        default:
            return {};
    }
}

std::optional<job_type> job_type_of_number(std::int64_t n) {
    if (n < to_number(job_none) || n > to_number(job_clean_space)) return std::nullopt;
    return static_cast<job_type>(n);
}

std::optional<wipe_scheme> scheme_of_number(std::int64_t n) {
    if (n < 0 || n >= scheme_count) return std::nullopt;
    return static_cast<wipe_scheme>(n);
}

corvo::wstring scheme_name(wipe_scheme scheme) {
    if (!scheme_of_number(to_number(scheme))) return {};
    return schemes[to_number(scheme)].name;
}

int scheme_pass_count(wipe_scheme scheme) {
    if (!scheme_of_number(to_number(scheme))) return 0;
    return schemes[to_number(scheme)].passes;
}

corvo::wstring error_text(wipe_error code) {
    switch (code.value()) {
        case err_ok.value():
            return u"OK";
        case err_busy.value():
            return u"Busy error";
        case err_invalid_state.value():
            return u"Invalid state";
        case err_invalid_param.value():
            return u"Invalid input parameter(s)";
        case err_path_not_found.value():
            return u"Path not found";
        case err_dir_not_empty.value():
            return u"Directory not empty";
        case err_access_denied.value():
            return u"Access denied";
        case err_verify_failed.value():
            return u"Verification of wipe failed";
        case err_not_supported.value():
            return u"Not supported";
        case err_aborted.value():
            return u"Operation was aborted by the user";
        case err_failed.value():
            return u"Operation failed";
        default:
            return {};
    }
}

corvo::wstring warning_text(wipe_warning bits) {
    switch (bits.value()) {
        case warn_none.value():
            return u"None.";
        case warn_read_only.value():
            return u"Some files have the read-only attribute. These will be removed.";
        case warn_symlinks.value():
            return u"Some paths are symbolic links. Only the links will be removed.";
        case warn_errors.value():
            return u"There are errors. Not all items can be fully wiped.";
        case warn_copy_on_write.value():
            return u"Some files are on a file system that may write the new data elsewhere (copy-on-write, "
                   u"log-structured or layered). Their old data may stay on the disk.";
        case warn_attributes_kept.value():
            return u"Some extended attributes could not be replaced or removed. Their values may stay on the disk.";
        case warn_opened_meanwhile.value():
            return u"Another program opened a file during its wipe. What it wrote may stay on the disk.";
        case warn_not_held.value():
            return u"Some files could not be held against other programs during their wipe. What another program "
                   u"wrote into them meanwhile may stay on the disk.";
        case warn_attributes_not_put_back.value():
            return u"Some folders that could not be removed did not get back all of their extended attributes.";
        default:
            return u"There are multiple warnings.";
    }
}

wipe_scheme parse_scheme(const corvo::wstring& text) {
    const corvo::wstring t = trim_lower(text);
    if (t.empty()) return scheme_default;
    if (t == u"gost r50739-95" || t == u"gost p50739-95") return scheme_gost;
    if (t == u"dod 5220.22-m") return scheme_dod_d;
    int cut_match = -1;
    for (int id = 0; id < scheme_count; ++id) {
        const corvo::wstring name = trim_lower(schemes[id].name);
        if (t == name) return static_cast<wipe_scheme>(id);
        // A name cut after a whole word: the text is a beginning of the name
        // and the name goes on with a blank. A cut that fits two names (the
        // bare word "dod") is ambiguous and gives the default.
        if (t.size() < name.size() && name.compare(0, t.size(), t) == 0 && name[t.size()] == u' ') {
            if (cut_match >= 0) return scheme_default;
            cut_match = id;
        }
    }
    if (cut_match >= 0) return static_cast<wipe_scheme>(cut_match);
    return scheme_default;
}

wipe_error error_of_os(int err) {
    switch (err < 0 ? -err : err) {
        case 0:
            return err_ok;
        case ENOENT:
        case ENOTDIR:
            return err_path_not_found;
        case ENOTEMPTY:
            return err_dir_not_empty;
        case EACCES:
        case EPERM:
        case ELOOP:  // a link where the file or folder was (never followed)
        case EISDIR:
        case EEXIST:
        case ESTALE:  // not the item that was analysed
            return err_access_denied;
        case EBUSY:
        case ETXTBSY:
            return err_busy;
        case EINVAL:
        case ENAMETOOLONG:
            return err_invalid_param;
        case EOPNOTSUPP:
        case ENOSYS:
        case ENOTTY:
        case EXDEV:
            return err_not_supported;
        default:
            return err_failed;
    }
}

}  // namespace kdura
