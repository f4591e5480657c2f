#pragma once
// The request that one program of the system hands to another on its command
// line: a command code, an optional centre point and an optional path list
// (a long list travels in a payload file of the private temporary folder).
// Failure convention: builders and launches report false / empty results;
// parsing never fails on bad values; a damaged payload file raises the
// stream's std::length_error out of parse, as the receivers expect.
#include <cstdint>
#include <string>
#include <vector>

#include <kdbase/wstring.h>

namespace corvo {
// Which check refused a named private folder (corvo/special_folders.h).
enum class named_folder_check;
}  // namespace corvo

namespace kdura {

enum command_code : std::uint32_t {
    cmd_none = 0,
    cmd_wipe_files = 1,
    cmd_wipe_drive = 2,
    cmd_clean_free_space = 3,
    cmd_compact_window = 4,
    cmd_settings_only = 5,
    cmd_about_only = 6,
    cmd_power_off_waiter = 0x100,
    cmd_register_all = 0x1000,  // machine-wide, then for the user
    cmd_register_machine = 0x1001,
    cmd_register_user = 0x1002,
    cmd_remove_all = 0x2000,  // the user's entries and files, then machine-wide
    cmd_remove_machine = 0x2001,
    cmd_remove_user = 0x2002,
};

struct request_payload {
    corvo::wstring data;  // every path followed by one U+0000; empty for no paths
    bool centre = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Largest payload-file string (bytes) a receiver reads, and a sender writes.
inline constexpr std::uint32_t payload_byte_limit = 0xA00000;

class command_request {
public:
    // ".tmp" in kdura and kdsystem, ".kdura" in the extension.
    explicit command_request(corvo::wstring extension = u".tmp");

    std::uint32_t cmd() const { return cmd_; }
    const request_payload& payload() const { return payload_; }
    void set_extension(const corvo::wstring& extension) { extension_ = extension; }

    // The words for a program that is to receive code and payload, in order
    // ("-cmd", "-cent", "-tfn" with their values). Paths never appear among
    // the words (any user can read a command line): a path list always goes
    // into a new payload file, named by "-tfn" with "%" written "%25" and " "
    // written "%20", so that it stays one word. Before a new one is made, this
    // user's payload files older than a day are removed. A payload that cannot
    // be written to its file leaves ok false (nothing may be launched). The
    // receiver also reads a list given inline with "-data".
    std::vector<corvo::wstring> build_argument_list(std::uint32_t code, const request_payload& payload, bool& ok);
    // The same words joined by single spaces (the argument line).
    corvo::wstring build_arguments(std::uint32_t code, const request_payload& payload, bool& ok);

    // Full path of a new payload file name (not yet created).
    corvo::wstring temp_file_name();
    // Creates the file exclusively (never replaces one); false when it could
    // not be created or written, or the data is over payload_byte_limit.
    static bool write_payload_file(const corvo::wstring& path, const corvo::wstring& data);
    // Reads and deletes a payload file of the temporary folder; anything that
    // is not one (other folder or name form, a link, not regular, another
    // owner) gives empty data and is left alone.
    static corvo::wstring read_payload_file(const corvo::wstring& path);

    // Parses the process's own words (program name first); returns the code.
    std::uint32_t parse(const std::vector<corvo::wstring>& arguments);
    // The first "-cmd" value of the last parse that was no code (empty when
    // every one was), so that a receiver left without a code can say why.
    const corvo::wstring& unreadable_code() const { return unreadable_code_; }
    // An elevated start names the starter's private temporary folder
    // ("-tdir"), so that both sides use one folder for the ready file, the
    // payload and the lock files: parse hands it to corvo's
    // use_named_temp_folder before it reads a payload file. The folder named
    // (empty: none) and that call's result (0: taken, or not needed by a
    // process that works for itself; else a positive error number, EPERM with
    // the check it failed), which the receiver must not ignore.
    const corvo::wstring& named_folder() const { return named_folder_; }
    int named_folder_error() const { return named_folder_error_; }
    corvo::named_folder_check named_folder_refused_by() const { return named_folder_refused_by_; }

    // Starts exe_name ("kdura" or "kdsystem") from the program folder with
    // code and payload, elevated through pkexec when asked. True only when
    // the program really started (for an elevated start: the authentication
    // was accepted). Never searches PATH, never uses a shell, never waits for
    // the program to end.
    bool launch(const corvo::wstring& exe_name, std::uint32_t code, bool elevate, const request_payload& payload);
    // The program folder with its trailing "/", empty when unknown.
    corvo::wstring exe_folder();
    // The extension's launcher: its own module's folder.
    void set_exe_folder(const corvo::wstring& folder);

private:
    std::uint32_t cmd_ = 0;
    request_payload payload_;
    corvo::wstring extension_;
    corvo::wstring exe_folder_;
    // The words that name the private folder to an elevated program.
    static std::vector<corvo::wstring> folder_arguments(const corvo::wstring& folder);

    corvo::wstring payload_file_;  // written by the last build, for a launch that fails
    corvo::wstring unreadable_code_;
    corvo::wstring named_folder_;
    int named_folder_error_ = 0;
    corvo::named_folder_check named_folder_refused_by_{};  // none
};

// Why the folder named in a parsed request was not taken, as one line for the
// user; empty when it was (or none was named).
std::string named_folder_refusal(const command_request& request);

// "-cent" value of a point, and back.
corvo::wstring encode_int_pair(std::int32_t x, std::int32_t y);
bool decode_int_pair(const corvo::wstring& text, std::int32_t& x, std::int32_t& y);
// The path list of a "-data" value (empty on any error).
corvo::wstring decode_payload(const corvo::wstring& text);
// The private temporary folder with its trailing "/" (empty when unavailable).
corvo::wstring temp_folder();

// Splits a path list (each path followed by U+0000) into its paths, and back.
std::vector<corvo::wstring> split_path_list(const corvo::wstring& data);
corvo::wstring join_path_list(const std::vector<corvo::wstring>& paths);

}  // namespace kdura
