#pragma once
// The version of the system and the place of the saved job log, the same in
// every program.
#include <string>

#include <kdbase/wstring.h>

namespace kdura {

int app_version();                  // packed 1.5.0
std::string app_version_id_text();  // "402800"
// "log.dat" in the local application-data folder; empty when that folder is
// not available. create_folder makes the log folder (one level).
corvo::wstring log_file_path(bool create_folder);

}  // namespace kdura
