// The job log: plain English lines that the worker appends and the panel takes.
#include <engine/kdengine.h>

#include "engine_body.h"

#include <corvo/charset.h>
#include <corvo/locale_info.h>
#include <corvo/number_text.h>

#include <platform/fs_at.h>

#include <boost/thread/locks.hpp>

namespace kdura {

namespace {

// Appends one line but collapses runs of blank lines. An empty line is dropped when the flag says
// the last line pushed was already blank, so two blank pushes in a row give one blank line. Any
// non-empty line clears the flag. The flag is passed by reference, so each list keeps its own
// blank state.
void push_line(corvo::wstring_list& lines, bool& last_blank, const corvo::wstring& line) {
    if (line.empty()) {
        if (last_blank) return;
        lines.push_back(line);
        last_blank = true;
    } else {
        lines.push_back(line);
        last_blank = false;
    }
}

corvo::wstring number(std::int64_t n) {
    return corvo::format_integer_w(n, 0);
}

// The system's own text of an error ("Read-only file system"), in English.
corvo::wstring reason_text(int os_error) {
    return corvo::file_name_to_wide(platform::fs::error_text(os_error));
}

}  // namespace

// Built once, on the first call, as 45 hyphens; later calls return the same static string by
// reference. It brackets the verdict block that write_totals writes.
const corvo::wstring& log_separator() {
    static const corvo::wstring s(45, u'-');
    return s;
}

// ms is in milliseconds and integer division drops the fraction, so 61999 gives 61 seconds. That
// value is formatted as a date with hours, minutes and seconds.
corvo::wstring log_time_text(std::uint64_t ms) {
    return corvo::locale_info::instance().format_time_w(static_cast<std::int64_t>(ms / 1000),
                                                        corvo::time_date_hours_minutes_seconds, true);
}

void kdengine::body::append_log(const corvo::wstring& line, bool blank_after) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    // While the record holds lines, they go to held_lines with their own blank flag, kept apart
    // from the visible log until release_lines copies a range across.
    corvo::wstring_list& lines = record->holding_lines ? record->held_lines : log_lines;
    bool& blank = record->holding_lines ? record->held_blank : record->last_line_blank;
    push_line(lines, blank, line);
    // blank_after adds one blank only after a non-empty line. An empty line with blank_after set
    // pushes just itself, and that too collapses if the last line was blank.
    if (!line.empty() && blank_after) push_line(lines, blank, {});
}

void kdengine::body::release_lines(std::size_t from, std::size_t to) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    const corvo::wstring_list& held = record->held_lines;
    // Copies held lines from index from up to, but not including, to, stopping at the end of
    // held_lines; from >= to copies nothing. Held lines stay in place, so the same range released
    // twice appears twice. Each line passes through push_line again, so a held blank next to a
    // visible trailing blank collapses.
    for (std::size_t k = from; k < to && k < held.size(); ++k) push_line(log_lines, record->last_line_blank, held[k]);
}

void kdengine::body::log_warning(const corvo::wstring& text, const corvo::wstring& path) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    corvo::wstring_list& lines = record->holding_lines ? record->held_lines : log_lines;
    bool& blank = record->holding_lines ? record->held_blank : record->last_line_blank;
    // A warning block is a blank line, "WARNING: text", an optional "Path:" line and a closing
    // blank. With empty text only the path line and the blank remain; with both empty only a blank
    // is pushed.
    if (!text.empty()) {
        push_line(lines, blank, {});
        push_line(lines, blank, u"WARNING: " + text);
    }
    if (!path.empty()) push_line(lines, blank, u"Path: " + path);
    push_line(lines, blank, {});
}

void kdengine::body::log_error(const wipe_result& failure, const corvo::wstring& path, const corvo::wstring& detail) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    corvo::wstring_list& lines = record->holding_lines ? record->held_lines : log_lines;
    bool& blank = record->holding_lines ? record->held_blank : record->last_line_blank;
    // detail is written as a WARNING line just before the ERROR line. The ERROR line itself is
    // always written, even when detail is empty.
    if (!detail.empty()) {
        push_line(lines, blank, {});
        push_line(lines, blank, u"WARNING: " + detail);
    }
    corvo::wstring line = u"ERROR: " + error_text(failure.code);
    // The system's reason beside the code: a read-only file system, an I/O
    // error or a full disk each read as themselves.
    if (failure.os_error != 0) line += u" (" + reason_text(failure.os_error) + u")";
    push_line(lines, blank, line);
    if (!path.empty()) push_line(lines, blank, u"Path: " + path);
    push_line(lines, blank, {});
}

void kdengine::body::log_analysis_summary(const job_status& s) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    // The summary always goes to the visible log, whether or not the record is holding lines.
    bool& blank = record->last_line_blank;
    push_line(log_lines, blank, {});
    push_line(log_lines, blank, u"Analysis Complete");
    // File jobs report paths, files and directories; every other job type reports volumes.
    if (options.type == job_wipe_files) {
        push_line(log_lines, blank, u"Total Paths: " + number(s.total_paths));
        push_line(log_lines, blank, u"Files: " + number(s.files));
        push_line(log_lines, blank, u"Directories: " + number(s.directories));
    } else {
        push_line(log_lines, blank, u"Volumes: " + number(s.volumes));
    }
    push_line(log_lines, blank, u"Inaccessible: " + number(s.failed));
    push_line(log_lines, blank, u"Approx Size: " + corvo::format_bytes_w(s.approximate_size));
    push_line(log_lines, blank, {});
}

void kdengine::body::log_totals(const job_status& s, bool modified) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    // write_totals takes no lock of its own, so any caller must already hold lock exclusively, as
    // this one does.
    write_totals(s, modified, false);
}

void kdengine::body::write_totals(const job_status& s, bool modified, bool abort_came_late) {
    bool& blank = record->last_line_blank;
    // An aborted job gives what it did so far once its wipe had started.
    if (s.state != state_aborted || record->wipe_started) {
        // A job aborted before wipe_started skips this TOTALS block but still gets the notes and
        // the verdict below.
        push_line(log_lines, blank, {});
        push_line(log_lines, blank, u"TOTALS");
        push_line(log_lines, blank, u"Total Wiped: " + number(s.wiped));
        push_line(log_lines, blank, u"Total Fails: " + number(s.failed));
        push_line(log_lines, blank, {});
        if (s.errors) {
            push_line(log_lines, blank, u"Summary of Failures");
            char16_t letter = u'a';
            // Each set bit of s.errors, from lowest to highest, gets the next letter. The loop
            // stops after 32 bits or after z, which is at most 26 entries. Example: bits 0 and 3
            // set give "a." with the text of bit 0 and "b." with the text of bit 3.
            for (int bit = 0; bit < 32 && letter <= u'z'; ++bit) {
                const wipe_error code = wipe_error::of_value(wipe_error::value_type{1} << bit);
                if (!(s.errors & code)) continue;
                push_line(log_lines, blank, corvo::wstring(1, letter) + u". " + error_text(code));
                ++letter;
            }
        }
    }
    push_line(log_lines, blank, {});
    // The item the abort came in the middle of: neither wiped nor untouched.
    const std::int64_t partly = record->overwriting;
    // overwriting is a signed index: a negative value or one past the end of items adds no line.
    // The line is written only for an aborted job.
    if (s.state == state_aborted && partly >= 0 && static_cast<std::size_t>(partly) < record->items.size()) {
        const auto index = static_cast<std::size_t>(partly);
        const std::uint16_t flags = record->items[index].flags;
        // Free-space cleaning reads "Partly Cleaned" and a volume reads "Partly Overwritten". Any
        // other item also notes that it still carries its own name.
        if (flags & item_clean_space)
            push_line(log_lines, blank, u"Partly Cleaned: " + record->full_path(index));
        else if (flags & item_volume)
            push_line(log_lines, blank, u"Partly Overwritten: " + record->full_path(index));
        else
            push_line(log_lines, blank,
                      u"Partly Overwritten: " + record->full_path(index) + u" (left under its own name)");
        push_line(log_lines, blank, {});
    }
    // This note is added only for a failed job whose options asked to abort on the first error.
    if (s.state == state_failed && options.abort_on_first_error) {
        push_line(log_lines, blank, u"Note. This job was configured to abort on the first error.");
        push_line(log_lines, blank, {});
    }
    if (!modified) {
        push_line(log_lines, blank, u"Note. No files or directories were modified.");
        push_line(log_lines, blank, {});
    }
    if (abort_came_late) {
        push_line(log_lines, blank, u"Note. The job had finished before the abort could take effect.");
        push_line(log_lines, blank, {});
    }
    push_line(log_lines, blank, {});
    push_line(log_lines, blank, log_separator());
    // Any state other than finished, finished with warnings or aborted, failed included, gives the
    // FAILED verdict.
    switch (s.state) {
        case state_finished:
            push_line(log_lines, blank, u"FINISHED: All Done OK");
            break;
        case state_finished_warnings:
            push_line(log_lines, blank, u"FINISHED: Warning - Some tasks could not be performed.");
            break;
        case state_aborted:
            push_line(log_lines, blank, u"ABORTED: The operation was aborted.");
            break;
        default:
            push_line(log_lines, blank, u"FAILED: The operation failed.");
            break;
    }
    // end_time is in milliseconds, like every value passed to log_time_text.
    push_line(log_lines, blank, u"Finish Time: " + log_time_text(s.end_time));
    push_line(log_lines, blank, log_separator());
    push_line(log_lines, blank, {});
}

}  // namespace kdura
