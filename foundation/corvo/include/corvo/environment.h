#pragma once
// Process-wide facts: the command-line arguments, the program's own folder and
// path, the environment, and a plain sleep. The clock is in <corvo/clock.h>.
#include <string>
#include <vector>

#include <kdbase/wstring.h>

namespace corvo {

// Once per process, on the start-up thread before any other thread exists.
// Arguments are widened with the file-name codec, so that every path given on
// the command line names exactly that file.
void init_command_line(int argc, const char* const* argv);
void init_app_dir();

// False (out untouched) before the matching initialiser has run.
bool command_line_args(std::vector<wstring>& args);
bool app_dir(wstring& folder);        // with its trailing "/"
bool executable_path(wstring& path);  // also false when it could not be read

// A negative ms returns at once.
void sleep_ms(int ms);

// Empty when unset or empty.
wstring get_environment_variable(const wstring& name);

}  // namespace corvo
