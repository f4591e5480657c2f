#include <sysint/request.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <corvo/base64.h>
#include <corvo/clock.h>
#include <corvo/file_stream.h>
#include <corvo/memory_stream.h>
#include <corvo/number_text.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/process.h>
#include <platform/unique_fd.h>

namespace kdura {

namespace {

const corvo::wstring switch_cmd = u"-cmd";
const corvo::wstring switch_cent = u"-cent";
const corvo::wstring switch_data = u"-data";
const corvo::wstring switch_tfn = u"-tfn";
// The starter's private temporary folder, for a program started elevated.
const corvo::wstring switch_tdir = u"-tdir";
const corvo::wstring payload_prefix = u"tfn_";
// The two payload-file extensions of the system (programs, extension).
const corvo::wstring payload_extensions[] = {u".tmp", u".kdura"};
// How many names a sender tries before it gives up on a payload file.
constexpr int payload_name_tries = 100;
// A payload file not read within a day never will be.
constexpr std::int64_t stale_payload_age_s = 24 * 60 * 60;

// Payload files written by this process; the extension writes from several threads.
std::atomic<std::uint32_t> payload_counter{0};

corvo::wstring base64_of(const std::string& bytes) {
    corvo::memory_stream in(bytes.data(), bytes.size());
    corvo::base64_transform b64;
    corvo::wstring text;
    corvo::transform::encode_to_string(b64, in, text, static_cast<std::int64_t>(bytes.size()));
    return text;
}

// The bytes of a base64 text; false for any character outside the alphabet.
bool bytes_of(const corvo::wstring& text, std::string& out) {
    try {
        corvo::memory_stream decoded;
        corvo::base64_transform b64;
        b64.set_strictness(2);
        corvo::transform::apply_to_wide(b64, text, decoded);
        decoded.rewind();
        out.assign(static_cast<std::size_t>(decoded.size()), '\0');
        out.resize(decoded.read(out.data(), out.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_le32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

// "%" and " " are escaped, so that the value stays one word of an argument
// line and every folder name, one holding "%20" included, comes back as it was.
corvo::wstring escape_path(const corvo::wstring& path) {
    corvo::wstring out;
    for (const char16_t c : path) {
        if (c == u'%')
            out += u"%25";
        else if (c == u' ')
            out += u"%20";
        else
            out.push_back(c);
    }
    return out;
}

corvo::wstring unescape_path(const corvo::wstring& text) {
    corvo::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, u"%20") == 0) {
            out.push_back(u' ');
            i += 2;
        } else if (text.compare(i, 3, u"%25") == 0) {
            out.push_back(u'%');
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool is_hex_digit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A code is written as 1 to 8 hexadecimal digits (the form the sender
// writes), after one "0x" or "0X" as people type it. Anything else, a sign,
// blanks or a switch word included, is no code: false, and the request
// counts as malformed (code 0).
bool parse_code(const corvo::wstring& text, std::uint32_t& code) {
    code = 0;
    const bool prefixed = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    const corvo::wstring digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    for (const char16_t c : digits) {
        if (!is_hex_digit(c)) return false;
        value = value * 16 + static_cast<std::uint32_t>(c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
    }
    code = value;
    return true;
}

// "tfn_" + eight hexadecimal digits + one of the payload extensions.
bool is_payload_name(const corvo::wstring& name) {
    if (name.size() < payload_prefix.size() + 8 || name.compare(0, payload_prefix.size(), payload_prefix) != 0)
        return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (!is_hex_digit(name[payload_prefix.size() + i])) return false;
    const corvo::wstring extension = name.substr(payload_prefix.size() + 8);
    for (const auto& e : payload_extensions)
        if (extension == e) return true;
    return false;
}

// 0, -EEXIST when the name is taken (the next name may do), another -errno otherwise.
int write_payload(const corvo::wstring& path, const corvo::wstring& data) {
    if (data.size() * 2 > payload_byte_limit) return -EFBIG;
    const std::string native = corvo::to_narrow_default(path);
    if (native.empty() || path.empty()) return -EINVAL;
    // The payload file is the user's, made in the user's folder as the user.
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return as_user.error();
    corvo::file_stream file;
    // Exclusive: a file of that name, a planted link included, is never
    // replaced, and another selection waiting to be read is never lost.
    if (!file.open(path, corvo::open_create | corvo::open_exclusive)) {
        platform::fs::node_status st;
        return platform::fs::status(native, st) == 0 && st.kind != platform::fs::node_kind::missing ? -EEXIST : -EIO;
    }
    bool written = false;
    try {
        written = file.write_wstring(data) == 4 + data.size() * 2;
    } catch (const std::exception&) {
        written = false;
    }
    file.close();
    // Ours alone (made exclusively): a part of a payload must not be read as a whole one.
    if (!written) {
        corvo::remove_path(path);
        return -EIO;
    }
    return 0;
}

// Payload files that nobody read (their program never ran, or ended first)
// would in the end take every name: this user's files of the payload form in
// the private folder that are older than a day are removed.
void remove_stale_payload_files() {
    const std::string folder = corvo::to_narrow_default(temp_folder());
    platform::unique_fd dir;
    std::vector<std::string> names;
    if (folder.empty() || platform::fs::open_folder_path(folder, dir) != 0 ||
        platform::fs::list_folder(dir.get(), names) != 0)
        return;
    const std::int64_t now_s = static_cast<std::int64_t>(corvo::now_ms() / 1000);
    for (const auto& name : names) {
        if (!is_payload_name(corvo::to_wide_default(name))) continue;
        platform::fs::node_status st;
        if (platform::fs::status_at(dir.get(), name, st) != 0 || st.kind != platform::fs::node_kind::regular ||
            st.uid != corvo::acting_user_uid() || now_s - st.mtime_s <= stale_payload_age_s)
            continue;
        platform::fs::remove_at(dir.get(), name, false);
    }
}

}  // namespace

command_request::command_request(corvo::wstring extension) : extension_(std::move(extension)) {}

std::vector<corvo::wstring> command_request::build_argument_list(std::uint32_t code, const request_payload& payload,
                                                                 bool& ok) {
    ok = true;
    payload_file_.clear();
    std::vector<corvo::wstring> words;
    if (code != 0) {
        words.push_back(switch_cmd);
        words.push_back(corvo::format_integer_w(code, corvo::number_hex_lower, 0));
    }
    if (payload.centre) {
        words.push_back(switch_cent);
        words.push_back(encode_int_pair(payload.x, payload.y));
    }
    if (payload.data.empty()) return words;
    // Every list goes into a new payload file of the private folder, never on
    // the command line, which every user of the machine can read. Without it
    // the program would start with no paths, so a failure here means no launch.
    if (payload.data.size() * 2 <= payload_byte_limit) {
        remove_stale_payload_files();
        for (int i = 0; i < payload_name_tries; ++i) {
            const corvo::wstring path = temp_file_name();
            if (path.empty()) break;
            const int r = write_payload(path, payload.data);
            if (r == 0) {
                payload_file_ = path;
                words.push_back(switch_tfn);
                words.push_back(escape_path(path));
                return words;
            }
            if (r != -EEXIST) break;
        }
    }
    ok = false;
    return {};
}

corvo::wstring command_request::build_arguments(std::uint32_t code, const request_payload& payload, bool& ok) {
    corvo::wstring line;
    for (const auto& word : build_argument_list(code, payload, ok)) {
        if (!line.empty()) line.push_back(u' ');
        line += word;
    }
    return line;
}

corvo::wstring command_request::temp_file_name() {
    const corvo::wstring folder = temp_folder();
    if (folder.empty()) return {};
    const std::uint32_t n = payload_counter.fetch_add(1) + 1;
    const std::uint32_t number = ((n % 100) + 1) * 0xEDB88320u;
    return folder + payload_prefix + corvo::format_integer_w(number, corvo::number_hex_lower, 8) + extension_;
}

bool command_request::write_payload_file(const corvo::wstring& path, const corvo::wstring& data) {
    return write_payload(path, data) == 0;
}

corvo::wstring command_request::read_payload_file(const corvo::wstring& path) {
    const corvo::wstring folder = temp_folder();
    corvo::wstring dir, name;
    corvo::split_dir_and_name_w(path, dir, name);
    if (folder.empty() || dir != folder || !is_payload_name(name)) return {};
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return {};
    const std::string native = corvo::to_narrow_default(path);
    platform::fs::node_status st;
    if (native.empty() || platform::fs::status(native, st) != 0 || st.kind != platform::fs::node_kind::regular)
        return {};
    // Written by this user (or, for a process elevated through pkexec, by the user it works for).
    if (st.uid != platform::process::effective_uid() && st.uid != corvo::acting_user_uid()) return {};

    corvo::file_stream file;
    if (!file.open(path, corvo::open_read)) return {};
    corvo::file_identity id;
    if (!file.identity(id) || !platform::fs::same_file(id.id(), st.id())) return {};

    auto discard = [&] {
        file.close();
        corvo::remove_path(path);
    };
    corvo::wstring data;
    std::uint32_t count = 0;
    if (file.size() < 4 || file.read_u32(count) != 4) {
        discard();
        return {};
    }
    if (count > payload_byte_limit) {
        // Never read, but never left behind either; the receiver reports it.
        discard();
        throw std::length_error("invalid size");
    }
    if (count % 2 != 0) {
        discard();
        return {};
    }
    file.rewind();
    try {
        file.read_wstring(data, payload_byte_limit);
    } catch (const std::length_error&) {
        discard();
        throw;
    }
    discard();
    return data;
}

std::vector<corvo::wstring> command_request::folder_arguments(const corvo::wstring& folder) {
    return {switch_tdir, escape_path(folder)};
}

std::uint32_t command_request::parse(const std::vector<corvo::wstring>& arguments) {
    cmd_ = 0;
    unreadable_code_.clear();
    payload_ = request_payload{};
    named_folder_.clear();
    named_folder_error_ = 0;
    named_folder_refused_by_ = corvo::named_folder_check::none;
    const std::size_t n = arguments.size();
    // The starter's folder first: a payload file is read from it below.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (arguments[i] == switch_tdir) named_folder_ = unescape_path(arguments[i + 1]);
    if (!named_folder_.empty()) {
        const std::string native = corvo::to_narrow_default(named_folder_);
        named_folder_error_ = native.empty() ? EINVAL : corvo::use_named_temp_folder(native, &named_folder_refused_by_);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const corvo::wstring& word = arguments[i];
        if (i + 1 >= n) break;  // a switch as the last word has no value
        const corvo::wstring& value = arguments[i + 1];
        if (cmd_ == 0 && word == switch_cmd) {
            if (!parse_code(value, cmd_) && unreadable_code_.empty()) unreadable_code_ = value;
            ++i;
        } else if (word == switch_cent) {
            // The value is looked at as a word next; base64 never equals a switch.
            std::int32_t x = 0, y = 0;
            payload_.centre = decode_int_pair(value, x, y);
            payload_.x = payload_.centre ? x : 0;
            payload_.y = payload_.centre ? y : 0;
        } else if (word == switch_data) {
            payload_.data = decode_payload(value);
            ++i;
        } else if (word == switch_tfn) {
            payload_.data = read_payload_file(unescape_path(value));
            ++i;
        } else if (word == switch_tdir) {
            ++i;
        }
    }
    return cmd_;
}

std::string named_folder_refusal(const command_request& request) {
    const int error = request.named_folder_error();
    if (error == 0) return {};
    std::string reason;
    switch (request.named_folder_refused_by()) {
        case corvo::named_folder_check::link:
            reason = "it is a symbolic link";
            break;
        case corvo::named_folder_check::not_a_folder:
            reason = "it is not a folder";
            break;
        case corvo::named_folder_check::other_owner:
            reason = "it belongs to another user";
            break;
        case corvo::named_folder_check::not_private:
            reason = "its permissions are not 0700 (the user's only)";
            break;
        case corvo::named_folder_check::none:
            reason = platform::fs::error_text(error);
            break;
    }
    return "the private folder " + corvo::to_narrow_default(request.named_folder()) +
           " that the starting program named is not used: " + reason;
}

corvo::wstring encode_int_pair(std::int32_t x, std::int32_t y) {
    std::string bytes;
    put_le32(bytes, static_cast<std::uint32_t>(x));
    put_le32(bytes, static_cast<std::uint32_t>(y));
    return base64_of(bytes);
}

bool decode_int_pair(const corvo::wstring& text, std::int32_t& x, std::int32_t& y) {
    std::string bytes;
    if (text.size() < 2 || !bytes_of(text, bytes) || bytes.size() < 8) return false;
    x = static_cast<std::int32_t>(get_le32(bytes, 0));
    y = static_cast<std::int32_t>(get_le32(bytes, 4));
    return true;
}

corvo::wstring decode_payload(const corvo::wstring& text) {
    std::string bytes;
    if (text.size() < 2 || !bytes_of(text, bytes)) return {};
    corvo::wstring data;
    data.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        data.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return data;
}

corvo::wstring temp_folder() {
    corvo::wstring folder;
    return corvo::special_folder(corvo::folder_temp, folder) ? folder : corvo::wstring();
}

std::vector<corvo::wstring> split_path_list(const corvo::wstring& data) {
    std::vector<corvo::wstring> paths;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t end = data.find(u'\0', at);
        if (end == corvo::wstring::npos) end = data.size();
        paths.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

corvo::wstring join_path_list(const std::vector<corvo::wstring>& paths) {
    corvo::wstring data;
    for (const auto& p : paths) {
        data += p;
        data.push_back(u'\0');
    }
    return data;
}

}  // namespace kdura
