#pragma once
// A machine and a user on which the extension is registered exactly as the
// programs register it (a temporary registry root, a temporary extension
// folder), the test copy of the library found and loaded through the host,
// and a launcher that records what would have been started.
#include <kdshell/shell_host.h>

#include <corvo/charset.h>
#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <platform/registry.h>
#include <sysint/launcher.h>
#include <sysint/os_facts.h>
#include <sysint/request.h>
#include <sysint/shellext_registration.h>

#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_hooks.h"
#include "build_paths.h"

namespace kdshell_test {

namespace com = kdshell::com;
namespace host = kdshell::host;
using corvo::wstring;

inline std::string narrow(const wstring& w) {
    return corvo::file_name_to_bytes(w);
}
inline wstring wide(const std::string& s) {
    return corvo::file_name_to_wide(s);
}

// What one start would have been, read back the way the started program reads it.
struct launch {
    bool elevated = false;
    std::string program;
    std::vector<std::string> args;
    std::uint32_t code = 0;
    kdura::request_payload payload;  // as parsed, the payload file read back
    bool payload_file = false;       // the paths came through "-tfn"
};

// The options submenu's pages, and what a page that did not open is told
// with (before its address) in each language of the menu.
inline std::string help_page_address() {
    return std::string(KD_WEB_SITE) + "/user_guide.html";
}
inline std::string update_page_address() {
    return std::string(KD_WEB_SITE) + "/updates/kdura_402800.html";
}
struct page_notice_language {
    const char16_t* code;
    const char* help;  // the entries' labels
    const char* update;
    std::string help_told;
    std::string update_told;
};
inline const std::vector<page_notice_language>& page_notice_languages() {
    static const std::vector<page_notice_language> all = {
        {u"en", "Online Help", "Check for Updates",
         "No web browser could be started to show the online help. You can open its address in a browser "
         "yourself:\n",
         "No web browser could be started to show the update page. You can open its address in a browser "
         "yourself:\n"},
        {u"es", "Ayuda en línea", "Buscar actualizaciones",
         "No se pudo iniciar ningún navegador web para mostrar la ayuda en línea. Puede abrir usted mismo su "
         "dirección en un navegador:\n",
         "No se pudo iniciar ningún navegador web para mostrar la página de actualizaciones. Puede abrir usted mismo "
         "su dirección en un navegador:\n"},
        {u"fr", "L'aide en ligne", "Vérifiez les mises à jour",
         "Aucun navigateur web n'a pu être lancé pour afficher l'aide en ligne. Vous pouvez ouvrir vous-même son "
         "adresse dans un navigateur\u00A0:\n",
         "Aucun navigateur web n'a pu être lancé pour afficher la page des mises à jour. Vous pouvez ouvrir "
         "vous-même son adresse dans un navigateur\u00A0:\n"},
    };
    return all;
}

// The runs of a recording starter: how many are still held, and the waits
// that the last one was asked for, by their timeouts.
struct run_record {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    std::vector<int> waits;
};

// A program run as the test says it ends, without a program: wait_end gives
// the chosen end at once.
class ended_run : public kdura::program_run {
public:
    ended_run(int ended, int exit_code, std::shared_ptr<run_record> record)
        : ended_(ended), exit_code_(exit_code), record_(std::move(record)) {
        std::lock_guard<std::mutex> g(record_->mutex);
        ++record_->held;
        record_->waits.clear();
    }
    ~ended_run() override {
        std::lock_guard<std::mutex> g(record_->mutex);
        --record_->held;
        record_->changed.notify_all();
    }
    int end_fd() const override { return -1; }
    int wait_end(int timeout_ms, int& exit_code) override {
        std::lock_guard<std::mutex> g(record_->mutex);
        record_->waits.push_back(timeout_ms);
        exit_code = exit_code_;
        // Waited for until it comes, a run still going at the bound ends.
        return timeout_ms < 0 && ended_ == 0 ? 1 : ended_;
    }

private:
    int ended_;
    int exit_code_;
    std::shared_ptr<run_record> record_;
};

class recording_starter : public kdura::program_starter {
public:
    // Runs are recorded as starts are; a refused one could not run (ENOENT:
    // no such program), an accepted one ends as set_run_end says.
    std::unique_ptr<kdura::program_run> run(const kdura::start_call& call, int& error) override {
        std::unique_lock<std::mutex> g(mutex_);
        launch l;
        l.program = call.program;
        l.args = call.args;
        launches_.push_back(std::move(l));
        changed_.notify_all();
        if (!accept_) {
            error = -ENOENT;
            return nullptr;
        }
        error = 0;
        return std::make_unique<ended_run>(run_ended_, run_exit_code_, runs_);
    }
    // How the runs end from now on, as program_run::wait_end gives it.
    void set_run_end(int ended, int exit_code) {
        std::lock_guard<std::mutex> g(mutex_);
        run_ended_ = ended;
        run_exit_code_ = exit_code;
    }
    // The waits the last run was asked for, once no run is held (20 s at most).
    std::vector<int> last_run_waits() {
        std::unique_lock<std::mutex> g(runs_->mutex);
        runs_->changed.wait_for(g, std::chrono::seconds(20), [&] { return runs_->held == 0; });
        return runs_->waits;
    }

    bool start(const kdura::start_call& call) override {
        std::unique_lock<std::mutex> g(mutex_);
        ++starting_;
        if (call.elevated && hold_elevated_) {
            // As pkexec while the user authenticates; never longer than the test allows.
            ++held_;
            changed_.notify_all();
            changed_.wait_for(g, std::chrono::seconds(20), [&] { return !hold_elevated_; });
        }
        launch l;
        l.elevated = call.elevated;
        l.program = call.program;
        l.args = call.args;
        for (const auto& a : call.args) l.payload_file = l.payload_file || a == "-tfn";
        if (call.program != "/usr/bin/xdg-open") {
            // The receiver's own parser, which also reads and deletes a payload file.
            kdura::command_request parser;
            std::vector<wstring> words{wide(call.program)};
            for (const auto& a : call.args) words.push_back(wide(a));
            l.code = parser.parse(words);
            l.payload = parser.payload();
        }
        launches_.push_back(std::move(l));
        --starting_;
        changed_.notify_all();
        return accept_;
    }
    std::vector<launch> take() {
        std::lock_guard<std::mutex> g(mutex_);
        return std::exchange(launches_, {});
    }
    // The launches once there are count of them (or what came within 20 s).
    std::vector<launch> take(std::size_t count) {
        std::unique_lock<std::mutex> g(mutex_);
        changed_.wait_for(g, std::chrono::seconds(20), [&] { return launches_.size() >= count; });
        return std::exchange(launches_, {});
    }
    void set_accept(bool accept) { accept_ = accept; }
    // Elevated starts wait until release(), as for a user who takes time to authenticate.
    void hold_elevated() {
        std::lock_guard<std::mutex> g(mutex_);
        hold_elevated_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> g(mutex_);
        hold_elevated_ = false;
        changed_.notify_all();
    }
    // Until no start is on its way and no run is held (20 s at most).
    void wait_idle() {
        {
            std::unique_lock<std::mutex> g(mutex_);
            changed_.wait_for(g, std::chrono::seconds(20), [&] { return starting_ == 0; });
        }
        std::unique_lock<std::mutex> g(runs_->mutex);
        runs_->changed.wait_for(g, std::chrono::seconds(20), [&] { return runs_->held == 0; });
    }
    // Whether an elevated start is waiting (within 20 s).
    bool held() {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return held_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<launch> launches_;
    bool accept_ = true;
    bool hold_elevated_ = false;
    int held_ = 0;
    int starting_ = 0;
    int run_ended_ = 1;
    int run_exit_code_ = 0;
    std::shared_ptr<run_record> runs_ = std::make_shared<run_record>();
};

// What the library told the user (its notifications), in order.
struct told_texts {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<wstring>& texts() {
        static std::vector<wstring> t;
        return t;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static void record(const char16_t* text) {
        std::lock_guard<std::mutex> g(mutex());
        texts().push_back(text);
        changed().notify_all();
    }
    static std::vector<wstring> take() {
        std::lock_guard<std::mutex> g(mutex());
        return std::exchange(texts(), {});
    }
    // The notices once there are count of them (or what came within 20 s).
    static std::vector<wstring> take(std::size_t count) {
        std::unique_lock<std::mutex> g(mutex());
        changed().wait_for(g, std::chrono::seconds(20), [&] { return texts().size() >= count; });
        return std::exchange(texts(), {});
    }
};

// The system drive of the tests: "/" and every path under "/sys-disk".
inline bool on_test_system_drive(const char16_t* path) {
    return wstring(path) == u"/" || wstring(path).rfind(u"/sys-disk", 0) == 0;
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        corvo::init_app_dir();
        platform::reg_set_root(registry_.path());
        kdura::set_file_manager_extension_dir(registry_ / "no-file-manager");
        ASSERT_TRUE(kdura::shellext_register_handlers());
        ASSERT_TRUE(kdura::shellext_register(true));
        register_test_library();

        std::string why;
        library_ = host::load_library(KDSHELL_TEST_LIBRARY, why);
        ASSERT_NE(library_, nullptr) << why;
        setup_ = reinterpret_cast<kdshell_test_setup_fn>(library_->module.symbol(kdshell_test_setup_name));
        ASSERT_NE(setup_, nullptr);
        hooks_.registry_root = registry_.path().c_str();
        hooks_.starter = &starter_;
        hooks_.elevation = kdura::elevation_limited;
        hooks_.on_system_drive = &on_test_system_drive;
        hooks_.tell_user = &told_texts::record;
        setup_(&hooks_);
        told_texts::take();
    }
    void TearDown() override {
        // An elevated start still on its way ends before the hooks go.
        // So does the wait for a page's opener.
        starter_.release();
        starter_.wait_idle();
        kdshell_test_hooks off;
        off.registry_root = "";
        setup_(&off);
        platform::reg_set_root("");
        kdura::set_file_manager_extension_dir("");
    }

    // Registering from the test program names the test copy beside it.
    virtual void register_test_library() { ASSERT_EQ(server_path(), KDSHELL_TEST_LIBRARY); }

    void set_elevation(int elevation) {
        hooks_.elevation = elevation;
        setup_(&hooks_);
    }

    static std::string server_path() {
        corvo::registry_key k;
        k.set_view(corvo::registry_view_64);
        if (!k.open(corvo::hkey_current_user, kdura::shellext_server_key_1(), corvo::registry_read)) return {};
        return narrow(k.read_string(u""));
    }
    static void set_server_value(const wstring& name, const wstring& text,
                                 const wstring& key = kdura::shellext_server_key_1()) {
        corvo::registry_key k;
        k.set_view(corvo::registry_view_64);
        ASSERT_TRUE(k.open(corvo::hkey_current_user, key, corvo::registry_read_write));
        k.write_string(name, text);
    }

    // The library's folder, where it starts kdura from.
    static std::string library_folder() {
        std::string p = KDSHELL_TEST_LIBRARY;
        return p.substr(0, p.rfind('/') + 1);
    }

    std::unique_ptr<host::menu_session> open_menu(int kind, const std::vector<std::string>& paths,
                                                  com::UINT flags = com::CMF_NORMAL) {
        std::vector<wstring> w;
        for (const auto& p : paths) w.push_back(wide(p));
        std::string why;
        auto s = host::menu_session::open(kind, w, flags, why);
        EXPECT_NE(s, nullptr) << why;
        return s;
    }

    kdtest::temp_dir registry_{kdtest::memory_base()};
    kdtest::temp_dir runtime_{kdtest::memory_base()};
    kdtest::scoped_env runtime_env_{"XDG_RUNTIME_DIR", runtime_.path()};
    recording_starter starter_;
    kdshell_test_hooks hooks_;
    host::loaded_library* library_ = nullptr;
    kdshell_test_setup_fn setup_ = nullptr;
};

// The menu as lines: "-" a separator, "[id] label" an item ("(greyed)" after
// it), "> label" a submenu followed by its items indented.
inline void render(const std::vector<host::menu_entry>& entries, std::vector<std::string>& out,
                   const std::string& indent = "") {
    for (const auto& e : entries) {
        switch (e.kind) {
            case host::menu_entry::type::separator:
                out.push_back(indent + "-");
                break;
            case host::menu_entry::type::item:
                out.push_back(indent + "[" + std::to_string(e.id) + "] " + narrow(e.label) +
                              (e.greyed ? " (greyed)" : ""));
                break;
            case host::menu_entry::type::submenu:
                out.push_back(indent + "> " + narrow(e.label));
                render(e.children, out, indent + "  ");
                break;
        }
    }
}

inline std::vector<std::string> render(const std::vector<host::menu_entry>& entries) {
    std::vector<std::string> out;
    render(entries, out);
    return out;
}

// The id of the item with that label (searched in submenus too); 0 when none.
inline com::UINT id_of(const std::vector<host::menu_entry>& entries, const std::string& label) {
    for (const auto& e : entries) {
        if (e.kind == host::menu_entry::type::item && narrow(e.label) == label) return e.id;
        if (com::UINT id = id_of(e.children, label)) return id;
    }
    return 0;
}

}  // namespace kdshell_test
