#pragma once
// A settings set kept in a ".cfg" file: the product's file in the company's
// folder under the user's (modes 1, 2) or all users' (modes 3, 4) application
// data. It is a memory store that says where its values are kept: the file is
// read when opened and written back, in the form it was read in, when the set
// changed.
#include <corvo/memory_store.h>
#include <corvo/settings.h>

namespace corvo {

class settings_file : public memory_store, public store_interface {
public:
    settings_file();
    ~settings_file() override;
    settings_file(const settings_file&) = delete;
    settings_file& operator=(const settings_file&) = delete;

    // A missing file opens empty in modes 2 and 4 (and fails in 1 and 3); a
    // file that exists but cannot be read (damaged, or anything but a regular
    // file) fails in every mode, so that no save replaces it.
    bool open(int mode, const wstring& company, const wstring& product) override;
    int open_mode() override { return mode_; }
    bool is_writable() override { return mode_ == settings_user_write || mode_ == settings_common_write; }
    bool is_open() override { return mode_ != settings_closed; }
    bool flush() override;
    void close() override;
    // Also removes what killed saves of the file left beside it.
    bool remove_store(const wstring& company, const wstring& product, bool per_user) override;
    wstring company() override { return company_; }
    wstring product() override { return product_; }

    // Writes the file (atomically) in its form; the text form falls back to
    // the binary one when an entry cannot be kept in it.
    bool save();
    // Why the last open, save or flush failed: the system's error number
    // (EINVAL: the file holds no settings; EBADF: not open for writing); 0
    // after one that succeeded.
    int last_error() const { return last_error_; }
    // Whether the file was read in the text form (and is written back so).
    bool is_text_form() const { return text_form_ != 0; }
    // The file, also after an open that failed there.
    wstring path() const { return path_; }

protected:
    // Values are there while the file is open, and change only when it was
    // opened for writing.
    bool values_open() override { return is_open(); }
    bool values_writable() override { return is_writable(); }

private:
    // The values come from the file and go back to it only through open,
    // flush and close.
    using memory_store::load;
    using memory_store::read;
    using memory_store::read_binary;
    using memory_store::read_text;
    using memory_store::write_binary;
    using memory_store::write_text;

    int mode_ = settings_closed;
    int text_form_ = 0;
    int last_error_ = 0;
    wstring path_;
    wstring company_;
    wstring product_;
};

// The file of a product; empty when the product is empty, the folder is not
// there or (modes 2 and 4) the company folder could not be made.
wstring settings_file_path(const wstring& product, const wstring& company, int mode);
// The company part (with its "/", or empty) and the file name: both names
// trimmed, "\" and "/" and control units made "_".
void settings_file_relpath(const wstring& company, const wstring& product, wstring& company_part, wstring& file_name);
// ".cfg" appended to a name without an extension.
wstring ensure_cfg_extension(const wstring& file_name);

}  // namespace corvo
