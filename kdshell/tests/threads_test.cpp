// The file manager may call in from several threads at once: the object
// count, the language selection, the payload names and the texts hold.
#include <atomic>
#include <thread>

#include <kdtest/files.h>

#include "shell_fixture.h"

namespace kdshell_test {
namespace {

using ThreadsTest = ShellFixture;

TEST_F(ThreadsTest, ManyMenusAtOnceFromManyThreads) {
    ASSERT_TRUE(kdura::shellext_set_langcode(u"fr"));
    constexpr int threads = 8;
    constexpr int rounds = 150;
    std::atomic<int> wrong_labels{0}, failed_opens{0}, failed_launches{0};
    std::vector<std::vector<std::string>> selections(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < 30; ++i)
            selections[t].push_back("/data/thread " + std::to_string(t) + "/a long enough name " + std::to_string(i));

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<wstring> paths;
            for (const auto& p : selections[t]) paths.push_back(wide(p));
            for (int r = 0; r < rounds; ++r) {
                std::string why;
                auto menu = host::menu_session::open(host::kind_files, paths, com::CMF_NORMAL, why);
                if (!menu) {
                    ++failed_opens;
                    continue;
                }
                const auto lines = render(menu->entries());
                if (lines.size() != 12 || lines[1] != "[2] Purge fichiers" || lines[2] != "> Klendura options" ||
                    lines[3] != "  [5] Exécuter en tant qu'administrateur")
                    ++wrong_labels;
                // Every few rounds the selection goes out in a payload file.
                if (r % 5 == 0 && menu->invoke(2) != com::S_OK) ++failed_launches;
            }
        });
    }
    for (auto& w : workers) w.join();

    EXPECT_EQ(failed_opens.load(), 0);
    EXPECT_EQ(wrong_labels.load(), 0);
    EXPECT_EQ(failed_launches.load(), 0);
    // Every object of every thread is gone: the count came back to exactly 0.
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);

    // Each launch carried its own thread's selection, read back from its own file.
    auto launches = starter_.take();
    EXPECT_EQ(launches.size(), static_cast<std::size_t>(threads * rounds / 5));
    std::vector<int> per_thread(threads, 0);
    for (const auto& l : launches) {
        ASSERT_TRUE(l.payload_file);
        auto got = kdura::split_path_list(l.payload.data);
        ASSERT_EQ(got.size(), 30u);
        const std::string first = narrow(got[0]);
        int t = std::stoi(first.substr(std::string("/data/thread ").size()));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        std::vector<wstring> expected;
        for (const auto& p : selections[t]) expected.push_back(wide(p));
        EXPECT_EQ(got, expected);
        ++per_thread[t];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(per_thread[t], rounds / 5) << t;
    EXPECT_TRUE(kdtest::list_names(runtime_.path()).empty());
}

}  // namespace
}  // namespace kdshell_test
