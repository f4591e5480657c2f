// The shipped library, loaded by the host as the file manager loads it, with
// nothing of the test build: its pages open through the system's own opener
// (/usr/bin/xdg-open), and a page that did not open is told through the
// desktop's notification service. The host runs in a child process whose
// environment is a desktop without a browser: no display, empty XDG folders
// (no default handler) and BROWSER a stand-in that records its call and
// fails, which the opener's generic path is then left with. The session bus
// is the test's own, with a fake notification service on it.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <kdtest/desktop.h>
#include <kdtest/files.h>
#include <kdtest/forked.h>
#include <kdtest/skip.h>

#include "shell_fixture.h"

namespace kdshell_test {
namespace {

using namespace std::chrono_literals;

constexpr char page_opener[] = "/usr/bin/xdg-open";

// The steps of the host's child, by its exit status.
enum child_step : int {
    child_done = 0,
    child_no_registration = 10,
    child_no_menu,
    child_not_started,
    child_still_waiting,
};

const char* step_text(int status) {
    switch (status) {
        case child_done:
            return "done";
        case child_no_registration:
            return "the extension could not be registered";
        case child_no_menu:
            return "the host found no menu of the shipped library";
        case child_not_started:
            return "the item did not start the opener (or was not found)";
        case child_still_waiting:
            return "the library still waited for the opener after 30 s";
        default:
            return "the child failed otherwise";
    }
}

// The folders of a user without a browser, and the stand-in that is called
// in the browser's place.
struct browserless_user {
    kdtest::temp_dir root;
    std::string home = root / "home";
    std::string config = root / "config";
    std::string data = root / "data";
    std::string data_dirs = root / "data-dirs";
    std::string runtime = root / "runtime";
    std::string browser = root / "browser";
    std::string browser_calls = root / "browser-calls";

    browserless_user() {
        for (const auto& dir : {home, config, data, data_dirs, runtime}) ::mkdir(dir.c_str(), 0700);
        kdtest::write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + browser_calls + "'\nexit 1\n");
        ::chmod(browser.c_str(), 0755);
    }
    // Where the shipped library finds the user's registry: the user's config folder.
    std::string registry() const { return config + "/Morrowfen/registry"; }
};

// In the child: the environment of that user with the test's bus, the
// extension registered as the programs register it, naming the shipped
// library, in that language; then the host invokes each item on the menu of
// a folder's background and waits until the library has let the opener go.
int invoke_in_child(const browserless_user& user, const std::string& bus, const char16_t* language,
                    const std::vector<std::string>& labels) {
    ::clearenv();
    const std::pair<const char*, std::string> env[] = {
        {"PATH", "/usr/bin:/bin"},         {"HOME", user.home},
        {"XDG_CONFIG_HOME", user.config},  {"XDG_DATA_HOME", user.data},
        {"XDG_DATA_DIRS", user.data_dirs}, {"XDG_RUNTIME_DIR", user.runtime},
        {"BROWSER", user.browser},         {"DBUS_SESSION_BUS_ADDRESS", bus},
    };
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);

    corvo::init_app_dir();
    // The host's registry (this program's copy) is the same hives the
    // library reads from the user's config folder.
    platform::reg_set_root(user.registry());
    kdura::set_file_manager_extension_dir(user.root / "no-file-manager");
    if (!kdura::shellext_register_handlers() || !kdura::shellext_register(true)) return child_no_registration;
    for (const auto& key :
         {kdura::shellext_server_key_1(), kdura::shellext_server_key_2(), kdura::shellext_server_key_0()}) {
        corvo::registry_key k;
        k.set_view(corvo::registry_view_64);
        if (!k.open(corvo::hkey_current_user, key, corvo::registry_read_write)) return child_no_registration;
        k.write_string(u"", wide(KDSHELL_SHIPPED_LIBRARY));
    }
    if (!kdura::shellext_set_langcode(language)) return child_no_registration;

    for (const auto& label : labels) {
        std::string why;
        auto menu = host::menu_session::open(host::kind_background, {}, com::CMF_NORMAL, why);
        if (!menu) return child_no_menu;
        const com::UINT id = id_of(menu->entries(), label);
        if (id == 0 || menu->invoke(id) != com::S_OK) return child_not_started;
        menu.reset();
        // The opener's wait keeps the library loaded until it has told its
        // notice: one page at a time, so that the notices come in order.
        host::loaded_library* library = host::load_library(KDSHELL_SHIPPED_LIBRARY, why);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (library == nullptr || library->can_unload_now() != com::S_OK) {
            if (std::chrono::steady_clock::now() > end) return child_still_waiting;
            std::this_thread::sleep_for(50ms);
        }
    }
    return child_done;
}

// The lines of a file once it has count of them (or what came within 20 s).
std::vector<std::string> lines_once(const std::string& path, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines;
    for (;;) {
        lines.clear();
        std::istringstream in(kdtest::read_text(path));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count || std::chrono::steady_clock::now() > end) return lines;
        std::this_thread::sleep_for(50ms);
    }
}

TEST(ShippedLibraryTest, APageThatDidNotOpenIsToldByTheDesktopsNotificationInTheMenusLanguage) {
    if (::access(page_opener, X_OK) != 0) KD_FIXTURE_SKIP("not installed: " << page_opener << " (xdg-utils)");
    browserless_user user;
    kdtest::fake_idle_desktop bus;  // the private bus alone
    std::string why;
    if (!bus.start("", 0, why)) KD_FIXTURE_SKIP(why);
    const std::string notices = user.root / "notices";
    kdtest::child_options service_options;
    service_options.capture_output = true;
    kdtest::child_process service;
    if (!service.start({KDSYSTEM_FAKE_NOTIFICATIONS, bus.address(), notices}, service_options, why))
        KD_FIXTURE_SKIP("the fake notification service: " << why);
    const auto ready = service.read_line(10s);
    if (!ready || *ready != "ready") KD_FIXTURE_SKIP("the fake notification service did not start");

    const std::string help_page = help_page_address(), update_page = update_page_address();
    std::vector<page_notice_language> languages;
    for (const auto& l : page_notice_languages())
        if (l.code != std::u16string(u"es")) languages.push_back(l);
    for (const auto& l : languages) {
        SCOPED_TRACE(narrow(l.code));
        ::unlink(notices.c_str());
        ::unlink(user.browser_calls.c_str());
        kdtest::forked_child host_child;
        ASSERT_TRUE(host_child.start(
            [&](kdtest::forked_child&) {
                return invoke_in_child(user, bus.address(), l.code, {l.help, l.update});
            },
            why))
            << why;
        const auto status = host_child.wait_for(60s);
        ASSERT_TRUE(status.has_value()) << "the host's child did not end";
        ASSERT_EQ(*status, child_done) << step_text(*status);

        // Each notice is "<app name>|<summary>|<body>", its body two lines:
        // the text, then the page's address.
        const std::string expected = "Klendura|Klendura|" + l.help_told + help_page + "\nKlendura|Klendura|" +
                                     l.update_told + update_page + "\n";
        lines_once(notices, 4);
        EXPECT_EQ(kdtest::read_text(notices), expected);

        // Only the stand-in was run for a page, and it was given each page's
        // address (the opener tries $BROWSER more than once).
        const auto calls = lines_once(user.browser_calls, 2);
        ASSERT_FALSE(calls.empty()) << "the opener did not run the stand-in browser";
        int help_calls = 0, update_calls = 0;
        for (const auto& call : calls) {
            EXPECT_TRUE(call == help_page || call == update_page) << call;
            help_calls += call == help_page;
            update_calls += call == update_page;
        }
        EXPECT_GT(help_calls, 0);
        EXPECT_GT(update_calls, 0);
    }
    service.stop();
}

}  // namespace
}  // namespace kdshell_test
