#include "app_manager.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>
#include <QWindow>

#include <stdexcept>

#include <corvo/environment.h>
#include <kdura/texts.h>
#include <platform/process.h>
#include <sysint/launcher.h>
#include <sysint/os_facts.h>
#include <sysint/request.h>

#include "about_window.h"
#include "application.h"
#include "background_work.h"
#include "main_window.h"
#include "prompts.h"
#include "settings_groups.h"
#include "settings_window.h"
#include "startup.h"
#include "window_placement.h"
#include "window_system.h"

namespace kdura {

namespace {

// The process that started this one elevated waits until its window really
// shows (is exposed on the screen): then it is told, once.
class shown_reporter : public QObject {
public:
    explicit shown_reporter(QWindow* window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            report_window_shown();
        }
        return false;
    }
};

}  // namespace

AppManager& AppManager::instance() {
    static AppManager manager;
    return manager;
}

int AppManager::run(int argc, char** argv) {
    if (!prepare_window_system(argc, argv)) return 1;
    // Qt's accessibility and desktop services would start a bus for a
    // session that has none, and leave it running after this process.
    platform::process::refuse_session_bus_autolaunch();
    auto watch = std::make_unique<platform_failure_watch>();
    KduraApplication app(argc, argv);
    watch.reset();
    std::vector<corvo::wstring> arguments;
    corvo::command_line_args(arguments);
    elevated_ = token_elevation_cached() == elevation_full;
    std::unique_ptr<QWidget> window = open_window(arguments);
    // An event handler that failed while the window was being built.
    app.rethrow_failure();
    window->show();
    if (elevated_ && window->windowHandle()) new shown_reporter(window->windowHandle());
    const int result = app.exec();
    window.reset();
    main_window_ = nullptr;
    // A chooser's listing or drive read still at work uses Qt's and the
    // disk layer's process-wide state, which goes once main returns. A read
    // of a hung network mount is not waited for longer than this.
    wait_for_background(std::chrono::seconds(5));
    // What changed while the program ran (the toolbar's choices) is saved
    // here, where a failure can still be told: the groups' own save at the
    // end of the process tells nobody.
    for (corvo::settings_file* group : {static_cast<corvo::settings_file*>(&main_settings()),
                                        static_cast<corvo::settings_file*>(&window_settings())})
        if (group->is_open()) save_settings_or_tell(nullptr, *group);
    app.rethrow_failure();
    return result;
}

std::unique_ptr<QWidget> AppManager::open_window(const std::vector<corvo::wstring>& arguments) {
    command_request request(u".tmp");
    request.parse(arguments);
    // Started elevated for a folder that is not the user's own: no window,
    // and the reason (the starting side then reports a failed start).
    if (const std::string refusal = named_folder_refusal(request); !refusal.empty()) throw std::runtime_error(refusal);
    data_ = request.payload().data;
    load_language();

    const window_choice choice = choose_window(request.cmd(), !data_.empty());
    mode_ = choice.mode;
    full_ui_ = choice.full_ui;
    std::unique_ptr<QWidget> window;
    switch (choice.window) {
        case start_window::main_full:
        case start_window::main_compact: {
            auto main = std::make_unique<MainWindow>(start_facts{mode_, full_ui_, elevated_, data_});
            main_window_ = main.get();
            window = std::move(main);
            break;
        }
        case start_window::settings:
            window = std::make_unique<SettingsWindow>();
            break;
        case start_window::about:
            window = std::make_unique<AboutWindow>();
            break;
    }

    const request_payload& payload = request.payload();
    if (payload.centre) {
        // Centre by the size the window will be shown at. Showing polishes
        // it, lets its layout enforce the minimum size of what it holds and
        // sizes a window that was never sized: do the same before measuring.
        window->ensurePolished();
        if (QLayout* layout = window->layout()) layout->activate();
        if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
        centre_on_device_point(*window, QPoint(payload.x, payload.y));
    }
    return window;
}

void AppManager::load_language() {
    // A table that does not load leaves the lookups as an unloaded table has
    // them (every key its own text): the program still runs.
    load_texts(main_settings().language());
}

void AppManager::apply_settings() {
    kdura::apply_settings(main_window_);
}

void AppManager::raise_main_window() {
    if (main_window_) raise_window(*main_window_);
}

}  // namespace kdura
