// Deep trees: every folder is opened about once however deep the tree, and a
// process with few descriptors to spare still wipes everything.
#include "test_util.h"

#include <kdtest/forked.h>

#include <platform/fs_syscalls.h>

#include <boost/thread/thread.hpp>

#include <sys/resource.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

namespace pfs = platform::fs;

job_options quick_options() {
    job_options o;
    o.type = job_wipe_files;
    o.scheme = scheme_zero;
    o.rename_count = 0;  // no synced renames: the test stays quick
    return o;
}

// Runs a files job to its end without the test framework (also in a child
// process); the final state.
job_state run_quietly(kdengine& e, const std::string& path, const job_options& o) {
    // The 2 ms pause before a folder's removal, taken without waiting.
    kdengine_test_peer(e).set_sleeper([](std::uint32_t) { boost::this_thread::interruption_point(); });
    if (e.set_job(W(path), o, u"|") != err_ok || e.confirm_start() != err_ok) return state_idle;
    if (!wait_final(e)) return state_idle;
    return e.state();
}

}  // namespace

TEST(DeepTree, EachFolderIsOpenedAboutOnce) {
    // 1500 levels, a file on every tenth: the analysis, the wipe and the
    // removal each walk the whole chain.
    const int depth = 1500;
    temp_dir t(memory_base());
    const std::string root = t / "tree";
    fs::create_directories(root);
    make_folder_chain(root, depth, "d", 10);
    pfs::recording_syscalls calls;
    kdengine e;
    job_state end;
    {
        pfs::scoped_syscalls use(calls);
        end = run_quietly(e, root, quick_options());
    }
    EXPECT_EQ(end, state_finished);
    EXPECT_FALSE(exists_nofollow(root));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, 1 + depth + depth / 10);
    // A folder is opened going down in each of the three walks and perhaps
    // once more coming up; a file is opened to be wiped. Reopening the chain
    // from the top for every folder would take about depth * depth / 2.
    const std::size_t opens = calls.count(pfs::call::openat);
    EXPECT_LT(opens, static_cast<std::size_t>(8 * depth)) << opens << " opens";
}

TEST(DeepTree, AProcessWithFortyDescriptorsWipesEverything) {
    // Deeper than the descriptors the process may hold, with folders beside
    // the chain and files at many levels.
    temp_dir t(memory_base());
    const std::string root = t / "tree";
    fs::create_directories(root);
    make_folder_chain(root, 300, "deep", 7);
    for (int i = 0; i < 60; ++i) {
        fs::create_directories(root + "/wide" + std::to_string(i));
        make_folder_chain(root + "/wide" + std::to_string(i), 3, "w", i % 5 == 0 ? 1 : 0);
    }
    forked_child child;
    std::string why;
    ASSERT_TRUE(child.start(
        [&](forked_child&) {
            const rlimit few{40, 40};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 3;
            kdengine e;
            return run_quietly(e, root, quick_options()) == state_finished ? 0 : 1;
        },
        why))
        << why;
    const auto status = child.wait_for(std::chrono::minutes(5));
    ASSERT_TRUE(status.has_value()) << "the job must end";
    EXPECT_EQ(*status, 0) << "the job must finish without a failure";
    EXPECT_FALSE(exists_nofollow(root)) << "everything is wiped and removed";
}
