/*
 * Registers a context-menu extension in a registry-style store and links its host module into a
 * file manager's extension folder. Three class ids each get a class key and an InProcServer32
 * server key under the current user. Handler keys under the classes root map the handler name to
 * those ids, and approval values under the local machine map each id back to the handler name.
 * shellext_register(true) refuses until the files id is approved, so shellext_register_handlers
 * must run first. The extension folder is a build-time default that can be overridden under a
 * mutex.
 */
#include <sysint/shellext_registration.h>

#include <corvo/path.h>
#include <corvo/registry_key.h>
#include <corvo/special_folders.h>
#include <corvo/strings.h>
#include <platform/module.h>
#include <platform/registry.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#ifndef KD_FILE_MANAGER_EXTENSION_DIR
// An empty default means there is no extension folder: module_link_path then returns empty and
// is_folder fails, so both link steps are skipped.
#define KD_FILE_MANAGER_EXTENSION_DIR ""
#endif
#ifndef KD_FILE_MANAGER_MODULE
#define KD_FILE_MANAGER_MODULE "kdshell-nautilus.so"
#endif

namespace kdura {

namespace {

// The tag is replaced by a class id, so each class key is this prefix followed by the braced id.
constexpr char16_t class_key_template[] = u"Software\\Classes\\CLSID\\%{TAG}";
constexpr char16_t tag[] = u"%{TAG}";
constexpr char16_t threading_model[] = u"Apartment";

// The ids are function-local statics, so the key texts built from them in other statics never see
// an unconstructed string, whatever the order of initialization.
const corvo::wstring& files_class_id() {
    static const corvo::wstring id = u"{5E1A7C20-93B4-4F6D-8A21-C07D3E5B9A14}";
    return id;
}
const corvo::wstring& drives_class_id() {
    static const corvo::wstring id = u"{A2C85F19-6D3E-4B70-9C45-1E8B7D2F60C3}";
    return id;
}
const corvo::wstring& background_class_id() {
    static const corvo::wstring id = u"{7F0E4B62-C1A9-4D38-B5E7-29A6D81C4F05}";
    return id;
}

// Every key is used in the 64-bit view, by every program of either width.
void open_view(corvo::registry_key& key) {
    key.set_view(corvo::registry_view_64);
}

// Always returns true, because the write results are not checked. Closing the key lets the same
// key object create the next key.
bool write_server_values(corvo::registry_key& key, const corvo::wstring& server_path) {
    key.write_string(u"", server_path);
    key.write_string(u"ThreadingModel", threading_model);
    key.close();
    return true;
}

bool is_folder(const std::string& path) {
    // An empty path is rejected before the path kind is queried.
    return !path.empty() && corvo::get_path_kind_narrow(path) == 2;
}

// Guards the override. It is read and written only while this mutex is held.
std::mutex extension_dir_mutex;
std::string extension_dir_override;

std::string module_link_path() {
    std::string dir = file_manager_extension_dir();
    if (dir.empty()) return {};
    // A missing separator is added, so a folder "/ext" gives "/ext/" followed by the module name.
    if (dir.back() != '/') dir += '/';
    return dir + file_manager_module_name();
}

}  // namespace

const corvo::wstring& shellext_class_id(int kind) {
    // Any kind other than 0, 1 or 2 gets this empty string. It is static because the caller holds
    // a reference to it.
    static const corvo::wstring none;
    switch (kind) {
        case 1:
            return files_class_id();
        case 2:
            return drives_class_id();
        case 0:
            return background_class_id();
        default:
            return none;
    }
}

const corvo::wstring& shellext_handler_name() {
    static const corvo::wstring name = u"Morrowfen_KDura";
    return name;
}

const corvo::wstring& shellext_approved_key() {
    static const corvo::wstring key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
    return key;
}

// The key texts are built once; function-local statics make that safe from
// any thread the file manager calls in on.
const corvo::wstring& shellext_clsid_key_1() {
    static const corvo::wstring key = corvo::replace_all_w(class_key_template, tag, files_class_id());
    return key;
}
const corvo::wstring& shellext_clsid_key_2() {
    static const corvo::wstring key = corvo::replace_all_w(class_key_template, tag, drives_class_id());
    return key;
}
const corvo::wstring& shellext_clsid_key_0() {
    static const corvo::wstring key = corvo::replace_all_w(class_key_template, tag, background_class_id());
    return key;
}
const corvo::wstring& shellext_server_key_1() {
    static const corvo::wstring key = shellext_clsid_key_1() + u"\\InProcServer32";
    return key;
}
const corvo::wstring& shellext_server_key_2() {
    static const corvo::wstring key = shellext_clsid_key_2() + u"\\InProcServer32";
    return key;
}
const corvo::wstring& shellext_server_key_0() {
    static const corvo::wstring key = shellext_clsid_key_0() + u"\\InProcServer32";
    return key;
}

// Only the files id is checked. The value must be a string equal to the handler name; the drive
// and background approvals are never looked at.
bool shellext_is_approved() {
    corvo::registry_key key;
    open_view(key);
    if (!key.open(corvo::hkey_local_machine, shellext_approved_key(), corvo::registry_read)) return false;
    try {
        if (!key.has_value(files_class_id())) return false;
        return key.read_string(files_class_id()) == shellext_handler_name();
    } catch (const std::exception&) {
        return false;  // a value of another type is no approval
    }
}

// A 64-bit process always names the 64-bit library. A 32-bit process names it too when
// running_on_wow64 reports true.
corvo::wstring shellext_dll_name() {
    // The library registered is the one built for this process's width, so
    // that registration and the library's own check agree.
    if constexpr (sizeof(void*) == 8) {
        return u"kdshell64.so";
    } else {
        return corvo::running_on_wow64() ? u"kdshell64.so" : u"kdshell.so";
    }
}

// Only the files class server key counts: its default value needs to contain the library name
// anywhere, so a path to another folder still passes.
bool shellext_is_registered() {
    corvo::registry_key key;
    open_view(key);
    if (!key.open(corvo::hkey_current_user, shellext_server_key_1(), corvo::registry_read)) return false;
    try {
        if (!key.has_value(u"")) return false;
        return key.read_string(u"").find(shellext_dll_name()) != corvo::wstring::npos;
    } catch (const std::exception&) {
        return false;
    }
}

// Registration needs both the approval and the application folder. The server path joins that
// folder and the library name with no separator added. Only a failure to create the files server
// key makes it fail.
bool shellext_register(bool on) {
    if (on) {
        corvo::wstring folder;
        if (!shellext_is_approved() || !corvo::special_folder(corvo::folder_application, folder) || folder.empty())
            return false;
        const corvo::wstring server_path = folder + shellext_dll_name();
        corvo::registry_key key;
        open_view(key);
        if (!key.create(corvo::hkey_current_user, shellext_server_key_1())) return false;
        write_server_values(key, server_path);
        // The class for files and folders is the one that counts; the other
        // two are best effort.
        if (key.create(corvo::hkey_current_user, shellext_server_key_2())) write_server_values(key, server_path);
        if (key.create(corvo::hkey_current_user, shellext_server_key_0())) write_server_values(key, server_path);
        return true;
    }
    // Each server key before its class key: a key with subkeys stays.
    corvo::registry_key key;
    open_view(key);
    const corvo::wstring* order[] = {&shellext_server_key_1(), &shellext_clsid_key_1(),  &shellext_server_key_2(),
                                     &shellext_clsid_key_2(),  &shellext_server_key_0(), &shellext_clsid_key_0()};
    bool ok = true;
    // The call comes before "&& ok", so every key is still tried after one fails, and the result
    // is false if any deletion failed.
    for (const corvo::wstring* k : order) ok = key.delete_key(corvo::hkey_current_user, *k) && ok;
    return ok;
}

// The language code is stored only on the files class server key. Opening it read-write fails when
// that key is missing, so the call fails before registration.
bool shellext_set_langcode(const corvo::wstring& code) {
    corvo::registry_key key;
    open_view(key);
    if (!key.open(corvo::hkey_current_user, shellext_server_key_1(), corvo::registry_read_write)) return false;
    key.write_string(u"Langcode", code);
    key.close();
    return true;
}

const corvo::wstring& shellext_handler_key_1() {
    static const corvo::wstring key = corvo::replace_all_w(
        u"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\%{TAG}", tag, shellext_handler_name());
    return key;
}
const corvo::wstring& shellext_handler_key_2() {
    static const corvo::wstring key =
        corvo::replace_all_w(u"Drive\\ShellEx\\ContextMenuHandlers\\%{TAG}", tag, shellext_handler_name());
    return key;
}
const corvo::wstring& shellext_handler_key_3() {
    static const corvo::wstring key = corvo::replace_all_w(
        u"Directory\\Background\\ShellEx\\ContextMenuHandlers\\%{TAG}", tag, shellext_handler_name());
    return key;
}

// Runs in this order: the approvals, then the handler keys, then the module link. Only the
// approval key and the files handler key are required; a missing file manager folder still counts
// as success.
bool shellext_register_handlers() {
    corvo::registry_key key;
    open_view(key);
    // No system makes the approval key here: it is created when missing,
    // which only an administrator can do.
    if (!key.create(corvo::hkey_local_machine, shellext_approved_key())) return false;
    key.write_string(files_class_id(), shellext_handler_name());
    key.write_string(drives_class_id(), shellext_handler_name());
    key.write_string(background_class_id(), shellext_handler_name());
    key.close();

    if (!key.create(corvo::hkey_classes_root, shellext_handler_key_1())) return false;
    key.write_string(u"", files_class_id());
    key.close();
    if (key.create(corvo::hkey_classes_root, shellext_handler_key_2())) {
        key.write_string(u"", drives_class_id());
        key.close();
    }
    if (key.create(corvo::hkey_classes_root, shellext_handler_key_3())) {
        key.write_string(u"", background_class_id());
        key.close();
    }

    // The file manager loads the host module from its extension folder; a
    // machine without that folder has no such file manager to tell.
    if (!is_folder(file_manager_extension_dir())) return true;
    std::string program_folder;
    if (!corvo::special_folder_narrow(corvo::folder_application, program_folder) || program_folder.empty())
        return false;
    // The link sits in the extension folder and points at the module in the program folder. Only a
    // 0 from place_link is success.
    return platform::place_link(program_folder + file_manager_module_name(), module_link_path()) == 0;
}

bool shellext_unregister_handlers() {
    // The result is ignored, so user keys that cannot be deleted do not affect the value returned.
    shellext_register(false);  // the caller's own classes; missing ones are no error here

    // What is already gone counts as removed: an uninstall may run twice.
    const auto remove_key = [](const corvo::wstring& path) {
        const long rc = platform::reg_delete_key(platform::reg_hkcr, path, platform::reg_wow64_64key);
        return rc == platform::reg_success || rc == platform::reg_not_found;
    };
    bool ok = remove_key(shellext_handler_key_1());
    ok = remove_key(shellext_handler_key_2()) && ok;
    ok = remove_key(shellext_handler_key_3()) && ok;

    // The 64-bit view flag matches the view that open_view sets for corvo keys.
    const std::uint32_t rights = platform::reg_key_read | platform::reg_key_write | platform::reg_wow64_64key;
    platform::reg_key approvals;
    if (platform::reg_open_key(platform::reg_hklm, shellext_approved_key(), rights, approvals) ==
        platform::reg_success) {
        for (const corvo::wstring* id : {&files_class_id(), &drives_class_id(), &background_class_id()}) {
            const long rc = platform::reg_delete_value(approvals, *id);
            if (rc != platform::reg_success && rc != platform::reg_not_found) ok = false;
        }
    } else {
        // Reached when the approvals key cannot be opened for writing. A read-only open still
        // reports failure if any approval value remains; a key that is absent or unreadable leaves
        // ok unchanged.
        corvo::registry_key key;
        open_view(key);
        if (key.open(corvo::hkey_local_machine, shellext_approved_key(), corvo::registry_read)) {
            // Approvals that cannot be removed keep the extension approved for
            // every user: the removal has not happened.
            for (const corvo::wstring* id : {&files_class_id(), &drives_class_id(), &background_class_id()})
                if (key.has_value(*id)) ok = false;
            key.close();
        }
    }

    if (is_folder(file_manager_extension_dir())) {
        const int rc = platform::remove_link(module_link_path());
        // A link that is already gone (-ENOENT) counts as removed.
        ok = (rc == 0 || rc == -ENOENT) && ok;
    }
    return ok;
}

bool shellext_remove_empty_machine_hive() {
    // These are the keys this code writes under the local machine and the classes root. They are
    // handed to reg_remove_empty_hive along with the hive; true only on reg_success.
    const std::vector<platform::reg_key_path> ours = {
        {platform::reg_hkcr, shellext_handler_key_1()}, {platform::reg_hkcr, shellext_handler_key_2()},
        {platform::reg_hkcr, shellext_handler_key_3()}, {platform::reg_hklm, shellext_approved_key()},
        {platform::reg_hklm, shellext_server_key_1()},  {platform::reg_hklm, shellext_server_key_2()},
        {platform::reg_hklm, shellext_server_key_0()}};
    return platform::reg_remove_empty_hive(platform::reg_hklm, ours) == platform::reg_success;
}

std::string file_manager_extension_dir() {
    std::lock_guard<std::mutex> g(extension_dir_mutex);
    // A non-empty override wins; setting an empty one brings back the build default.
    return extension_dir_override.empty() ? std::string(KD_FILE_MANAGER_EXTENSION_DIR) : extension_dir_override;
}

void set_file_manager_extension_dir(const std::string& dir) {
    std::lock_guard<std::mutex> g(extension_dir_mutex);
    extension_dir_override = dir;
}

std::string file_manager_module_name() {
    return KD_FILE_MANAGER_MODULE;
}

}  // namespace kdura
