// The library as a COM-style server: found through the registry, refusing
// service when not registered, its class ids, its exports and its object count.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "shell_fixture.h"
#include "build_paths.h"

namespace kdshell_test {
namespace {

com::CLSID class_id(int kind) {
    com::CLSID id{};
    EXPECT_TRUE(com::parse_guid(kdura::shellext_class_id(kind), id));
    return id;
}

// The standard output of a program (argument vector, no shell).
std::string output_of(const std::vector<std::string>& argv) {
    // Makes a pipe, then forks; the child points its standard output at the pipe's write end and
    // runs argv[0] with execv, which does no PATH lookup, so argv[0] must be a full path such as
    // /usr/bin/nm.
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // _exit(127) is reached only when execv fails; _exit leaves the parent's buffers and exit
        // handlers alone in the child.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent closes its copy of the write end so that read sees end of file once the child
    // exits; with it left open the loop would block forever.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A nonzero exit or a death by signal gives an empty string, which callers treat as failure,
    // so a missing tool never looks like an empty symbol list.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

using ServerTest = ShellFixture;

TEST_F(ServerTest, OnlyTheTwoEntryPointsAreExported) {
    // KDSHELL_SHIPPED_LIBRARIES holds library paths separated by colons, and each one is checked
    // in turn.
    std::stringstream shipped(KDSHELL_SHIPPED_LIBRARIES);
    std::string library;
    int checked = 0;
    while (std::getline(shipped, library, ':')) {
        SCOPED_TRACE(library);
        // nm -D --defined-only lists only the dynamic symbols the library itself defines, one per
        // line, with the name last.
        std::string out = output_of({"/usr/bin/nm", "-D", "--defined-only", library});
        ASSERT_FALSE(out.empty());
        std::set<std::string> names;
        std::stringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) names.insert(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
        ++checked;
    }
    // Counting the libraries makes a short or empty list fail instead of passing with nothing
    // checked.
    EXPECT_EQ(checked, 2);  // kdshell and kdshell64
}

TEST_F(ServerTest, TheHostFindsTheMenuOnlyWhenRegisteredAndApproved) {
    struct refusal {
        const char* what;
        void (*spoil)();
    };
    // Each case starts from a working registration and spoil then breaks one part of it; the host
    // must refuse the menu and give a reason.
    const refusal cases[] = {
        {"approval missing",
         [] {
             corvo::registry_key k;
             k.set_view(corvo::registry_view_64);
             // An ASSERT inside these lambdas only returns from the lambda, so the loop still goes
             // on to the next check.
             ASSERT_TRUE(k.open(corvo::hkey_local_machine, kdura::shellext_approved_key(), corvo::registry_read_write));
             ASSERT_TRUE(k.delete_value(kdura::shellext_class_id(1)));
         }},
        {"approval differing in case",
         [] {
             corvo::registry_key k;
             k.set_view(corvo::registry_view_64);
             ASSERT_TRUE(k.open(corvo::hkey_local_machine, kdura::shellext_approved_key(), corvo::registry_read_write));
             // Writes different text into the approval value, so the approval must match exactly
             // rather than ignore case.
             k.write_string(kdura::shellext_class_id(1), u"MORROWFEN_KDURA");
         }},
        {"not registered for the user", [] { ASSERT_TRUE(kdura::shellext_register(false)); }},
        {"no handler", [] { ASSERT_TRUE(kdura::shellext_unregister_handlers()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Registration is restored before each case because the previous case's spoil left it
        // broken; the menu opening here shows the spoil is what causes the refusal.
        ASSERT_TRUE(kdura::shellext_register_handlers());
        ASSERT_TRUE(kdura::shellext_register(true));
        ASSERT_NE(open_menu(host::kind_files, {"/x/a.txt"}), nullptr);
        c.spoil();
        std::string why;
        // Calls menu_session::open directly, since open_menu would report an EXPECT failure for
        // the null result this case wants.
        EXPECT_EQ(host::menu_session::open(host::kind_files, {u"/x/a.txt"}, com::CMF_NORMAL, why), nullptr);
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(ServerTest, ClassObjectsRefusedUnlessThisLibraryIsRegistered) {
    // Seeds out with a non-null value so the test can see that a refused call writes nullptr back.
    void* out = reinterpret_cast<void*>(1);
    const com::CLSID files = class_id(1);
    struct registration {
        const char* what;
        std::optional<std::string> path;  // nullopt: no registration at all
        com::HRESULT expected;
    };
    const std::string lib = KDSHELL_TEST_LIBRARY;
    const std::string folder = library_folder();
    const registration cases[] = {
        {"registered", lib, com::S_OK},
        {"the other width's name", folder + "kdshell.so", com::CLASS_E_CLASSNOTAVAILABLE},
        {"differing in case", folder + "KDSHELL64.SO", com::CLASS_E_CLASSNOTAVAILABLE},
        {"not registered", std::nullopt, com::CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path) {
            ASSERT_TRUE(kdura::shellext_register(true));
            // Overwrites the server key's default value with the case's path, which the library
            // compares with its own.
            set_server_value(u"", wide(*c.path));
        } else {
            // shellext_register(false) removes the user's registration altogether.
            ASSERT_TRUE(kdura::shellext_register(false));
        }
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(library_->get_class_object(files, com::IID_IClassFactory, &out), c.expected);
        if (c.expected == com::S_OK) {
            ASSERT_NE(out, nullptr);
            static_cast<com::IClassFactory*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // In every case, including success after its Release, no object may stay live.
        EXPECT_EQ(library_->can_unload_now(), com::S_OK);
    }
}

TEST_F(ServerTest, ThreeClassIdsAndNothingElse) {
    // Each class id gives the factory of its own menu: the menu of files, of
    // drives, of a folder's background.
    struct kind_case {
        int kind;
        std::vector<std::string> paths;
        std::string first_item;
    };
    const kind_case cases[] = {
        {host::kind_files, {"/x/a.txt", "/x/b.txt"}, "[2] Wipe Files"},
        {host::kind_drives, {"/media/usb"}, "[3] Wipe Drive"},
        {host::kind_background, {}, "> Klendura Options"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        void* out = nullptr;
        ASSERT_EQ(library_->get_class_object(class_id(c.kind), com::IID_IClassFactory, &out), com::S_OK);
        auto* factory = static_cast<com::IClassFactory*>(out);
        factory->Release();
        auto menu = open_menu(c.kind, c.paths);
        ASSERT_NE(menu, nullptr);
        auto lines = render(menu->entries());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.first_item);
    }
    com::CLSID other = class_id(1);
    // Flipping the lowest bit of the last byte gives an id that differs from a real one by a
    // single bit, and it must still be refused.
    other.Data4[7] ^= 1;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(library_->get_class_object(other, com::IID_IClassFactory, &out), com::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // An interface the factory does not have: nothing is left alive.
    out = reinterpret_cast<void*>(1);
    // get_class_object hands out only factories, so asking it for IContextMenu is refused with
    // nothing left behind.
    EXPECT_EQ(library_->get_class_object(class_id(1), com::IID_IContextMenu, &out), com::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);
}

TEST_F(ServerTest, UnloadFollowsTheLiveObjectsAndCountsAreExact) {
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);
    void* out = nullptr;
    ASSERT_EQ(library_->get_class_object(class_id(1), com::IID_IUnknown, &out), com::S_OK);
    auto* factory = static_cast<com::IClassFactory*>(out);
    // A factory that is still referenced keeps the library from unloading.
    EXPECT_EQ(library_->can_unload_now(), com::S_FALSE);
    EXPECT_EQ(factory->LockServer(1), com::S_OK);

    // Passing the factory as the outer object asks for aggregation, which CreateInstance refuses.
    EXPECT_EQ(factory->CreateInstance(factory, com::IID_IContextMenu, &out), com::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IDataObject, &out), com::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IContextMenu, &out), com::S_OK);
    auto* menu = static_cast<com::IContextMenu*>(out);
    // One reference, from the query.
    EXPECT_EQ(menu->AddRef(), 2u);
    EXPECT_EQ(menu->Release(), 1u);
    void* init = nullptr;
    ASSERT_EQ(menu->QueryInterface(com::IID_IShellExtInit, &init), com::S_OK);
    // The QueryInterface reference is released back to 1, so IShellExtInit and IContextMenu share
    // one count.
    EXPECT_EQ(static_cast<com::IShellExtInit*>(init)->Release(), 1u);

    // The factory's count reaches 0, yet the menu it created still holds the library.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(library_->can_unload_now(), com::S_FALSE);  // the menu still lives
    EXPECT_EQ(menu->Release(), 0u);
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);
}

TEST_F(ServerTest, NullOutPointersGetThePointerError) {
    // Every null out pointer, whether at the library, the factory or the menu, gives E_POINTER.
    EXPECT_EQ(library_->get_class_object(class_id(1), com::IID_IClassFactory, nullptr), com::E_POINTER);
    void* out = nullptr;
    ASSERT_EQ(library_->get_class_object(class_id(1), com::IID_IClassFactory, &out), com::S_OK);
    auto* factory = static_cast<com::IClassFactory*>(out);
    EXPECT_EQ(factory->QueryInterface(com::IID_IClassFactory, nullptr), com::E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IContextMenu, nullptr), com::E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IContextMenu, &out), com::S_OK);
    auto* menu = static_cast<com::IContextMenu*>(out);
    EXPECT_EQ(menu->QueryInterface(com::IID_IShellExtInit, nullptr), com::E_POINTER);
    EXPECT_EQ(menu->GetCommandString(1, com::GCS_HELPTEXTW, nullptr, nullptr, 64), com::E_POINTER);
    // A null menu handle is an invalid argument, answered with E_INVALIDARG rather than E_POINTER.
    EXPECT_EQ(menu->QueryContextMenu(nullptr, 0, 1, 100, com::CMF_NORMAL), com::E_INVALIDARG);
    menu->Release();
    factory->Release();
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);
}

}  // namespace
}  // namespace kdshell_test
