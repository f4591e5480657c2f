#pragma once
// The shared test helpers, and a temporary folder whose paths the writer and
// the cleaner take as wide text.
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <corvo/path.h>
#include <kdbase/wstring.h>

#include <string>

namespace engine_test {

class temp_dir : public kdtest::temp_dir {
public:
    using kdtest::temp_dir::temp_dir;
    corvo::wstring wide(const std::string& name = {}) const {
        return corvo::to_wide_default(name.empty() ? path() : *this / name);
    }
};

}  // namespace engine_test
