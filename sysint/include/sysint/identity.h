#pragma once
// The version of the system and the place of the saved job log, the same in
// every program.
#include <string>

#include <kdbase/wstring.h>

namespace kdura {

int app_version();                  // packed 1.5.0
std::string app_version_id_text();  // "402800"
// "log.dat" in the local application-data folder; empty when that folder is
// not available. create_folder makes the log folder (one level, 0700).
corvo::wstring log_file_path(bool create_folder);
// Replaces "log.dat" as a whole (a crash leaves the old file or the new one,
// never a part), private to its user (0600 in a 0700 folder): one stream
// string of text, or an empty file when text is null. 0, or the system's
// error number (positive) when it could not be saved; the earlier file then
// stays.
int save_log_file(const corvo::wstring* text);
// Removes "log.dat" (there being none is no failure): 0, or the system's
// error number (positive) when it stays.
int remove_log_file();

}  // namespace kdura
