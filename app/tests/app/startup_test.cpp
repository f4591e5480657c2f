// The start-up of kdura: which window a request opens and where it goes.
#include <climits>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <sysint/request.h>

#include "about_window.h"
#include "app_manager.h"
#include "app_manager_peer.h"
#include "application.h"
#include "main_window.h"
#include "settings_window.h"
#include "startup.h"

namespace kdura {
namespace {

// One row of the choice table: the request's code and whether paths came with it, then the window,
// job mode and full-interface flag choose_window should give.
struct choice_case {
    std::uint32_t code;
    bool paths;
    start_window window;
    job_type mode;
    bool full_ui;
};

// Codes 1 to 3 set a job and open the compact main window only when paths came, else the full one;
// 4 is always compact with no job; 5 and 6 open settings and about without the full interface; any
// other code, large ones included, gives the full main window with no job.
TEST(WindowChoice, FollowsTheCodeAndWhetherPathsCame) {
    const choice_case cases[] = {
        {0, false, start_window::main_full, job_none, true},
        {0, true, start_window::main_full, job_none, true},
        {1, true, start_window::main_compact, job_wipe_files, false},
        {1, false, start_window::main_full, job_wipe_files, true},
        {2, true, start_window::main_compact, job_wipe_drive, false},
        {2, false, start_window::main_full, job_wipe_drive, true},
        {3, true, start_window::main_compact, job_clean_space, false},
        {3, false, start_window::main_full, job_clean_space, true},
        {4, false, start_window::main_compact, job_none, false},
        {4, true, start_window::main_compact, job_none, false},
        {5, false, start_window::settings, job_none, false},
        {5, true, start_window::settings, job_none, false},
        {6, false, start_window::about, job_none, false},
        {6, true, start_window::about, job_none, false},
        {7, true, start_window::main_full, job_none, true},
        {0x100, false, start_window::main_full, job_none, true},
        {0x1000, true, start_window::main_full, job_none, true},
        {0xFFFFFFFFu, true, start_window::main_full, job_none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.paths ? " with paths" : " without paths"));
        const window_choice got = choose_window(c.code, c.paths);
        EXPECT_EQ(got.window, c.window);
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_EQ(got.full_ui, c.full_ui);
    }
}

// The corner is the centre minus half the size, halves truncated toward zero: 301 by 201 on
// 100,100 gives 100 - 150 = -50 and 100 - 100 = 0, and 3 by 5 on -1,-1 gives -1 - 1 = -2 and -1 -
// 2 = -3.
TEST(Centring, HalvesTruncateTowardZeroAndPointsMayBeNegative) {
    struct {
        QSize size;
        QPoint centre;
        QPoint corner;
    } const cases[] = {
        {{300, 200}, {960, 540}, {810, 440}},
        {{301, 201}, {100, 100}, {-50, 0}},
        {{1, 1}, {0, 0}, {0, 0}},
        {{3, 5}, {-1, -1}, {-2, -3}},
        {{641, 479}, {-1000, -7}, {-1320, -246}},
        {{0, 0}, {-5, 5}, {-5, 5}},
        // Points from the command line may be anywhere: the corner stays in range.
        {{101, 101}, {INT_MIN, INT_MIN + 10}, {INT_MIN, INT_MIN}},
        {{101, 101}, {INT_MAX, INT_MIN + 50}, {INT_MAX - 50, INT_MIN}},
    };
    // In the last two rows plain subtraction would go below INT_MIN: INT_MIN + 10 - 50 is clamped
    // to INT_MIN, while INT_MAX - 50 fits and is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " on " << c.centre.x() << ","
                                        << c.centre.y());
        EXPECT_EQ(centred_position(c.size, c.centre), c.corner);
    }
}

// Each request opens the window its code names, records the job mode and the paths in AppManager,
// and leaves the window hidden.
TEST(StartUp, OpensTheWindowOfTheRequest) {
    // The paths go into the request as one joined list and come back unchanged from request_data.
    const corvo::wstring paths = join_path_list({u"/home/u/a.txt", u"/home/u/dir"});
    struct {
        std::uint32_t code;
        bool with_paths;
        const char* window;  // class name
        bool compact;
        job_type mode;
    } const cases[] = {
        {0, false, "kdura::MainWindow", false, job_none},      {0, true, "kdura::MainWindow", false, job_none},
        {1, true, "kdura::MainWindow", true, job_wipe_files},  {1, false, "kdura::MainWindow", false, job_wipe_files},
        {2, true, "kdura::MainWindow", true, job_wipe_drive},  {2, false, "kdura::MainWindow", false, job_wipe_drive},
        {3, true, "kdura::MainWindow", true, job_clean_space}, {3, false, "kdura::MainWindow", false, job_clean_space},
        {4, false, "kdura::MainWindow", true, job_none},       {4, true, "kdura::MainWindow", true, job_none},
        {5, false, "kdura::SettingsWindow", false, job_none},  {5, true, "kdura::SettingsWindow", false, job_none},
        {6, false, "kdura::AboutWindow", false, job_none},     {6, true, "kdura::AboutWindow", false, job_none},
        {7, true, "kdura::MainWindow", false, job_none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.with_paths ? " with paths" : " without paths"));
        started_window window(request_words(c.code, c.with_paths ? paths : corvo::wstring()));
        ASSERT_NE(window.get(), nullptr);
        // The window kind is checked by its meta-object class name, namespace included.
        EXPECT_STREQ(window->metaObject()->className(), c.window);
        const AppManager& app = AppManager::instance();
        EXPECT_EQ(app.mode(), c.mode);
        EXPECT_EQ(app.request_data(), c.with_paths ? paths : corvo::wstring());
        auto* main = qobject_cast<MainWindow*>(window.get());
        // The cast gives null for the settings and about windows, so AppManager must then report
        // no main window either.
        EXPECT_EQ(app.main_window(), main);
        if (main) {
            EXPECT_EQ(main->is_compact(), c.compact);
            // For a main window the full-interface flag is the opposite of compactness; for the
            // two dialogs it is false.
            EXPECT_EQ(app.full_ui(), !c.compact);
        } else {
            EXPECT_FALSE(app.full_ui());
        }
        // Starting builds and places the window but does not show it.
        EXPECT_FALSE(window->isVisible());
    }
}

// No -cmd, a -cmd without a number, a non-numeric one or a bare file path all give the full main
// window with no job and no request data.
TEST(StartUp, WithoutAnyCodeOrWithAnUnreadableOneOpensTheFullMainWindow) {
    for (const std::vector<corvo::wstring>& words : std::vector<std::vector<corvo::wstring>>{
             {u"kdura"}, {u"kdura", u"-cmd", u"zz"}, {u"kdura", u"-cmd"}, {u"kdura", u"/some/file"}}) {
        started_window window(words);
        auto* main = qobject_cast<MainWindow*>(window.get());
        ASSERT_NE(main, nullptr);
        EXPECT_FALSE(main->is_compact());
        EXPECT_EQ(AppManager::instance().mode(), job_none);
        EXPECT_TRUE(AppManager::instance().request_data().empty());
    }
}

// For each window kind and each point, negative ones too, the window is centred on the point
// unless that leaves part of it off the available screen area, in which case it only has to lie
// wholly on that area.
TEST(StartUp, CentresEveryKindOfWindowOnThePointWhollyOnTheScreen) {
    for (std::uint32_t code : {0u, 4u, 5u, 6u}) {
        for (const QPoint centre : {QPoint(400, 300), QPoint(640, 512), QPoint(-333, -77), QPoint(0, 1)}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " on " << centre.x() << "," << centre.y());
            started_window window(request_words(code, {}, true, centre.x(), centre.y()));
            const QRect screen = window->screen()->availableGeometry();
            // Centred where that leaves it wholly on the screen, else moved onto it.
            auto expect_placed = [&] {
                const QRect centred(centred_position(window->size(), centre), window->size());
                const QRect at(window->pos(), window->size());
                if (screen.contains(centred))
                    EXPECT_EQ(at, centred);
                else
                    EXPECT_TRUE(screen.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x"
                                                     << at.height();
            };
            expect_placed();
            // Centred by the size it is shown at, not by a size it had before.
            const QSize before = window->size();
            window->show();
            EXPECT_EQ(window->size(), before);
            expect_placed();
        }
    }
}

// reset puts AppManager back into a fresh process's state, whatever earlier tests started.
TEST(ApplicationObject, ReadsAsANewProcessBeforeTheStartUp) {
    AppManagerTestPeer::reset();
    const AppManager& app = AppManager::instance();
    EXPECT_EQ(app.mode(), job_none);
    EXPECT_TRUE(app.request_data().empty());
    EXPECT_TRUE(app.full_ui());
    EXPECT_FALSE(app.is_elevated());
    EXPECT_EQ(app.main_window(), nullptr);
    AppManager::instance().raise_main_window();  // nothing to raise: must not fail
}

// A compact main window is raised out of the minimised state; the settings and about windows
// register no main window, so raising leaves them minimised.
TEST(ApplicationObject, RaisesAMinimisedMainWindowAndNothingForADialogAlone) {
    {
        started_window window(request_words(4, {}));
        window->showMinimized();
        ASSERT_TRUE(window->windowState() & Qt::WindowMinimized);
        AppManager::instance().raise_main_window();
        EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    }
    for (std::uint32_t code : {5u, 6u}) {
        started_window window(request_words(code, {}));
        window->showMinimized();
        EXPECT_EQ(AppManager::instance().main_window(), nullptr);
        AppManager::instance().raise_main_window();
        EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    }
}

// An object whose event handler fails.
class failing_object : public QObject {
public:
    // Only the User event throws; every other event is handled by QObject.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

// Each source makes our code throw while app->exec() runs, from an event handler, a timer slot or
// a slot inside a nested loop; each time the loop must end with -1 and keep the exception for
// rethrow_failure.
TEST(EventLoop, AnExceptionFromOurCodeEndsTheLoopWithMinusOneAndReachesTheStartUp) {
    // The test process's application object must be a KduraApplication, the class that ends the
    // loop and keeps the failure.
    auto* app = qobject_cast<KduraApplication*>(qApp);
    ASSERT_NE(app, nullptr);
    failing_object target;
    const std::vector<std::pair<const char*, std::function<void()>>> sources{
        {"event handler", [&] { QCoreApplication::postEvent(&target, new QEvent(QEvent::User)); }},
        {"slot", [] { QTimer::singleShot(0, [] { throw std::runtime_error("slot failed"); }); }},
        {"slot inside a modal loop",
         [] {
             // The outer slot runs a nested loop whose own slot throws, and the outer exec must
             // still end with -1 although the failure arises inside inner.exec().
             QTimer::singleShot(0, [] {
                 QEventLoop inner;
                 QTimer::singleShot(0, [] { throw std::runtime_error("inner slot failed"); });
                 inner.exec();
             });
         }},
    };
    for (const auto& [what, start] : sources) {
        SCOPED_TRACE(what);
        start();
        // Only a guard against a loop that never ends; the failure ends it at once.
        QTimer guard;
        guard.setSingleShot(true);
        // The guard exits with 7, so a loop ended by the guard fails the -1 check instead of
        // hanging.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(20000);
        EXPECT_EQ(app->exec(), -1);
        // The first call throws the kept exception and clears it, so the second throws nothing and
        // the next source starts clean.
        EXPECT_THROW(app->rethrow_failure(), std::runtime_error);
        EXPECT_NO_THROW(app->rethrow_failure());
    }
}

}  // namespace
}  // namespace kdura
