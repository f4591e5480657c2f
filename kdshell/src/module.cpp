#include "module.h"

#include <corvo/charset.h>
#include <corvo/checked_copy.h>
#include <corvo/interlang.h>
#include <corvo/memory_stream.h>
#include <corvo/path.h>
#include <corvo/registry_key.h>
#include <corvo/strings.h>
#include <kdbase/seam.h>
#include <platform/module.h>
#include <platform/notify.h>
#include <sysint/launcher.h>
#include <sysint/os_facts.h>
#include <sysint/shellext_registration.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#ifndef KD_WEB_SITE
#define KD_WEB_SITE "https://klendura.example"
#endif

namespace kdshell {

extern const unsigned char shell_texts_data[];
extern const std::size_t shell_texts_size;

namespace {

// Constant-initialised: usable before any initialiser of the library has run.
std::atomic<int> live_objects{0};
std::atomic<bool> loaded{false};
kdbase::seam<shell_facts> facts_in_use;

// attach_module runs in a library constructor, before the dynamic
// initialisers of the code linked after it: what it touches is built on
// first use.
struct shared_texts {
    // Guards the translation table and the module folder: a language switch
    // from one thread must never meet a lookup from another.
    std::mutex mutex;
    corvo::wstring folder;
};

shared_texts& texts() {
    static shared_texts t;
    return t;
}

}  // namespace

int live_object_count() {
    return live_objects.load();
}
void object_created() {
    live_objects.fetch_add(1);
}
void object_destroyed() {
    live_objects.fetch_sub(1);
}

bool translations_loaded() {
    return loaded.load();
}

corvo::wstring module_folder() {
    std::lock_guard<std::mutex> g(texts().mutex);
    return texts().folder;
}

corvo::wstring read_language_code() {
    try {
        corvo::registry_key key;
        key.set_view(corvo::registry_view_64);
        if (!key.open(corvo::hkey_current_user, kdura::shellext_server_key_1(), corvo::registry_read)) return {};
        if (!key.has_value(u"Langcode")) return {};
        return key.read_string(u"Langcode");
    } catch (const std::exception&) {
        return {};  // a value of another type reads as no choice
    }
}

void attach_module(const void* module) {
    try {
        if (module == nullptr) return;
        const std::string path = platform::module_path_of(module);
        if (path.empty()) return;
        corvo::wstring dir = corvo::dir_name_w(corvo::to_wide_default(path));
        if (dir.empty()) return;
        if (dir.back() != u'/') dir += u'/';
        std::lock_guard<std::mutex> g(texts().mutex);
        texts().folder = dir;
    } catch (...) {
        // Without its folder the extension starts nothing.
    }
}

void load_shell_translations() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            if (shell_texts_size == 0) return;
            const corvo::wstring language = read_language_code();
            std::lock_guard<std::mutex> g(texts().mutex);
            corvo::memory_stream in(shell_texts_data, shell_texts_size);
            auto& table = corvo::interlang::instance();
            table.begin();
            bool ok = false;
            try {
                ok = table.load(in);
                table.set_language(language, u"");
            } catch (const std::exception&) {
            }
            table.end();
            table.set_lenient(true);
            loaded.store(ok);
        } catch (...) {
            // Without its table the extension adds nothing to any menu.
        }
    });
}

void select_language() {
    const corvo::wstring language = read_language_code();
    std::lock_guard<std::mutex> g(texts().mutex);
    auto& table = corvo::interlang::instance();
    try {
        table.begin();
    } catch (const std::exception&) {
        return;
    }
    try {
        table.set_language(language, u"");
    } catch (const std::exception&) {
    }
    try {
        table.end();
    } catch (const std::exception&) {
    }
}

corvo::wstring tr(const corvo::wstring& key) {
    std::lock_guard<std::mutex> g(texts().mutex);
    return corvo::interlang::instance().translate(key);
}

corvo::wstring tr_tag(const corvo::wstring& key, const corvo::wstring& value) {
    std::lock_guard<std::mutex> g(texts().mutex);
    return corvo::interlang::instance().translate_tag(key, value);
}

int shell_facts::elevation() {
    return kdura::token_elevation_cached();
}
bool shell_facts::on_system_drive(const corvo::wstring& path) {
    return kdura::is_on_system_drive(path);
}

void shell_facts::tell_user(const corvo::wstring& text) {
    const std::string product = corvo::to_utf8_text(product_name, '?');
    platform::notify::show(product, product, corvo::to_utf8_text(text, '?'));
}

shell_facts& facts() {
    return facts_in_use.current();
}

void set_facts(shell_facts* replacement) {
    facts_in_use.install(replacement);
}

std::string version_id() {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(corvo::pack_version(1, 5, 0)));
    return text;
}

std::string help_url() {
    return std::string(KD_WEB_SITE) + "/user_guide.html";
}

std::string update_url() {
    return corvo::replace_all(std::string(KD_WEB_SITE) + "/updates/kdura_%(VID).html", "%(VID)", version_id());
}

bool open_page(const std::string& url, const char16_t* not_opened_key) {
    if (url.empty()) return false;
    // Worded now: the menu's language, even when the answer comes later.
    const corvo::wstring not_opened = tr_tag(not_opened_key, corvo::to_wide_default(url));
    int error = 0;
    std::unique_ptr<kdura::program_run> run = kdura::start_page_opener(url, error);
    if (!run) {
        facts().tell_user(not_opened);
        return false;
    }
    object_created();
    try {
        std::thread([run = std::move(run), not_opened]() mutable {
            try {
                int code = -1;
                const int ended = run->wait_end(kdura::page_open_bound_ms, code);
                if (!kdura::page_opened(ended, code)) facts().tell_user(not_opened);
                // A browser that runs inside the opener: its end is still
                // collected, so that the file manager keeps no zombie.
                if (ended == 0) run->wait_end(-1, code);
            } catch (...) {
            }
            // Nothing of the wait outlives the count that keeps the library loaded.
            run.reset();
            object_destroyed();
        }).detach();
    } catch (...) {
        object_destroyed();
        throw;
    }
    return true;
}

}  // namespace kdshell
