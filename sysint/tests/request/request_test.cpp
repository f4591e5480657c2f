/*
 * Tests how command_request turns a code and a request_payload into argument words, and how a
 * receiver parses those words back. A path list never goes on the command line. The sender writes
 * it to a payload file in the private runtime folder, and the receiver reads that file once and
 * deletes it. The helpers rebuild the payload file format and the counter's hundred file names, so
 * the tests can plant files at names the sender will try. payload_folder points XDG_RUNTIME_DIR at
 * a test folder, and recording_starter captures launches instead of starting programs.
 */
#include <sysint/request.h>

#include <gtest/gtest.h>

#include <corvo/clock.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include "support.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using corvo::wstring;
using kdtest_sysint::payload_folder;
using kdura::command_request;
using kdura::request_payload;

wstring w(const std::string& ascii) {
    // Each byte becomes one UTF-16 unit with no decoding, so only ASCII text maps correctly.
    return wstring(ascii.begin(), ascii.end());
}

std::string n(const wstring& text) {
    return corvo::to_narrow_default(text);
}

std::vector<wstring> words(std::initializer_list<const char*> list) {
    std::vector<wstring> out;
    for (const char* s : list) out.push_back(w(s));
    return out;
}

// The words as the started program sees them: bytes on its command line,
// widened again by the file-name codec.
std::vector<wstring> through_process(const std::vector<wstring>& sent) {
    // The receiver's first word is the program path, as in a real argument vector; parse skips it
    // like the "kdura" first word in the tables.
    std::vector<wstring> out{u"/opt/kd/kdura"};
    for (const auto& word : sent) out.push_back(corvo::to_wide_default(corvo::to_narrow_default(word)));
    return out;
}

wstring units(std::size_t count, char16_t fill = u'x') {
    // The count includes the trailing null unit, so it must be at least 1; units(2) is one fill
    // unit then u'\0'.
    wstring data(count - 1, fill);
    data.push_back(u'\0');
    return data;
}

// The stored form of a payload file: u32 byte count, little-endian, then UTF-16LE.
std::vector<std::uint8_t> payload_bytes(const wstring& data, std::uint32_t count) {
    std::vector<std::uint8_t> out;
    // Low byte first: a count of 1200 is written as B0 04 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (char16_t u : data) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

std::vector<std::uint8_t> payload_bytes(const wstring& data) {
    // The true byte count is two per unit; the two-argument overload lets a test write a header
    // that disagrees with the data.
    return payload_bytes(data, static_cast<std::uint32_t>(data.size() * 2));
}

// The 100 payload names in the order the counter hands them out (n = 1, 2, ...).
std::vector<std::string> payload_names(const std::string& extension) {
    std::vector<std::string> names;
    for (std::uint32_t k = 1; k <= 100; ++k) {
        char text[16];
        // The multiplication wraps at 32 bits: k = 1 gives 2 × 0xEDB88320 = 0x1DB710640, kept as
        // db710640. k = 100 gives 1 × the constant, edb88320. This matches the checks in
        // NamesFollowTheCounter.
        std::snprintf(text, sizeof text, "%08x", ((k % 100) + 1) * 0xEDB88320u);
        names.push_back("tfn_" + std::string(text) + extension);
    }
    return names;
}

// The name the next payload file of this process will try first.
std::string next_payload_name(command_request& r, const std::string& extension) {
    // temp_file_name advances the request's counter, so this call itself uses up one name.
    const std::string last = n(corvo::file_name_w(r.temp_file_name()));
    const auto names = payload_names(extension);
    const auto at = std::find(names.begin(), names.end(), last);
    // The name after the one just taken, wrapping: after names[99] comes names[0]. A name outside
    // the list gives index (100 + 1) % 100 = 1.
    return names[static_cast<std::size_t>((at - names.begin() + 1) % 100)];
}

std::vector<std::string> payload_files(const payload_folder& folder) {
    std::vector<std::string> out;
    for (const auto& name : kdtest::list_names(folder.path()))
        if (name.rfind("tfn_", 0) == 0) out.push_back(name);
    return out;
}

TEST(ArgumentLine, BuildTable) {
    payload_folder folder;
    struct row {
        std::uint32_t code;
        request_payload payload;
        std::string line;
    };
    // A zero code and an empty payload add no words. A code is written in lowercase hex with no
    // leading zeros. A centred payload adds "-cent" with its coordinates in base64.
    const std::vector<row> rows = {
        {0, {}, ""},
        {0x100, {}, "-cmd 100"},
        {1, {{}, true, 960, 540}, "-cmd 1 -cent wAMAABwCAAA="},
        {0, {{}, true, -1920, -5}, "-cent gPj///v///8="},
        {0x2002, {}, "-cmd 2002"},
        {0xFFFFFFFF, {}, "-cmd ffffffff"},
    };
    for (const auto& r : rows) {
        command_request request;
        bool ok = false;
        EXPECT_EQ(n(request.build_arguments(r.code, r.payload, ok)), r.line);
        EXPECT_TRUE(ok);
    }
    // No row carries path data, so building must not create any payload file.
    EXPECT_TRUE(payload_files(folder).empty());
}

// A command line can be read by every user of the machine: no list of paths,
// however short, travels on it.
TEST(ArgumentLine, EveryPathListGoesToAPayloadFile) {
    payload_folder folder;
    command_request request;
    const wstring secret = u"/home/u/secret plan.txt" + wstring(1, u'\0');
    // The data ranges from a real path to short and long lists. Each size must still go through a
    // file, so the file route does not depend on length.
    for (const wstring& data : {secret, units(2), units(512), units(513)}) {
        bool ok = false;
        const auto list = request.build_argument_list(1, {data, true, 960, 540}, ok);
        ASSERT_TRUE(ok);
        // The six words are "-cmd", the code, "-cent", its value, "-tfn" and the file path; the
        // program name is not part of the list.
        ASSERT_EQ(list.size(), 6u);
        EXPECT_EQ(list[4], u"-tfn");
        for (const auto& word : list) {
            EXPECT_EQ(word.find(u"secret"), wstring::npos);
            EXPECT_NE(word, u"-data");
        }
        const auto files = payload_files(folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(n(list[5]), folder / files[0]);
        // "tfn_" plus eight hex digits is 12 characters, so the rest must be exactly the default
        // extension.
        EXPECT_EQ(files[0].substr(12), ".tmp");
        EXPECT_EQ(kdtest::read_file(folder / files[0]), payload_bytes(data));
        command_request receiver;
        EXPECT_EQ(receiver.parse(through_process(list)), 1u);
        EXPECT_EQ(receiver.payload().data, data);
        // The receiver deletes the file after reading it, so each round starts again with an empty
        // folder.
        EXPECT_TRUE(payload_files(folder).empty());
    }
}

TEST(ArgumentLine, ParseTable) {
    payload_folder folder;
    struct row {
        std::vector<wstring> words;
        std::uint32_t code;
        bool centre;
        std::int32_t x, y;
        wstring data;
    };
    const wstring a = u"C:\\a.txt" + wstring(1, u'\0');
    const wstring b = u"/home/u/a b.txt" + wstring(1, u'\0');
    // Words the parser does not know, such as "x" or "cmd", are skipped. Option names are
    // case-sensitive. The first nonzero code that can be read wins, and a zero code does not stop
    // the search. A value that fails to decode leaves its field empty, and a later -data replaces
    // an earlier one. A -tfn naming a missing file gives empty data without throwing.
    const std::vector<row> rows = {
        {words({"kdura"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0", "-cmd", "5"}), 5, false, 0, 0, {}},
        {words({"kdura", "-cmd", "5", "-cmd", "6"}), 5, false, 0, 0, {}},
        {words({"kdura", "-cmd", "zz"}), 0, false, 0, 0, {}},
        // A code is 1 to 8 hexadecimal digits, after one "0x" as people type it, and nothing else.
        {words({"kdura", "-cmd", "0x100"}), 0x100, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0X1001"}), 0x1001, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0xffffffff"}), 0xFFFFFFFF, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0x0", "-cmd", "0x5"}), 5, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0x"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0x0x1"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0x100000000"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "-0x1"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "0x 1"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "x1"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", " -2"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "-cmd"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "-cmd", "5"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "+5"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "5 "}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "100000000"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "80000000"}), 0x80000000, false, 0, 0, {}},
        {words({"kdura", "-cmd", "FFFFFFFF"}), 0xFFFFFFFF, false, 0, 0, {}},
        {words({"kdura", "-cmd", "00002002"}), 0x2002, false, 0, 0, {}},
        {words({"kdura", "-CMD", "5", "cmd", "6"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd"}), 0, false, 0, 0, {}},
        {words({"kdura", "-data"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cent"}), 0, false, 0, 0, {}},
        {words({"kdura", "x", "-cmd", "1", "y", "-cent", "wAMAABwCAAA=", "z"}), 1, true, 960, 540, {}},
        {words({"kdura", "-cent", "gPj///v///8="}), 0, true, -1920, -5, {}},
        {words({"kdura", "-cent", "w"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cent", "AQID"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cent", "wAMAABwCAA!="}), 0, false, 0, 0, {}},
        {words({"kdura", "-cent", "wAMAABwCAAA=", "-cent", "AQID"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cent", "-cmd", "2"}), 2, false, 0, 0, {}},
        {words({"kdura", "-data", "QwA6AFwAYQAuAHQAeAB0AAAA"}), 0, false, 0, 0, a},
        {words({"kdura", "-data", "QwA6AFwAYQAuAHQAeAB0AAAA", "-data", "LwBoAG8AbQBlAC8AdQAvAGEAIABiAC4AdAB4AHQAAAA="}),
         0, false, 0, 0, b},
        {words({"kdura", "-data", "AQID"}), 0, false, 0, 0, wstring(1, u'\x0201')},
        {words({"kdura", "-data", "Q"}), 0, false, 0, 0, {}},
        {words({"kdura", "-data", "Qw\xc3"}), 0, false, 0, 0, {}},
        {words({"kdura", "-data", "Qw#A"}), 0, false, 0, 0, {}},
        {words({"kdura", "-tfn", "/nonexistent/tfn_db710640.tmp"}), 0, false, 0, 0, {}},
        {words({"kdura", "-cmd", "3", "-data"}), 3, false, 0, 0, {}},
    };
    // The row index goes into each message because the table rows have no names.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        command_request request;
        EXPECT_EQ(request.parse(r.words), r.code) << "row " << i;
        EXPECT_EQ(request.cmd(), r.code) << "row " << i;
        EXPECT_EQ(request.payload().centre, r.centre) << "row " << i;
        if (r.centre) {
            EXPECT_EQ(request.payload().x, r.x) << "row " << i;
            EXPECT_EQ(request.payload().y, r.y) << "row " << i;
        }
        EXPECT_EQ(request.payload().data, r.data) << "row " << i;
    }
    // A parse starts afresh.
    command_request request;
    // Every field is set first, so the next parse must clear the code, the centre flag and the
    // data.
    request.parse(words({"kdura", "-cmd", "1", "-cent", "wAMAABwCAAA=", "-data", "AQID"}));
    request.parse(words({"kdura"}));
    EXPECT_EQ(request.cmd(), 0u);
    EXPECT_FALSE(request.payload().centre);
    EXPECT_TRUE(request.payload().data.empty());
}

// A receiver left without a code can name the value it could not read.
TEST(ArgumentLine, TheFirstValueThatIsNoCodeIsKept) {
    const struct {
        std::vector<wstring> words;
        wstring unreadable;
    } rows[] = {
        {words({"kdura", "-cmd", "2002"}), u""},
        {words({"kdura", "-cmd", "0"}), u""},
        {words({"kdura", "-cmd", "0x0"}), u""},
        {words({"kdura"}), u""},
        {words({"kdura", "-cmd", "zz"}), u"zz"},
        {words({"kdura", "-cmd", "0x"}), u"0x"},
        {words({"kdura", "-cmd", "+5", "-cmd", "y"}), u"+5"},
        {words({"kdura", "-cmd", "zz", "-cmd", "5"}), u"zz"},
    };
    // One request is reused across rows, so each parse must also clear the value kept from the row
    // before.
    command_request request;
    for (const auto& r : rows) {
        request.parse(r.words);
        // A readable zero is not kept as unreadable. Only the first value that cannot be read is
        // kept, even when a later -cmd supplies a valid code.
        EXPECT_EQ(request.unreadable_code(), r.unreadable) << corvo::to_narrow_default(r.words.back());
    }
}

// A random file name: ASCII with blanks and "%", "%20" itself, surrogate
// pairs, and bytes that are not UTF-8 (lone surrogates U+DC80..U+DCFF once widened).
wstring random_name(std::mt19937& rng) {
    // Kinds 4 and 5 both fall to the default branch, so plain ASCII is picked twice as often as
    // each other kind.
    std::uniform_int_distribution<int> kind(0, 5), ascii(0x20, 0x7E), len(1, 40);
    std::string bytes;
    const int parts = len(rng);
    for (int i = 0; i < parts; ++i) {
        switch (kind(rng)) {
            case 0:
                bytes += "%20";
                break;
            case 1:
                bytes += "\xf0\x9f\x98\x80";
                break;  // U+1F600, a surrogate pair
            case 2:
                // A single byte from 0x80 to 0xFF, never followed by a continuation byte.
                bytes += static_cast<char>(0x80 + rng() % 0x80);
                break;  // not UTF-8
            case 3:
                bytes += "\xc3\xa9 ";
                break;
            default:
                bytes += static_cast<char>(ascii(rng));
                break;
        }
    }
    // A slash would split the name into folders, so each random name stays one component under
    // /data/.
    std::replace(bytes.begin(), bytes.end(), '/', '_');
    return corvo::to_wide_default("/data/" + bytes);
}

void round_trip(std::mt19937& rng, int rounds) {
    const std::uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 0x100, 0x1002, 0x2001};
    // A count of 0 is possible, so an empty path list is round-tripped too.
    std::uniform_int_distribution<int> count(0, 60), coin(0, 1);
    std::uniform_int_distribution<std::int32_t> coord(INT32_MIN, INT32_MAX);
    for (int round = 0; round < rounds; ++round) {
        std::vector<wstring> paths;
        const int c = count(rng);
        for (int i = 0; i < c; ++i) paths.push_back(random_name(rng));
        request_payload sent{kdura::join_path_list(paths), coin(rng) == 1, coord(rng), coord(rng)};
        // The receiver's coordinates are compared even when centre is off, so the sent ones are
        // zeroed to match.
        if (!sent.centre) sent.x = sent.y = 0;
        const std::uint32_t code = codes[rng() % std::size(codes)];

        command_request sender;
        // Half the senders use the ".kdura" extension, so the receiver must accept payload files
        // of either extension.
        if (coin(rng)) sender.set_extension(u".kdura");
        bool ok = false;
        const auto list = sender.build_argument_list(code, sent, ok);
        ASSERT_TRUE(ok);
        command_request receiver;
        ASSERT_EQ(receiver.parse(through_process(list)), code);
        EXPECT_EQ(receiver.payload().data, sent.data);
        // The joined list must split back into exactly the same paths, including blanks, "%",
        // surrogate pairs and lone surrogates.
        EXPECT_EQ(kdura::split_path_list(receiver.payload().data), paths);
        EXPECT_EQ(receiver.payload().centre, sent.centre);
        EXPECT_EQ(receiver.payload().x, sent.x);
        EXPECT_EQ(receiver.payload().y, sent.y);
    }
}

TEST(ArgumentLine, RoundTripOfRandomPathLists) {
    // A fixed seed makes every random round repeat on each run.
    std::mt19937 rng(20240611);
    {
        payload_folder folder;
        round_trip(rng, 300);
        EXPECT_TRUE(payload_files(folder).empty()) << "every payload file is read and deleted";
    }
    // A temporary folder with blanks, "%20" and "%25" in its name still names
    // its payload files exactly.
    payload_folder odd("run %20 and %25 \xff dir");
    round_trip(rng, 60);
    EXPECT_TRUE(payload_files(odd).empty());
}

TEST(PayloadFile, AGoodOneIsReadOnceAndGone) {
    payload_folder folder;
    command_request sender;
    bool ok = false;
    // The data is 1999 lone high surrogates and a null, 4000 bytes, which a text codec would
    // change; the file keeps the units as they are.
    const wstring data = units(2000, u'\xD83D');
    const auto list = sender.build_argument_list(1, {data}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(payload_files(folder).size(), 1u);
    command_request receiver;
    receiver.parse(through_process(list));
    EXPECT_EQ(receiver.payload().data, data);
    EXPECT_TRUE(payload_files(folder).empty());
    // Parsing the same words a second time finds no file, so the list can be taken only once.
    receiver.parse(through_process(list));
    EXPECT_TRUE(receiver.payload().data.empty());
}

TEST(PayloadFile, OnlyAPayloadFileOfThisUserIsReadOrDeleted) {
    payload_folder folder;
    const wstring data = units(600);
    const auto good = payload_bytes(data);
    const std::string name = "tfn_db710640.tmp";
    kdtest::write_file(folder.outside() / "elsewhere", good);

    struct planted {
        std::string what;
        std::string path;  // what the "-tfn" value names
        std::function<void()> plant;
    };
    // Each case plants something the receiver must refuse: a link, a file outside the folder, a
    // wrong extension, a name that is not eight hex digits, a path through "..", a FIFO or a
    // folder. The "dot-dot" case names a real, valid file, but only through a path that does not
    // lead straight to it.
    const std::vector<planted> cases = {
        {"link with a payload name", folder / name,
         [&] { ::symlink((folder.outside() / "elsewhere").c_str(), (folder / name).c_str()); }},
        {"payload name outside the folder", folder.outside() / name,
         [&] { kdtest::write_file(folder.outside() / name, good); }},
        {"other extension", folder / "tfn_db710640.txt",
         [&] { kdtest::write_file(folder / "tfn_db710640.txt", good); }},
        {"no extension", folder / "tfn_db710640", [&] { kdtest::write_file(folder / "tfn_db710640", good); }},
        {"not hexadecimal", folder / "tfn_db71064g.tmp",
         [&] { kdtest::write_file(folder / "tfn_db71064g.tmp", good); }},
        {"other name", folder / "list_db710640.tmp", [&] { kdtest::write_file(folder / "list_db710640.tmp", good); }},
        {"dot-dot into the folder", folder / "sub/../" + name,
         [&] {
             ::mkdir((folder / "sub").c_str(), 0700);
             kdtest::write_file(folder / name, good);
         }},
        {"FIFO with a payload name", folder / name, [&] { ::mkfifo((folder / name).c_str(), 0600); }},
        {"folder with a payload name", folder / name, [&] { ::mkdir((folder / name).c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        c.plant();
        struct stat before {};
        ASSERT_EQ(::lstat(c.path.c_str(), &before), 0) << c.what;
        command_request receiver;
        receiver.parse({u"kdura", u"-tfn", corvo::to_wide_default(c.path)});
        EXPECT_TRUE(receiver.payload().data.empty()) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(c.path.c_str(), &after), 0) << c.what << ": deleted";
        // Same inode after the parse: the planted entry was neither deleted nor replaced.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(kdtest::read_file(folder.outside() / "elsewhere"), good);
        // Clears whatever the case planted, so the next case starts from an empty name.
        kdtest::run_program({"rm", "-rf", folder / name, folder / "sub", c.path});
    }

    if (!kdtest::is_root()) GTEST_SKIP() << "needs root to plant a file of another user";
    kdtest::write_file(folder / name, good);
    // Only root can give a file to another uid; 4242 is simply a uid other than the test's own.
    ASSERT_EQ(::chown((folder / name).c_str(), 4242, 4242), 0);
    command_request receiver;
    receiver.parse({u"kdura", u"-tfn", corvo::to_wide_default(folder / name)});
    EXPECT_TRUE(receiver.payload().data.empty());
    EXPECT_EQ(kdtest::read_file(folder / name), good) << "another user's file is left alone";
}

TEST(PayloadFile, ADamagedOneIsReportedAndDeleted) {
    payload_folder folder;
    const std::string name = "tfn_c9298960.kdura";
    const std::string path = folder / name;
    const std::vector<wstring> args{u"kdura", u"-tfn", corvo::to_wide_default(path)};
    struct row {
        std::string what;
        std::vector<std::uint8_t> bytes;
        bool throws;
        wstring data;
    };
    auto truncated = payload_bytes(units(600));
    truncated.resize(truncated.size() - 3);
    // The two throwing rows declare more bytes than the limit, or more than the file holds; the
    // cut-short file declares 1200 bytes but carries 1197. The other damaged forms give empty data
    // without an error. In every row the file is deleted afterwards, so a damaged list cannot be
    // read again.
    const std::vector<row> rows = {
        {"over the cap", payload_bytes(units(10), kdura::payload_byte_limit + 2), true, {}},
        {"cut short", truncated, true, {}},
        {"odd byte count", payload_bytes(u"ab", 3), false, {}},
        {"too short for a count", {1, 0}, false, {}},
        {"empty list", payload_bytes({}), false, {}},
        {"at the cap", payload_bytes(wstring(kdura::payload_byte_limit / 2, u'a')), false,
         wstring(kdura::payload_byte_limit / 2, u'a')},
    };
    for (const auto& r : rows) {
        kdtest::write_file(path, r.bytes);
        // A default receiver accepts this ".kdura" file, as the "at the cap" row shows by
        // returning its data.
        command_request receiver;
        if (r.throws) {
            EXPECT_THROW(receiver.parse(args), std::length_error) << r.what;
        } else {
            EXPECT_NO_THROW(receiver.parse(args)) << r.what;
            EXPECT_EQ(receiver.payload().data, r.data) << r.what;
        }
        EXPECT_FALSE(kdtest::exists_nofollow(path)) << r.what << ": left behind";
    }
}

TEST(PayloadFile, ASenderNeverReplacesAFileThatIsThere) {
    payload_folder folder;
    command_request sender;
    // The planted file takes the very name the next build would try first.
    const std::string planted = next_payload_name(sender, ".tmp");
    kdtest::write_text(folder / planted, "another selection, not read yet");
    bool ok = false;
    const auto list = sender.build_argument_list(1, {units(700)}, ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(n(list.back()), folder / planted);
    EXPECT_EQ(kdtest::read_text(folder / planted), "another selection, not read yet");

    // A link at the next name is neither followed nor replaced.
    const std::string link = next_payload_name(sender, ".tmp");
    kdtest::write_text(folder.outside() / "target", "keep");
    // The link goes out of the folder, so following it would overwrite "target".
    ASSERT_EQ(::symlink((folder.outside() / "target").c_str(), (folder / link).c_str()), 0);
    const auto list2 = sender.build_argument_list(1, {units(700)}, ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(n(list2.back()), folder / link);
    EXPECT_EQ(kdtest::read_text(folder.outside() / "target"), "keep");

    // With every one of the hundred names taken, nothing is written and nothing may start.
    for (const auto& name : payload_names(".tmp"))
        if (!kdtest::exists_nofollow(folder / name)) kdtest::write_text(folder / name, "taken");
    // Pointing the executable folder outside lets launch reach the point of starting, so an empty
    // starter.calls shows the refusal came earlier.
    kdtest_sysint::recording_starter starter;
    sender.set_exe_folder(corvo::to_wide_default(folder.outside().path()));
    EXPECT_TRUE(sender.build_argument_list(1, {units(700)}, ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(sender.launch(u"kdura", 1, false, {units(700)}));
    EXPECT_TRUE(starter.calls.empty());
}

// Files that no receiver read would in the end take every name: this user's
// files of the payload form older than a day go before a new one is made.
TEST(PayloadFile, LeftoversOlderThanADayAreRemovedBeforeANewOne) {
    payload_folder folder;
    // A fixed time on a manual clock makes "older than a day" exact against the mtimes that age
    // sets.
    const std::uint64_t now_ms = 1'800'000'000'000ull;
    corvo::manual_clock clock(now_ms);
    corvo::scoped_clock installed(clock);
    auto age = [&](const std::string& name, std::int64_t seconds) {
        // Only the modification time is set; UTIME_OMIT leaves the access time alone, and
        // AT_SYMLINK_NOFOLLOW would stamp a link itself.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(now_ms / 1000 - seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    // Every name of both extensions taken, left two days ago.
    for (const auto& extension : {".tmp", ".kdura"})
        for (const auto& name : payload_names(extension)) {
            kdtest::write_text(folder / name, "left behind");
            age(name, 2 * 24 * 3600);
        }
    // Kept: a file of the payload form not a day old, others' names, a link.
    const std::string young = "tfn_0000beef.tmp";
    kdtest::write_text(folder / young, "still to be read");
    age(young, 23 * 3600);
    kdtest::write_text(folder / "tfn_old.tmp", "not the payload form");
    age("tfn_old.tmp", 3 * 24 * 3600);
    kdtest::write_text(folder / "notes.txt", "other");
    age("notes.txt", 3 * 24 * 3600);
    kdtest::write_text(folder.outside() / "target", "keep");
    ASSERT_EQ(::symlink((folder.outside() / "target").c_str(), (folder / "tfn_0000cafe.tmp").c_str()), 0);
    // Only root can chown; otherwise the other-user case is left out of the expected list.
    std::string other_user;  // another user's file, when this test may make one
    if (::geteuid() == 0) {
        other_user = "tfn_0000f00d.tmp";
        kdtest::write_text(folder / other_user, "another user's");
        ASSERT_EQ(::chown((folder / other_user).c_str(), 65534, 65534), 0);
        age(other_user, 3 * 24 * 3600);
    }

    command_request sender;
    bool ok = false;
    const auto list = sender.build_argument_list(1, {units(700)}, ok);
    ASSERT_TRUE(ok);
    // The two hundred aged names are gone and the kept files remain. The only new entry is the
    // file just written, which shows that a freed name was found.
    std::vector<std::string> expected{young, "tfn_0000cafe.tmp", "tfn_old.tmp", n(corvo::file_name_w(list.back()))};
    if (!other_user.empty()) expected.push_back(other_user);
    std::sort(expected.begin(), expected.end());
    auto left = payload_files(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(kdtest::exists_nofollow(folder / "notes.txt"));
    EXPECT_EQ(kdtest::read_text(folder.outside() / "target"), "keep");
}

TEST(PayloadFile, AListTooLargeForAReceiverIsNotSent) {
    payload_folder folder;
    kdtest_sysint::recording_starter starter;
    command_request sender;
    sender.set_exe_folder(corvo::to_wide_default(folder.outside().path()));
    bool ok = true;
    // limit/2 + 1 units is limit + 2 bytes, just over the cap. ok starts true so the test proves
    // the build sets it to false.
    EXPECT_TRUE(sender.build_argument_list(1, {units(kdura::payload_byte_limit / 2 + 1)}, ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(sender.launch(u"kdura", 1, false, {units(kdura::payload_byte_limit / 2 + 1)}));
    EXPECT_TRUE(starter.calls.empty());
    EXPECT_TRUE(payload_files(folder).empty());
    // The static writer refuses the same oversized data before any file appears.
    EXPECT_FALSE(command_request::write_payload_file(corvo::to_wide_default(folder / "tfn_db710640.tmp"),
                                                     units(kdura::payload_byte_limit / 2 + 1)));
}

TEST(PayloadFile, AFileThatCannotBeWrittenMeansNoLaunch) {
    std::string why;
    if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
    payload_folder folder;
    // A full disk: the runtime folder is a tmpfs too small for the list.
    ASSERT_TRUE(kdtest::mount_tmpfs(folder.path(), 64 * 1024, why)) << why;
    ::chmod(folder.path().c_str(), 0700);
    kdtest_sysint::recording_starter starter;
    command_request sender;
    sender.set_exe_folder(corvo::to_wide_default(folder.outside().path()));
    const request_payload big{units(200 * 1024)};
    EXPECT_FALSE(sender.launch(u"kdura", 1, false, big));
    EXPECT_TRUE(starter.calls.empty());
    // A write that fails part way leaves no partial file behind.
    EXPECT_TRUE(payload_files(folder).empty()) << "a part of a list is never left to be read";
    // A list that fits still goes.
    EXPECT_TRUE(sender.launch(u"kdura", 1, false, {units(600)}));
    EXPECT_EQ(starter.calls.size(), 1u);
    ::umount2(folder.path().c_str(), MNT_DETACH);
}

TEST(PayloadFile, NamesFollowTheCounter) {
    payload_folder folder;
    // The extension is given to the constructor here, rather than through set_extension.
    command_request request(u".kdura");
    const auto names = payload_names(".kdura");
    const std::string first = next_payload_name(request, ".kdura");
    const auto at = std::find(names.begin(), names.end(), first) - names.begin();
    // 150 calls pass the end of the hundred names, so the counter must wrap back to names[0].
    for (int i = 0; i < 150; ++i) {
        const wstring path = request.temp_file_name();
        EXPECT_EQ(n(path), folder / names[static_cast<std::size_t>((at + i) % 100)]);
    }
    EXPECT_EQ(names[0], "tfn_db710640.kdura");
    EXPECT_EQ(names[1], "tfn_c9298960.kdura");
    EXPECT_EQ(names[99], "tfn_edb88320.kdura");
}

}  // namespace
