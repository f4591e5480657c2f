// The built translation table of kdura and its lookups.
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include <corvo/interlang.h>
#include <corvo/locale_info.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"

namespace {

using corvo::wstring;

// The English texts, transcribed key by key from the product's text list
// (kept apart from interlang.txt, so that a slip in either shows here).
const std::vector<std::pair<wstring, wstring>> english = {
    {u"ABOUT_FOOTER", u"This software uses the Nokia Qt Framework. See the release notes for licensing information."},
    {u"ABOUT_VERSION_LEADER", u"Version: %(tag)"},
    {u"ABOUT_WEBSITE_CAP", u"Website"},
    {u"ABOUT_WEBSITE_LEADER", u"Website: "},
    {u"ABOUT_WIN_TITLE", u"About..."},
    {u"DIALOG_JOB_BUSY_CAP", u"Wiping in Progress"},
    {u"DIALOG_NEW_JOB_BUSY_MSG",
     u"You must abort the current operation or wait for it to finish before starting another."},
    {u"DIALOG_WARN_CONFIRM_MSG", u"Do you want to show the Log now?"},
    {u"DIALOG_WARN_PROMPT_MSG",
     u"There are warnings for this operation. See the log for more details before starting the wiping process."},
    {u"DIALOG_WIPE_SYSTEM_MSG",
     u"You cannot wipe this drive. Wiping this drive would cause your computer to stop working. You can, however, "
     u"clean free-space on this drive instead."},
    {u"FSEL_BCK_HINT", u"Back"},
    {u"FSEL_COMPUTER_NAME", u"Computer"},
    {u"FSEL_DETAILS_MENU", u"Details"},
    {u"FSEL_DRIVES_TITLE", u"Select Drive(s)"},
    {u"FSEL_DRIVE_IN_USE", u"In use by another program"},
    {u"FSEL_DRIVE_MOUNTED", u"Mounted at %(tag)"},
    {u"FSEL_DRIVE_SYSTEM", u"Holds the running system"},
    {u"FSEL_FILES_TITLE", u"Select Files and Folders"},
    {u"FSEL_FREE_COLUMN", u"Free Space"},
    {u"FSEL_FWD_HINT", u"Forward"},
    {u"FSEL_HIDDEN_MENU", u"Show Hidden Files"},
    {u"FSEL_HOME_HINT", u"Home"},
    {u"FSEL_ICONS_MENU", u"Icons"},
    {u"FSEL_NOT_EXIST_MSG_CAP", u"Address Bar"},
    {u"FSEL_NOT_EXIST_MSG_TXT", u"Cannot find the specified directory. Check the spelling and try again."},
    {u"FSEL_ROOT_HINT", u"Computer"},
    {u"FSEL_STATE_COLUMN", u"Status"},
    {u"FSEL_UP_HINT", u"Up a Level"},
    {u"FSEL_VIEW_HINT", u"Change View Layout"},
    {u"FSEL_VIEW_TEXT", u"View"},
    {u"FSEL_LISTING_LAB", u"Reading the folder..."},
    {u"HELP_NO_BROWSER_MSG",
     u"No web browser could be started to show the online help. You can open its address in a browser yourself:\n"
     u"%(tag)"},
    {u"LANGUAGE", u"English"},
    {u"LOG_CLEAR_BTN", u"Clear"},
    {u"LOG_COPY_BTN", u"Copy"},
    {u"LOG_FAILED_CAP", u"Failed to Write File"},
    {u"LOG_REMOVE_FAILED_MSG", u"The saved event log could not be removed:"},
    {u"LOG_SAVEAS_BTN", u"Save As..."},
    {u"LOG_SAVE_FAILED_MSG", u"The event log could not be kept in this file:"},
    {u"LOG_SELECT_BTN", u"Select All"},
    {u"LOG_WIN_TITLE", u"Event Log"},
    {u"MAIN_MENU_ABOUT", u"About..."},
    {u"MAIN_MENU_ADMIN", u"Run as Administrator"},
    {u"MAIN_MENU_BUTTON_TEXT", u"Text on Buttons"},
    {u"MAIN_MENU_CLEAN_SPACE", u"&Clean Free Space"},
    {u"MAIN_MENU_CLOSE", u"Close"},
    {u"MAIN_MENU_KLENDURA", u"Klen&dura"},
    {u"MAIN_MENU_HELP", u"&Help"},
    {u"MAIN_MENU_HIDE_TOOLBAR", u"Hide Toolbar"},
    {u"MAIN_MENU_LARGE_ICONS", u"Large Icons"},
    {u"MAIN_MENU_LATEST_VERSION", u"Check for Updates"},
    {u"MAIN_MENU_LEFT_TOOLBAR", u"Left"},
    {u"MAIN_MENU_ONLINE_HELP", u"Online Help"},
    {u"MAIN_MENU_RIGHT_TOOLBAR", u"Right"},
    {u"MAIN_MENU_SETTINGS", u"&Settings"},
    {u"MAIN_MENU_SMALL_ICONS", u"Small Icons"},
    {u"MAIN_MENU_TOOLBAR", u"&Toolbar"},
    {u"MAIN_MENU_TOOLS", u"&Tools"},
    {u"MAIN_MENU_TOP_TOOLBAR", u"Top"},
    {u"MAIN_MENU_VIEW_LOG", u"Event &Log"},
    {u"MAIN_MENU_WIPE_DRIVE", u"Wipe &Drive"},
    {u"MAIN_MENU_WIPE_FILES", u"Wipe &Files"},
    {u"MAIN_MENU_WIPE_SWAP", u"Clear &Swapfile"},
    {u"MAIN_TOOL_ADMIN", u"Administrator"},
    {u"MAIN_TOOL_CLEAN_SPACE", u"&Clean Space"},
    {u"MAIN_TOOL_WIPE_DRIVE", u"&Wipe Drive"},
    {u"MAIN_TOOL_WIPE_FILES", u"Wipe Files"},
    {u"MAIN_TOOL_WIPE_SWAP", u"&Swapfile"},
    {u"MISC_ADMIN_TEXT", u"Administrator"},
    {u"MISC_BUFFERING_TEXT", u"Buffering"},
    {u"MISC_BYTES_TEXT", u"bytes"},
    {u"MISC_CANCEL_TEXT", u"Cancel"},
    {u"MISC_CLOSE_TEXT", u"Close"},
    {u"MISC_DAYS_TEXT", u"Days"},
    {u"MISC_DAY_TEXT", u"Day"},
    {u"MISC_DIRECTORIES_TEXT", u"Folders"},
    {u"MISC_DIRECTORY_TEXT", u"Folder"},
    {u"MISC_DONE_TEXT", u"Done"},
    {u"MISC_EXABYTES_TEXT", u"EB"},
    {u"MISC_FAILED_TEXT", u"Failed"},
    {u"MISC_FILES_TEXT", u"Files"},
    {u"MISC_FILE_TEXT", u"File"},
    {u"MISC_GIGABYTES_TEXT", u"GB"},
    {u"MISC_HELP_TEXT", u"Help"},
    {u"MISC_HOURS_TEXT", u"Hours"},
    {u"MISC_HOUR_TEXT", u"Hour"},
    {u"MISC_KILOBYTES_TEXT", u"KB"},
    {u"MISC_MEGABYTES_TEXT", u"MB"},
    {u"MISC_MINUTES_TEXT", u"Minutes"},
    {u"MISC_MINUTE_TEXT", u"Minute"},
    {u"MISC_OK_TEXT", u"OK"},
    {u"MISC_PER_SECOND_TEXT", u"/ sec"},
    {u"MISC_PETABYTES_TEXT", u"PB"},
    {u"MISC_SECONDS_TEXT", u"Seconds"},
    {u"MISC_SECOND_TEXT", u"Second"},
    {u"MISC_TERABYTES_TEXT", u"TB"},
    {u"MISC_WEEKS_TEXT", u"Weeks"},
    {u"MISC_WEEK_TEXT", u"Week"},
    {u"SETTINGS_ABORT_CHK", u"Abort on First Error"},
    {u"SETTINGS_ABORT_HINT", u"If checked, the wipe operation will abort on the first write error encountered."},
    {u"SETTINGS_DEF_SCHEME_HINT",
     u"The default sanitization scheme when the application starts. This setting simply defines the secure deletion "
     u"scheme selected by default (you can select a different scheme before clicking \"Start Wipe\")."},
    {u"SETTINGS_DEF_SCHEME_LAB", u"Default Scheme"},
    {u"SETTINGS_EXPLORER_GROUP", u"File Manager Integration"},
    {u"SETTINGS_INTERFACE_GROUP", u"User Interface"},
    {u"SETTINGS_LANGUAGE_HINT", u"Select the user interface language."},
    {u"SETTINGS_LANGUAGE_LAB", u"Language"},
    {u"SETTINGS_LOG_GROUP", u"Event Log"},
    {u"SETTINGS_NO_CONTEXT_HINT", u"If you select this, you must use %(tag) as a standalone application."},
    {u"SETTINGS_NO_CONTEXT_RAD", u"Don't Show Menus"},
    {u"SETTINGS_RENAME_HINT",
     u"The number of times a file or directory is randomly re-named prior to deletion. The default value is 3."},
    {u"SETTINGS_RENAME_LAB", u"Rename Files"},
    {u"SETTINGS_RUN_LOG_CHK", u"Continuous Log"},
    {u"SETTINGS_RUN_LOG_HINT", u"If checked, the Log Window is not cleared between jobs."},
    {u"SETTINGS_SAVE_FAILED_CAP", u"Settings Not Saved"},
    {u"SETTINGS_SAVE_FAILED_MSG", u"The settings could not be saved to this file:"},
    {u"SETTINGS_SAVE_LOG_CHK", u"Save Last Event Record"},
    {u"SETTINGS_SAVE_LOG_HINT", u"Keep event log for the last command when the application exits."},
    {u"SETTINGS_SHOW_CONTEXT_HINT", u"Show context menus when you right-click on a file in the file manager."},
    {u"SETTINGS_SHOW_CONTEXT_RAD", u"Show %(tag) Menus"},
    {u"SETTINGS_THROTTLE_HINT",
     u"Disk write speed in low priority mode. Lower values mean slower overwrite speed. The default value is 70."},
    {u"SETTINGS_THROTTLE_LAB", u"Low Priority"},
    {u"SETTINGS_TITLE", u"%(tag) Settings"},
    {u"SETTINGS_WARN_PROMPT_CHK", u"Show Warning Message"},
    {u"SETTINGS_WARN_PROMPT_HINT",
     u"Show a warning dialog before starting the wipe operation if problems are detected."},
    {u"SETTINGS_WIPE_GROUP", u"Wiping Operation"},
    {u"SHUTDOWN_ABORT_BTN", u"Abort"},
    {u"SHUTDOWN_FAILED_MSG", u"The computer cannot be shut down: %(tag) could not be created"},
    {u"SHUTDOWN_FOLDER_MSG", u"The computer cannot be shut down after the jobs: the private folder %(tag) cannot be used"},
    {u"SHUTDOWN_FOLDER_UNSAFE", u"it is a link, belongs to another user or is open to others"},
    {u"SHUTDOWN_IMMINENT_TEXT", u"You selected the option to shutdown your computer when the job had finished."},
    {u"SHUTDOWN_IMMINENT_TITLE", u"Shutdown in %(tag) Seconds"},
    {u"SHUTDOWN_NOT_ALLOWED", u"this user is not allowed to shut it down"},
    {u"SHUTDOWN_NOT_AVAILABLE", u"this computer cannot be shut down from here"},
    {u"SHUTDOWN_NOW_BTN", u"Shutdown Now"},
    {u"SHUTDOWN_NO_ANSWER", u"the system's login manager did not answer in time"},
    {u"SHUTDOWN_NO_CLEAR_ANSWER", u"the system's login manager could not tell whether it can be shut down"},
    {u"SHUTDOWN_NO_CONTACT", u"the system's login manager could not be reached"},
    {u"SHUTDOWN_PENDING_TEXT", u"%(tag) is waiting for all other jobs to complete before shutting down your computer."},
    {u"SHUTDOWN_PENDING_TITLE", u"Shutdown Pending"},
    {u"SHUTDOWN_UNAVAILABLE_MSG", u"The computer cannot be shut down after the jobs: %(tag)."},
    {u"SHUTDOWN_WIN_TITLE", u"%(tag) - Computer Shutdown"},
    {u"UPDATE_NO_BROWSER_MSG",
     u"No web browser could be started to show the update page. You can open its address in a browser yourself:\n"
     u"%(tag)"},
    {u"WEBSITE_NO_BROWSER_MSG",
     u"No web browser could be started to show the website. You can open its address in a browser yourself:\n"
     u"%(tag)"},
    {u"WIPER_ABORTED_DETAIL_LAB", u"The operation was aborted by the user."},
    {u"WIPER_ABORTED_TOP_LAB", u"Operation Aborted"},
    {u"WIPER_ABORT_BTN", u"Abort"},
    {u"WIPER_ANALYZING_TOP_LAB", u"Analyzing..."},
    {u"WIPER_AUTO_BTN", u"Automatic"},
    {u"WIPER_CLOSE_BTN", u"Close"},
    {u"WIPER_CONFIRM_LAB", u"WARNING. This operation cannot be reversed once started."},
    {u"WIPER_CSPACE_ABORTING_TOP_LAB", u"Aborting. Please Wait..."},
    {u"WIPER_CSPACE_CONFIRM_TOP_LAB", u"Clean free space now?"},
    {u"WIPER_CSPACE_WORKING_TOP_LAB", u"Cleaning Free Space"},
    {u"WIPER_DEFAULT_TOP_LAB", u"Select a file or disk wipe command."},
    {u"WIPER_EMPTY_TRASH_CHK", u"Empty Trash on this Drive"},
    {u"WIPER_FAILED_DETAIL_LAB", u"The operation failed. Click \"Log\" for details."},
    {u"WIPER_FAILED_TOP_LAB", u"Operation Failed"},
    {u"WIPER_FAST_BTN", u"High (fast)"},
    {u"WIPER_FINALIZING_TOP_LAB", u"Finalizing..."},
    {u"WIPER_LOC_EMPTY_LAB", u"(None)"},
    {u"WIPER_LOC_HDR_LAB", u"Location:"},
    {u"WIPER_LOC_MULT_DRIVES_LAB", u"Multiple Drives"},
    {u"WIPER_LOC_MULT_ITEMS_LAB", u"Mutiple Items in"},
    {u"WIPER_LOG_BTN", u"Log..."},
    {u"WIPER_PARTIAL_DETAIL_LAB", u"Some items could not be wiped. Click \"Log\" for details."},
    {u"WIPER_PARTIAL_TOP_LAB", u"Partial Success"},
    {u"WIPER_PAUSED_TEXT", u"Paused"},
    {u"WIPER_PAUSE_BTN", u"Pause"},
    {u"WIPER_RESET_BTN", u"Reset"},
    {u"WIPER_RESUME_BTN", u"Resume"},
    {u"WIPER_SHUTDOWN_CHK", u"Auto-Shutdown Computer"},
    {u"WIPER_SLOW_BTN", u"Low (slow)"},
    {u"WIPER_SPEED_HDR_LAB", u"Speed:"},
    {u"WIPER_START_HELD_LAB",
     u"Waiting: another window is shutting down the computer. The wipe starts when that shutdown is cancelled."},
    {u"WIPER_SUCCESS_DETAIL_LAB", u"The operation was successfully completed."},
    {u"WIPER_SUCCESS_TOP_LAB", u"Finished OK"},
    {u"WIPER_THROTTLED_LAB", u"(low priority)"},
    {u"WIPER_THROTTLE_CNTRL_LAB", u"Write Priority:"},
    {u"WIPER_TIME_HDR_LAB", u"Time Remaining:"},
    {u"WIPER_TOTAL_HDR_LAB", u"Total Size:"},
    {u"WIPER_WDRIVE_CONFIRM_TOP_LAB", u"Wipe the selected drive now?"},
    {u"WIPER_WDRIVE_WORKING_TOP_LAB", u"Erasing Drive Contents"},
    {u"WIPER_WFILE_CONFIRM_TOP_LAB", u"Wipe selected file(s) now?"},
    {u"WIPER_WFILE_WORKING_TOP_LAB", u"Wiping %(tag) Item(s)"},
    {u"WIPER_WIPE_BTN", u"Start Wipe"},
};

// The keys whose texts carry "%(tag)", each once.
const std::set<wstring> tagged = {
    u"ABOUT_VERSION_LEADER", u"SETTINGS_NO_CONTEXT_HINT",    u"SETTINGS_SHOW_CONTEXT_RAD",
    u"SETTINGS_TITLE",       u"SHUTDOWN_IMMINENT_TITLE",     u"SHUTDOWN_PENDING_TEXT",
    u"SHUTDOWN_WIN_TITLE",   u"WIPER_WFILE_WORKING_TOP_LAB", u"SHUTDOWN_FAILED_MSG", u"SHUTDOWN_FOLDER_MSG",
    u"FSEL_DRIVE_MOUNTED",   u"SHUTDOWN_UNAVAILABLE_MSG",
    u"HELP_NO_BROWSER_MSG",  u"UPDATE_NO_BROWSER_MSG",       u"WEBSITE_NO_BROWSER_MSG",
};

// Texts that a translator keeps as they are in English.
const std::map<wstring, std::set<wstring>> same_as_english = {
    {u"es",
     {u"MAIN_MENU_KLENDURA", u"MISC_BYTES_TEXT", u"MISC_KILOBYTES_TEXT", u"MISC_MEGABYTES_TEXT", u"MISC_GIGABYTES_TEXT",
      u"MISC_TERABYTES_TEXT", u"MISC_PETABYTES_TEXT", u"MISC_EXABYTES_TEXT"}},
    {u"fr", {u"MAIN_MENU_KLENDURA", u"MISC_OK_TEXT", u"WIPER_PAUSE_BTN"}},
};

// The English text of the first toolbar button has no mnemonic of its own;
// the translations give it one, as the other two buttons have.
const std::set<wstring> mnemonic_only_translated = {u"MAIN_TOOL_WIPE_FILES"};

// One language's text for a key, as the binary table stores it after the key's own header fields.
struct entry {
    wstring language;
    wstring text;
};
// A key with its texts in the order the table lists them; built_table fills one record per key,
// keeping the table's order.
struct record {
    wstring key;
    std::vector<entry> entries;
};

// A reader of the binary table of its own, so that the layout is checked
// independently of the program's reader.
class table_reader {
public:
    // Takes the table's bytes by value and reads them from the start. Each read moves the position
    // forward and throws std::runtime_error rather than reading past the end.
    explicit table_reader(QByteArray bytes) : bytes_(std::move(bytes)) {}

    // Reads four bytes as a little-endian unsigned number. The loop starts at the highest byte and
    // shifts each earlier byte in below it, so the bytes 01 02 03 04 give 0x04030201.
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes_[at_ + i]);
        at_ += 4;
        return v;
    }
    // Reads a single byte, such as the header's wide-strings flag.
    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    // A string is a byte count followed by that many bytes, two per UTF-16 unit with the low byte
    // first. A count of 0 gives an empty string, as in the empty fields that close the header,
    // each key and each entry.
    wstring str() {
        const std::uint32_t n = u32();
        // An odd count cannot hold whole UTF-16 units, so it is rejected before any byte of the
        // string is read.
        if (n % 2 != 0) throw std::runtime_error("odd wide string");
        need(n);
        wstring s;
        // Each unit is byte i plus byte i + 1 shifted up by 8, so the bytes 41 00 give u'A'.
        for (std::uint32_t i = 0; i < n; i += 2)
            s.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes_[at_ + i]) |
                                              static_cast<std::uint8_t>(bytes_[at_ + i + 1]) << 8));
        at_ += n;
        return s;
    }
    // True only when every byte was consumed; built_table uses it to catch bytes left after the
    // last entry.
    bool at_end() const { return at_ == bytes_.size(); }

private:
    // Throws when fewer than n bytes remain after the position, so a count larger than the rest of
    // the table fails here instead of reading beyond it.
    void need(qsizetype n) const {
        if (bytes_.size() - at_ < n) throw std::runtime_error("table cut short");
    }
    QByteArray bytes_;
    // Index of the next byte to read; only u32, u8 and str advance it.
    qsizetype at_ = 0;
};

// An unreadable resource gives an empty array, so the first read in built_table throws "table cut
// short".
QByteArray resource_bytes() {
    QFile file(QStringLiteral(":/interlang"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The whole built table; the header's fixed fields are checked on the way.
std::vector<record> built_table() {
    // The reads follow the layout that make_interlang writes. First come a fixed number, the
    // version 1, the wide flag, two empty strings, two zeros and the key count. Each key then has
    // its name, its entry count, an empty string and a zero, and each entry has its language, its
    // text and an empty string.
    table_reader in(resource_bytes());
    // EXPECT is used throughout because ASSERT macros cannot appear in a function that returns a
    // value; a wrong field is reported and reading goes on.
    EXPECT_EQ(in.u32(), 0x01FFFE00u);
    EXPECT_EQ(in.u32(), 1u);
    EXPECT_EQ(in.u8(), 1u) << "strings must be wide";
    EXPECT_EQ(in.str(), u"");
    EXPECT_EQ(in.str(), u"");
    EXPECT_EQ(in.u32(), 0u);
    EXPECT_EQ(in.u32(), 0u);
    // The key count read here sizes the vector, and each record then reads exactly its own fields
    // in place, in file order.
    std::vector<record> table(in.u32());
    for (record& r : table) {
        r.key = in.str();
        // The entry count sizes the record's entries in the same way. The empty string and the
        // zero after it belong to the key, not to any entry.
        r.entries.resize(in.u32());
        EXPECT_EQ(in.str(), u"");
        EXPECT_EQ(in.u32(), 0u);
        for (entry& e : r.entries) {
            e.language = in.str();
            e.text = in.str();
            EXPECT_EQ(in.str(), u"");
        }
    }
    EXPECT_TRUE(in.at_end()) << "bytes after the last key";
    return table;
}

// Searches the record's entries in order; the first entry with that language code wins, and a code
// the record lacks throws std::runtime_error, which fails the calling test.
const wstring& text_of(const record& r, const wstring& language) {
    for (const entry& e : r.entries)
        if (e.language == language) return e.text;
    throw std::runtime_error("no such language");
}

// Counts non-overlapping matches. Each search restarts just after the previous match, so "&&&"
// holds "&" three times and "%(tag)%(tag)" holds "%(tag)" twice. This is the same counting the
// builder's count_of does, so both judge the marks alike.
std::size_t count_of(const wstring& text, const wstring& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != wstring::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Converts to UTF-8 for the messages of failed checks.
std::string show(const wstring& s) {
    return QString::fromStdU16String(s).toStdString();
}

// The keys that a piece of source looks up: text_keys constants and string
// literals shaped like the table's keys.
std::set<std::string> keys_in_source(const std::string& source) {
    // Group 1 takes the name after text_keys::. Group 2 takes a quoted literal, with or without
    // the u prefix, that is exactly LANGUAGE or starts with one of the table's key prefixes and an
    // underscore. A literal such as "SAVE_LOG" has no such prefix and is not taken.
    static const std::regex pattern(
        R"re(text_keys::([A-Z][A-Z0-9_]*)|u?"((?:ABOUT|DIALOG|FSEL|LOG|MAIN_MENU|MAIN_TOOL|MISC|SETTINGS|SHUTDOWN|WIPER)_[A-Z0-9_]+|LANGUAGE)")re");
    std::set<std::string> keys;
    // Exactly one of the two groups matches on each hit, so the matched one is inserted; the set
    // keeps a key found several times only once.
    for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    return keys;
}

// The built table is read once for the whole suite and shared by all its tests, which only read
// it.
class texts : public ::testing::Test {
protected:
    // Runs before the suite's first test; every call to table() depends on it having run.
    static void SetUpTestSuite() { table_ = new std::vector<record>(built_table()); }
    // Frees the shared table after the suite's last test and resets the pointer.
    static void TearDownTestSuite() {
        delete table_;
        table_ = nullptr;
    }
    static const std::vector<record>& table() { return *table_; }
    static std::vector<record>* table_;
};
// Null outside the suite's lifetime.
std::vector<record>* texts::table_ = nullptr;

// The key count is fixed here, so adding or removing a key also means changing this number, the
// english list and text_keys::all, which the next tests compare with the table.
TEST_F(texts, every_key_has_a_text_in_english_spanish_and_french_in_that_order) {
    ASSERT_EQ(table().size(), 185u);
    // Catches a key that is stored twice. Each record must also hold exactly the three languages
    // in the order en, es, fr, all with non-empty texts.
    std::set<wstring> keys;
    for (const record& r : table()) {
        EXPECT_TRUE(keys.insert(r.key).second) << show(r.key) << " twice";
        ASSERT_EQ(r.entries.size(), 3u) << show(r.key);
        EXPECT_EQ(r.entries[0].language, u"en");
        EXPECT_EQ(r.entries[1].language, u"es");
        EXPECT_EQ(r.entries[2].language, u"fr");
        for (const entry& e : r.entries) EXPECT_FALSE(e.text.empty()) << show(r.key) << " " << show(e.language);
    }
}

// Compares position by position, so the table must keep the english list's order as well as its
// texts. make_interlang writes the keys in the order of the text table.
TEST_F(texts, english_is_the_products_text_list) {
    ASSERT_EQ(table().size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(table()[i].key, english[i].first) << "at " << i;
        EXPECT_EQ(text_of(table()[i], u"en"), english[i].second) << show(english[i].first);
    }
}

// text_keys::all must name the same keys as the table, in the same order.
TEST_F(texts, key_constants_are_the_keys_of_the_table) {
    ASSERT_EQ(kdura::text_keys::all.size(), table().size());
    for (std::size_t i = 0; i < table().size(); ++i) EXPECT_EQ(kdura::text_keys::all[i], table()[i].key);
}

// Every text, English included, must hold "%(tag)" exactly once if its key is in tagged, and not
// at all otherwise.
TEST_F(texts, translations_keep_tags_and_mnemonics) {
    for (const record& r : table()) {
        const wstring& en = text_of(r, u"en");
        for (const entry& e : r.entries) {
            const std::string where = show(r.key) + " " + show(e.language) + ": " + show(e.text);
            EXPECT_EQ(count_of(e.text, u"%(tag)"), tagged.count(r.key)) << where;
            // For MAIN_TOOL_WIPE_FILES a translation must have exactly one "&", while its English
            // has none. Every other text must have as many "&" as its English.
            const bool own_mnemonic = e.language != u"en" && mnemonic_only_translated.count(r.key) != 0;
            EXPECT_EQ(count_of(e.text, u"&"), own_mnemonic ? 1 : count_of(en, u"&")) << where;
            // Only the first "&" is checked. It must not end the text and must be followed by a
            // letter; in "Klen&dura" that letter is 'd'.
            const auto amp = e.text.find(u'&');
            if (amp != wstring::npos) {
                ASSERT_LT(amp + 1, e.text.size()) << where;
                EXPECT_TRUE(QChar(e.text[amp + 1]).isLetter()) << where;
            }
        }
    }
}

// A Spanish or French text that equals its English one passes only when same_as_english lists the
// key for that language, and a listed key must stay equal to the English.
TEST_F(texts, spanish_and_french_are_translated) {
    for (const record& r : table()) {
        const wstring& en = text_of(r, u"en");
        for (const wstring language : {u"es", u"fr"}) {
            const bool kept = same_as_english.at(language).count(r.key) != 0;
            EXPECT_EQ(text_of(r, language) == en, kept)
                << show(r.key) << " " << show(language) << ": " << show(text_of(r, language));
        }
    }
}

// Within each group, the letters after the first "&" must differ in every language, compared in
// lower case, so "&Tools" and "&Tiles" would clash.
TEST_F(texts, each_menu_has_distinct_mnemonics_in_every_language) {
    // MAIN_TOOL_WIPE_FILES is in two groups: the menu bar together with the toolbar, and the
    // toolbar alone.
    const std::vector<std::vector<wstring>> menus = {
        // The menu bar and the toolbar's buttons are live together.
        {u"MAIN_MENU_KLENDURA", u"MAIN_MENU_TOOLS", u"MAIN_MENU_HELP", u"MAIN_TOOL_WIPE_FILES", u"MAIN_TOOL_WIPE_DRIVE",
         u"MAIN_TOOL_CLEAN_SPACE"},
        {u"MAIN_MENU_WIPE_FILES", u"MAIN_MENU_WIPE_DRIVE", u"MAIN_MENU_CLEAN_SPACE"},
        {u"MAIN_MENU_TOOLBAR", u"MAIN_MENU_SETTINGS", u"MAIN_MENU_VIEW_LOG"},
        {u"MAIN_TOOL_WIPE_FILES", u"MAIN_TOOL_WIPE_DRIVE", u"MAIN_TOOL_CLEAN_SPACE", u"MAIN_TOOL_WIPE_SWAP"},
    };
    std::map<wstring, const record*> by_key;
    for (const record& r : table()) by_key[r.key] = &r;
    for (const wstring language : {u"en", u"es", u"fr"}) {
        for (const auto& menu : menus) {
            std::set<QChar> letters;
            for (const wstring& key : menu) {
                const wstring& text = text_of(*by_key.at(key), language);
                // The English MAIN_TOOL_WIPE_FILES has no mnemonic and is skipped; any other text
                // without "&" stops the test. The text is looked up before the skip, so a key
                // missing from the table throws from at() even when it would be skipped.
                if (language == u"en" && mnemonic_only_translated.count(key) != 0) continue;
                const auto amp = text.find(u'&');
                ASSERT_NE(amp, wstring::npos) << show(key);
                EXPECT_TRUE(letters.insert(QChar(text[amp + 1]).toLower()).second)
                    << show(key) << " " << show(language) << ": " << show(text);
            }
        }
    }
}

// Each LANGUAGE text is that language's own name, and the product menu keeps the same text and
// mnemonic in all three languages.
TEST_F(texts, language_names_and_fixed_texts) {
    std::map<wstring, const record*> by_key;
    for (const record& r : table()) by_key[r.key] = &r;
    EXPECT_EQ(text_of(*by_key.at(u"LANGUAGE"), u"en"), u"English");
    EXPECT_EQ(text_of(*by_key.at(u"LANGUAGE"), u"es"), u"Español");
    EXPECT_EQ(text_of(*by_key.at(u"LANGUAGE"), u"fr"), u"Français");
    for (const wstring language : {u"en", u"es", u"fr"})
        EXPECT_EQ(text_of(*by_key.at(u"MAIN_MENU_KLENDURA"), language), u"Klen&dura");
    // The About window puts the address right after the leader.
    for (const wstring language : {u"en", u"es", u"fr"})
        EXPECT_EQ(text_of(*by_key.at(u"ABOUT_WEBSITE_LEADER"), language).back(), u' ') << show(language);
}

// For every key, checks the French spacing, the quotation marks and the wordings each language
// avoids. It then checks a few fixed texts.
TEST_F(texts, each_language_follows_its_own_typography_and_words) {
    std::map<wstring, const record*> by_key;
    for (const record& r : table()) by_key[r.key] = &r;
    const auto text = [&](const wstring& key, const wstring& language) { return text_of(*by_key.at(key), language); };
    // The no-break space that French puts before :, ?, ! and », and after «.
    constexpr char16_t nbsp = u'\u00A0';
    for (const record& r : table()) {
        const wstring& fr = text_of(r, u"fr");
        const wstring& es = text_of(r, u"es");
        const std::string where = show(r.key) + ": ";
        // French: no line breaks before ":", "?", "!" and "»" nor after "«".
        for (std::size_t i = 0; i < fr.size(); ++i) {
            // i > 0 is checked first, so a mark at the very start of a text fails instead of
            // reading before the text.
            if (fr[i] == u':' || fr[i] == u'?' || fr[i] == u'!' || fr[i] == u'\u00BB') {
                EXPECT_TRUE(i > 0 && fr[i - 1] == nbsp) << where << show(fr);
            }
            // The bounds check comes first here too, so a « at the end of a text fails.
            if (fr[i] == u'\u00AB') {
                EXPECT_TRUE(i + 1 < fr.size() && fr[i + 1] == nbsp) << where << show(fr);
            }
        }
        // Quoted texts in « », and one word for each thing.
        EXPECT_EQ(fr.find(u'"'), wstring::npos) << where << show(fr);
        // Spanish is held to the same rule: no straight double quote anywhere in its texts.
        EXPECT_EQ(es.find(u'"'), wstring::npos) << where << show(es);
        // Each of these is a plain substring search, so "aviso" would also be found inside a
        // longer word such as "avisos".
        EXPECT_EQ(fr.find(u"journal d'"), wstring::npos) << where << show(fr);
        EXPECT_EQ(es.find(u"aviso"), wstring::npos) << where << show(es);
        EXPECT_EQ(text_of(r, u"en").find(u"Windows Explorer"), wstring::npos) << where;
    }
    // Fixed words for the log's clear button, and for pause and close in Spanish.
    EXPECT_EQ(text(u"LOG_CLEAR_BTN", u"fr"), u"Vider");
    EXPECT_EQ(text(u"LOG_CLEAR_BTN", u"es"), u"Vaciar");
    EXPECT_NE(text(u"SETTINGS_RUN_LOG_HINT", u"es").find(u"no se vacía"), wstring::npos);
    EXPECT_EQ(text(u"WIPER_PAUSE_BTN", u"es"), u"Pausar");
    EXPECT_EQ(text(u"MISC_CLOSE_TEXT", u"es"), u"Cerrar");
    // The abort buttons of the shutdown window and of the wiper must read the same in every
    // language.
    for (const wstring language : {u"en", u"es", u"fr"})
        EXPECT_EQ(text(u"SHUTDOWN_ABORT_BTN", language), text(u"WIPER_ABORT_BTN", language)) << show(language);
}

// Words that follow a number are written as in running text, units as each
// language abbreviates them, and every toolbar button has a mnemonic in the
// languages whose wording is ours.
TEST_F(texts, units_and_mnemonics_as_each_language_writes_them) {
    std::map<wstring, const record*> by_key;
    for (const record& r : table()) by_key[r.key] = &r;
    // Rows of key, language and the exact text expected; a failure names the key and the language.
    const struct {
        const char16_t* key;
        const char16_t* language;
        const char16_t* text;
    } rows[] = {
        {u"MISC_SECONDS_TEXT", u"en", u"Seconds"},
        {u"MISC_SECONDS_TEXT", u"es", u"segundos"},
        {u"MISC_SECONDS_TEXT", u"fr", u"secondes"},
        {u"MISC_MINUTE_TEXT", u"es", u"minuto"},
        {u"MISC_DAYS_TEXT", u"es", u"días"},
        {u"MISC_HOURS_TEXT", u"fr", u"heures"},
        {u"MISC_FILES_TEXT", u"es", u"archivos"},
        {u"MISC_DIRECTORY_TEXT", u"fr", u"dossier"},
        {u"MISC_BYTES_TEXT", u"en", u"bytes"},
        {u"MISC_BYTES_TEXT", u"es", u"bytes"},
        {u"MISC_BYTES_TEXT", u"fr", u"octets"},
        {u"MISC_KILOBYTES_TEXT", u"fr", u"Ko"},
        {u"MISC_GIGABYTES_TEXT", u"fr", u"Go"},
        {u"MISC_PER_SECOND_TEXT", u"en", u"/ sec"},
        {u"MISC_PER_SECOND_TEXT", u"fr", u"/ s"},
        {u"MAIN_TOOL_WIPE_FILES", u"en", u"Wipe Files"},
        {u"MAIN_TOOL_WIPE_FILES", u"es", u"Borrar &archivos"},
        {u"MAIN_TOOL_WIPE_FILES", u"fr", u"Effacer des &fichiers"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(text_of(*by_key.at(row.key), row.language), row.text) << show(row.key) << " " << show(row.language);
    // The unit words of durations and counts, after a number in Spanish and French.
    for (const wstring key : {u"MISC_WEEK_TEXT", u"MISC_WEEKS_TEXT", u"MISC_DAY_TEXT", u"MISC_DAYS_TEXT", u"MISC_HOUR_TEXT",
                              u"MISC_HOURS_TEXT", u"MISC_MINUTE_TEXT", u"MISC_MINUTES_TEXT", u"MISC_SECOND_TEXT",
                              u"MISC_SECONDS_TEXT", u"MISC_FILE_TEXT", u"MISC_FILES_TEXT", u"MISC_DIRECTORY_TEXT",
                              u"MISC_DIRECTORIES_TEXT"})
        for (const wstring language : {u"es", u"fr"}) {
            // text[0] relies on the text being non-empty, which the first test checks for every
            // entry. Each of these unit words must begin with a lower-case letter in Spanish and
            // French.
            const wstring& text = text_of(*by_key.at(key), language);
            EXPECT_TRUE(QChar(text[0]).isLower()) << show(key) << " " << show(language) << ": " << show(text);
        }
}

// Checks how the resource is stored in the program rather than what it holds: the table must be
// kept zlib-compressed.
TEST_F(texts, table_is_stored_zlib_compressed) {
    QResource resource(QStringLiteral(":/interlang"));
    ASSERT_TRUE(resource.isValid());
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::ZlibCompression);
}

// Goes through the program's lookups rather than this reader. After load_texts("es"), every key
// must translate to the table's Spanish text. The test changes the process-wide language and
// leaves it set to English.
TEST_F(texts, lookups_give_the_selected_languages_texts) {
    ASSERT_TRUE(kdura::load_texts(u"es"));
    EXPECT_EQ(kdura::current_language(), u"es");
    for (const record& r : table()) EXPECT_EQ(kdura::tr(r.key), text_of(r, u"es")) << show(r.key);

    // The code is given with spaces and in capitals, and the selection must still land on "fr".
    kdura::select_language(u" FR ");
    EXPECT_EQ(kdura::current_language(), u"fr");
    for (const record& r : table()) EXPECT_EQ(kdura::tr(r.key), text_of(r, u"fr")) << show(r.key);
    EXPECT_EQ(kdura::tr(kdura::text_keys::MISC_CLOSE_TEXT), u"Fermer");

    kdura::select_language(u"en");
    EXPECT_EQ(kdura::tr(kdura::text_keys::WIPER_LOC_MULT_ITEMS_LAB), u"Mutiple Items in");
}

// follow_with_qt_texts changes nothing without an application object, so one is created here for
// this test alone. The expected French and Spanish words need Qt's qtbase translations on the
// system that runs the test.
TEST_F(texts, qts_own_texts_follow_the_selected_language) {
    int argc = 1;
    char name[] = "kdura_texts_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto qt_text = [](const char* context, const char* text) {
        return QCoreApplication::translate(context, text).toStdString();
    };
    ASSERT_TRUE(kdura::load_texts(u"fr"));
    EXPECT_EQ(qt_text("QPlatformTheme", "Cancel"), "Annuler");
    EXPECT_EQ(qt_text("QFileSystemModel", "Size"), "Taille");
    kdura::select_language(u"es");
    EXPECT_EQ(qt_text("QPlatformTheme", "Cancel"), "Cancelar");
    kdura::select_language(u"en");
    // Selecting English removes the installed translator, so Qt's untranslated texts come back.
    EXPECT_EQ(qt_text("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(qt_text("QFileSystemModel", "Size"), "Size");
}

// Runs in English and then in French, with values like those the windows pass: a version, the
// product name and a number of seconds.
TEST_F(texts, tr_tag_replaces_every_tag) {
    ASSERT_TRUE(kdura::load_texts(u"en"));
    EXPECT_EQ(kdura::tr_tag(kdura::text_keys::ABOUT_VERSION_LEADER, u"1.5.0"), u"Version: 1.5.0");
    EXPECT_EQ(kdura::tr_tag(kdura::text_keys::SETTINGS_TITLE, u"Klendura"), u"Klendura Settings");
    kdura::select_language(u"fr");
    EXPECT_EQ(kdura::tr_tag(kdura::text_keys::SHUTDOWN_IMMINENT_TITLE, u"10"), u"Arrêt dans 10 secondes");
    // A value that looks like a tag is not replaced again.
    EXPECT_EQ(kdura::tr_tag(kdura::text_keys::WIPER_WFILE_WORKING_TOP_LAB, u"%(tag)"),
              u"Effacement de %(tag) élément(s)");
    // Without a tag the text stays as it is.
    EXPECT_EQ(kdura::tr_tag(kdura::text_keys::MISC_OK_TEXT, u"x"), u"OK");
}

// The error is the same in each language, and tr_tag raises for an unknown key just as tr does.
TEST_F(texts, a_missing_key_raises) {
    ASSERT_TRUE(kdura::load_texts(u"en"));
    for (const wstring language : {u"en", u"es", u"fr"}) {
        kdura::select_language(language);
        try {
            // The result is discarded; only the throw matters, and reaching the next line counts
            // as the failure.
            kdura::tr(u"MAIN_MENU_NO_SUCH_ENTRY");
            ADD_FAILURE() << "no exception in " << show(language);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "interlang translation not found for key 'MAIN_MENU_NO_SUCH_ENTRY'");
        }
        EXPECT_THROW(kdura::tr_tag(u"SETTINGS_NO_SUCH_TITLE", u"Klendura"), std::runtime_error);
    }
}

// "de" is not in the table, so load_texts still succeeds and selects the table's first language,
// English.
TEST_F(texts, language_choice_falls_back_to_the_users_then_english) {
    ASSERT_TRUE(kdura::load_texts(u"de"));
    EXPECT_EQ(kdura::current_language(), u"en");
    EXPECT_EQ(kdura::tr(kdura::text_keys::LANGUAGE), u"English");

    // An empty code takes the language of the user's locale; when that is not one of the table's
    // three, English is expected.
    kdura::select_language(u"");
    const wstring user = corvo::locale_info::instance().language_w();
    const bool listed = user == u"en" || user == u"es" || user == u"fr";
    EXPECT_EQ(kdura::current_language(), listed ? user : u"en");
}

// The sample shows what keys_in_source takes: a text_keys constant, a u-prefixed literal and a
// plain literal with a key prefix. "SAVE_LOG" has no key prefix and is left out.
TEST(text_lookups_in_code, scanner_finds_constants_and_key_literals) {
    const std::string sample = R"(
        label->setText(q(kdura::tr(kdura::text_keys::WIPER_WIPE_BTN)));
        kdura::tr_tag(u"SETTINGS_TITLE", u"Klendura");
        settings.value(u"SAVE_LOG");  QString("MAIN_TOOL_ADMIN");
    )";
    EXPECT_EQ(keys_in_source(sample), (std::set<std::string>{"WIPER_WIPE_BTN", "SETTINGS_TITLE", "MAIN_TOOL_ADMIN"}));
}

// Scans the program's .cpp, .h and .ui files under the source tree for the keys they look up, and
// fails for each key that the table lacks, naming the file.
TEST_F(texts, every_key_that_the_program_looks_up_exists) {
    std::set<std::string> keys;
    for (const record& r : table()) keys.insert(show(r.key));
    // KD_SOURCE_DIR must expand to a string literal, since it is joined with "/app" at compile
    // time.
    const QString app = QStringLiteral(KD_SOURCE_DIR "/app");
    QDirIterator files(app, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The texts directory is skipped because its own tests name keys the table must not have,
        // such as MAIN_MENU_NO_SUCH_ENTRY.
        if (path.startsWith(app + QStringLiteral("/texts/"))) continue;  // the table's own tests
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // The whole file is read as bytes into one string, and the regex runs over those bytes;
        // this is enough because the keys are plain ASCII.
        for (const std::string& key : keys_in_source(file.readAll().toStdString()))
            EXPECT_TRUE(keys.count(key)) << path.toStdString() << " looks up " << key;
    }
}

}  // namespace
