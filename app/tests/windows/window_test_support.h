#pragma once
// Helpers shared by the window tests: prompts answered without a modal loop,
// a file-size limit that makes writes fail after a file was opened, the
// main settings put back after a test, and tests run in every language.
#include <algorithm>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QString>

#include <kdura/texts.h>

#include "app_manager_peer.h"
#include "prompts.h"
#include "settings_groups.h"

namespace kdapptest {

struct recorded_prompt {
    QString kind;  // "warning" or "critical"
    QString title;
    QString text;
};

// Answers every prompt of the process while it lives and remembers them.
class recording_prompts : public kdura::user_prompts {
public:
    recording_prompts() { kdura::set_prompts(this); }
    ~recording_prompts() override { kdura::set_prompts(nullptr); }
    recording_prompts(const recording_prompts&) = delete;
    recording_prompts& operator=(const recording_prompts&) = delete;

    QString save_file_name(QWidget*, const QString& folder) override {
        save_folders.push_back(folder);
        return save_answer;
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({QStringLiteral("warning"), title, text});
        if (!modal) return;
        // As a box's own loop runs (QDialog::exec): what the events bring
        // meanwhile comes while it is up; it closes once they are served.
        deepest = std::max(deepest, ++up);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        --up;
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({QStringLiteral("critical"), title, text});
    }

    QString save_answer;
    std::vector<QString> save_folders;
    std::vector<recorded_prompt> shown;
    bool modal = false;  // warnings serve the events, as a modal box does
    int up = 0;          // warnings up now
    int deepest = 0;     // the most warnings that were up at once
};

// Files of this process cannot grow beyond bytes while it lives; a write past
// it fails with EFBIG (the signal is ignored), as on a full disk.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit low = old_;
        low.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
    bool ok_ = false;
};

// The main settings a test may change, put back at the end of the scope.
class saved_main_settings {
public:
    saved_main_settings() {
        kdura::MainSettings& s = kdura::main_settings();
        language_ = s.language();
        throttle_ = s.throttle();
        rename_ = s.rename_count();
        scheme_ = s.default_scheme();
        abort_ = s.abort_on_error();
        warning_ = s.show_warning();
        run_log_ = s.running_log();
        save_log_ = s.save_log();
    }
    ~saved_main_settings() {
        kdura::MainSettings& s = kdura::main_settings();
        s.set_language(language_);
        s.set_throttle(throttle_);
        s.set_rename_count(rename_);
        s.set_default_scheme(scheme_);
        s.set_abort_on_error(abort_);
        s.set_show_warning(warning_);
        s.set_running_log(run_log_);
        s.set_save_log(save_log_);
    }
    saved_main_settings(const saved_main_settings&) = delete;
    saved_main_settings& operator=(const saved_main_settings&) = delete;

private:
    corvo::wstring language_;
    int throttle_, rename_;
    kdura::wipe_scheme scheme_;
    bool abort_, warning_, run_log_, save_log_;
};

// A window test run once in each language of the program, its parameter
// (instantiate with languages() and language_name): the language is chosen
// as the start-up chooses it, from the setting, and English comes back at
// the end.
class each_language : public testing::TestWithParam<const char16_t*> {
protected:
    void SetUp() override {
        kdura::main_settings().set_language(GetParam());
        kdura::select_language(GetParam());
    }
    void TearDown() override {
        kdura::AppManagerTestPeer::reset();
        kdura::select_language(u"en");
    }
    saved_main_settings settings_;
};

inline auto languages() {
    return testing::Values(u"en", u"es", u"fr");
}

inline std::string language_name(const testing::TestParamInfo<const char16_t*>& info) {
    const std::u16string language = info.param;
    return language == u"en" ? "English" : language == u"es" ? "Spanish" : "French";
}

}  // namespace kdapptest
