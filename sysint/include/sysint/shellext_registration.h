#pragma once
// The registry entries through which the file manager finds the context-menu
// extension: per user (the class keys naming the library, the menu language)
// and machine-wide (handler keys, approvals, the file manager's module link).
// Failure convention: bool results; a value that cannot be written raises
// the registry key's std::runtime_error("failed") to the caller.
#include <string>

#include <kdbase/wstring.h>

namespace kdura {

// The class ids, with braces, by menu kind: 1 files and folders, 2 drives,
// 0 a folder's background; empty for any other kind.
const corvo::wstring& shellext_class_id(int kind);
// The handler name, the value of every approval ("Morrowfen_KDura").
const corvo::wstring& shellext_handler_name();
// The machine-wide key (HKLM) that holds the approvals.
const corvo::wstring& shellext_approved_key();

// Per user.
bool shellext_is_approved();
corvo::wstring shellext_dll_name();
bool shellext_is_registered();
bool shellext_register(bool on);
bool shellext_set_langcode(const corvo::wstring& code);
const corvo::wstring& shellext_clsid_key_1();
const corvo::wstring& shellext_clsid_key_2();
const corvo::wstring& shellext_clsid_key_0();
const corvo::wstring& shellext_server_key_1();
const corvo::wstring& shellext_server_key_2();
const corvo::wstring& shellext_server_key_0();

// Machine-wide (root only).
const corvo::wstring& shellext_handler_key_1();
const corvo::wstring& shellext_handler_key_2();
const corvo::wstring& shellext_handler_key_3();
bool shellext_register_handlers();
// Removing what is already gone is no failure: an uninstall may run twice.
bool shellext_unregister_handlers();
// Removes the machine's hive, with its lock and the folders it leaves empty,
// once it holds nothing but keys of ours without values; true also when there
// is none or it holds anything else (which stays).
bool shellext_remove_empty_machine_hive();

// The file manager's extension folder into which machine-wide registration
// links the host module; tests point it at a temporary folder (an empty dir
// restores the file manager's own). The module itself lies in the program
// folder under file_manager_module_name().
std::string file_manager_extension_dir();
void set_file_manager_extension_dir(const std::string& dir);
std::string file_manager_module_name();

}  // namespace kdura
