// The analysis: the job paths become the item table, breadth-first.
#include <engine/kdengine.h>

#include "engine_body.h"

#include <engine/writer.h>

#include <platform/fs.h>

#include <cerrno>
#include <stdexcept>

namespace kdura {

namespace {

const char16_t* const text_dir_link = u"The following directory is a symbolic link. Only the link will be removed.";
const char16_t* const text_file_link = u"The following file is a symbolic link. Only the link will be removed.";
const char16_t* const text_special =
    u"The following item is not a regular file. It is removed by name and never opened.";
const char16_t* const text_mount = u"The following path is a mount point. It is left alone.";
const char16_t* const text_read_only = u"The following read-only file will be removed.";
const char16_t* const text_copy_on_write =
    u"The following file is on a copy-on-write file system. Its old data may stay on the disk.";
const char16_t* const text_errors = u"There are errors. Not all items can be fully wiped.";

bool inside_folder(const std::string& path, const std::string& folder) {
    return folder.size() < path.size() && path.compare(0, folder.size(), folder) == 0;
}

// The client's text of a job path as the item stores its name: a folder's
// with its separator, anything else's without.
corvo::wstring stored_text(corvo::wstring text, const job_item& item) {
    if ((item.flags & item_directory) && !(item.flags & item_reparse)) {
        if (text.empty() || text.back() != u'/') text.push_back(u'/');
    } else {
        while (text.size() > 1 && text.back() == u'/') text.pop_back();
    }
    return text;
}

}  // namespace

bool kdengine::body::analyze_paths() {
    job& j = *record;
    append_log(u"ANALYZING PATHS...", false);
    j.items.clear();
    j.top_texts.clear();
    j.close_descriptors();

    const kdura::job_type type = options.type;
    if (type != job_wipe_files && type != job_wipe_drive && type != job_clean_space)
        throw std::runtime_error("Unexpected job item in analyze_paths()");

    for (const auto& path : paths) {
        if (path.text.empty()) continue;
        job_item item;
        item.init_from_path(path.bytes, {}, -1);
        if (type == job_wipe_files) {
            // A path inside a folder that is itself a job path is wiped once,
            // as part of that folder; so is a path that names the same item
            // as an earlier one ("d" and "d/").
            bool nested = false;
            if (!path.bytes.empty())
                for (const auto& other : j.items)
                    if (other.name_bytes == item.name_bytes ||
                        ((other.flags & item_directory) && !(other.flags & item_reparse) &&
                         inside_folder(path.bytes, other.name_bytes)))
                        nested = true;
            if (nested) continue;
            const bool dir = (item.flags & item_directory) != 0;
            append_log((dir ? u"Dir: " : u"File: ") + path.text, false);
        } else {
            append_log(u"Volume: " + path.text, false);
            if (type == job_wipe_drive) {
                item.status = err_ok;  // a volume is judged by its device below
                item.os_error = 0;
            }
        }
        j.top_texts[j.items.size()] = stored_text(path.text, item);
        j.items.push_back(std::move(item));
    }

    job_status& live = j.live;
    for (std::size_t i = 0; i < j.items.size(); ++i) {
        checkpoint();
        const corvo::wstring path = j.full_path(i);
        if (j.items[i].status != err_ok)
            log_error(j.items[i].status, path, u"Failed to retrieve path details.", j.items[i].os_error);
        else if (type == job_wipe_files) {
            job_item& item = j.items[i];
            if (item.mount_point) {
                // Never descended, written or removed; the folders above it
                // cannot go away either.
                item.flags |= item_counted;
                live.warnings |= warn_symlinks;
                log_warning(text_mount, path);
                for (std::int32_t p = item.parent; p >= 0; p = j.items[static_cast<std::size_t>(p)].parent)
                    if (j.items[static_cast<std::size_t>(p)].status == err_ok)
                        j.items[static_cast<std::size_t>(p)].status = err_dir_not_empty;
            } else if (item.flags & item_directory) {
                if (item.flags & item_reparse) {
                    item.flags |= item_remove;
                    live.warnings |= warn_symlinks;
                    log_warning(text_dir_link, path);
                } else {
                    item.flags |= item_remove;
                    if (const int r = j.list_directory(static_cast<std::int32_t>(i))) {
                        // The system's reason, beside the closest code; a
                        // folder swapped since its look is refused.
                        job_item& listed = j.items[i];
                        listed.status = r == -ENOENT ? err_path_not_found : error_of_os(r);
                        listed.os_error = r == -ESTALE || r == -ENOENT ? 0 : -r;
                        log_error(listed.status, path, u"Failed to get directory listing.", listed.os_error);
                    }
                }
            } else {
                if (item.flags & item_reparse) {
                    item.flags |= item_remove;
                    live.warnings |= warn_symlinks;
                    log_warning(item.special ? text_special : text_file_link, path);
                } else {
                    item.flags |= item_overwrite | item_remove;
                    live.approximate_size += item.size;
                    if (item.copy_on_write) {
                        live.warnings |= warn_copy_on_write;
                        log_warning(text_copy_on_write, path);
                    }
                }
                if (item.flags & item_read_only) {
                    live.warnings |= warn_read_only;
                    log_warning(text_read_only, path);
                }
            }
        } else if (type == job_wipe_drive) {
            job_item& item = j.items[i];
            item.flags |= item_volume;
            const std::uint64_t size = kddrive_writer::volume_size(j.full_path_bytes(i));
            if (size == 0) {
                item.status = err_access_denied;
                log_error(err_access_denied, path, u"Failed to access volume information.");
            } else {
                live.approximate_size += size;
            }
        } else {
            job_item& item = j.items[i];
            item.flags |= item_clean_space;
            platform::fs::volume_facts info;
            if (!(item.flags & item_directory) || (item.flags & item_reparse)) {
                item.status = err_invalid_param;
                log_error(err_invalid_param, path, u"Invalid volume path.");
            } else if (const int r = platform::fs::volume(j.full_path_bytes(i), info)) {
                item.status = error_of_os(r);
                item.os_error = r == -ENOENT ? 0 : -r;
                log_error(item.status, path, u"Failed to access volume information.", item.os_error);
            } else {
                live.approximate_size += info.free_bytes;
            }
        }

        ++live.total_paths;
        job_item& item = j.items[i];
        if (item.status != err_ok) {
            j.set_status(i, item.status, item.os_error);
            if (options.abort_on_first_error) return false;
        } else {
            if (type == job_wipe_files) {
                if (item.flags & item_directory)
                    ++live.directories;
                else
                    ++live.files;
            } else {
                ++live.volumes;
            }
            if (item.flags & item_remove) ++live.to_remove;
        }
    }

    const job_state verdict = final_state(false);
    log_analysis_summary(live);
    if (live.failed > 0 || verdict == state_failed) {
        live.warnings |= warn_errors;
        log_warning(text_errors, {});
    }
    publish_status();
    return verdict != state_failed;
}

}  // namespace kdura
