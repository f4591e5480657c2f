#pragma once
// Loadable modules: the file a piece of code was loaded from, loading a
// shared library and finding its entry points, and the symbolic link through
// which a plug-in folder names a module. Paths are file-system bytes.
// Failure convention: 0 or -errno; a module that does not load is an empty
// handle with the loader's reason.
#include <string>

namespace platform {

// The full path of the shared object (or program) that holds address; empty
// when the loader does not know it.
std::string module_path_of(const void* address);

// A loaded shared library, unloaded when destroyed. Move-only.
class loaded_module {
public:
    loaded_module() = default;
    ~loaded_module();
    loaded_module(loaded_module&& other) noexcept;
    loaded_module& operator=(loaded_module&& other) noexcept;
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;

    // Loads an absolute path with every symbol bound at once and kept to the
    // module itself; a relative name is refused (it would be searched for).
    static loaded_module load(const std::string& path, std::string& why);

    bool is_loaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, null when there is none.
    void* symbol(const char* name) const;
    void unload();

private:
    void* handle_ = nullptr;
};

// Puts a symbolic link at link_path naming target. A link already there is
// replaced; anything else at link_path is left alone (-EEXIST).
int place_link(const std::string& target, const std::string& link_path);
// Removes the symbolic link at link_path: -ENOENT when nothing is there,
// -EEXIST when something other than a link is (it is left alone).
int remove_link(const std::string& link_path);
// The target of the link at path; empty when path is not a link.
std::string link_target(const std::string& path);

}  // namespace platform
