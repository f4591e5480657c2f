// The log window: the saved log across runs of the program, byte for byte,
// and Save As.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include <corvo/path.h>
#include <kdtest/files.h>
#include <platform/fs_syscalls.h>
#include <kdtest/temp_dir.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>

#include "log_window.h"
#include "window_test_support.h"

namespace kdura {
namespace {

using bytes = std::vector<std::uint8_t>;

// Gives the saved log's path as a narrow string, the form the kdtest file helpers take.
std::string log_path() {
    return corvo::to_narrow_default(log_file_path(true));
}

// "log.dat" holding text: its byte count, then UTF-16LE.
bytes saved(const std::u16string& text) {
    // Builds the exact bytes the log window is expected to keep. For example, saved(u"ab") is 04
    // 00 00 00 61 00 62 00.
    bytes out;
    // The count is in bytes, two per UTF-16 unit, so u"old" gives 6.
    const std::uint32_t n = static_cast<std::uint32_t>(text.size() * 2);
    // The count's lowest byte goes first: n = 6 gives 06 00 00 00. Each shift of 0, 8, 16 or 24 is
    // cut down to its low byte.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    // Each unit goes in low byte first, so u'o' (0x6F) becomes 6F 00.
    for (char16_t u : text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// nullopt means no file at all, while bytes{} means an empty file. The cases below expect each of
// the two at different points.
std::optional<bytes> log_file() {
    if (!kdtest::exists_nofollow(log_path())) return std::nullopt;
    return kdtest::read_file(log_path());
}

// Removes whatever is at the path first, so a nullopt leaves no file and a value takes the place
// of the old file outright.
void put_log_file(const std::optional<bytes>& content) {
    corvo::remove_path(log_file_path(true));
    if (content) kdtest::write_file(log_path(), *content);
}

// Looks the view up by its object name, so a rename in the window turns this into a null.
QPlainTextEdit* view(LogWindow& w) {
    return w.findChild<QPlainTextEdit*>(QStringLiteral("text_edit"));
}
QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QString::fromLatin1(name));
}

// prompts_ collects what the window would tell the user (shown) and gives the answers to the save
// dialog (save_answer, save_folders). The tests both read and set it.
class LogWindowTest : public testing::Test {
protected:
    // Removes the log after each test, so no test starts with a file another one left.
    void TearDown() override { put_log_file(std::nullopt); }
    kdapptest::saved_main_settings settings_;
    kdapptest::recording_prompts prompts_;
};

// What happens to the window in one run of the program.
enum class op { show, escape, job, clear, replace_file };
struct action {
    op what;
    std::u16string text = {};  // the job's lines, or the file's new text
};
// One run: a window made, used and destroyed, as from start to end of kdura.
struct run {
    std::vector<action> actions;
    std::u16string shown;             // the view's text before the window goes
    std::optional<bytes> file_after;  // "log.dat" after the window went
};

// Each case sets both settings and the starting file. It then runs the program one or more times,
// each run with a fresh window, and after each run it checks the view's text and the file that is
// left.
TEST_F(LogWindowTest, KeepsTheLogBetweenRunsAsTheSettingsSay) {
    const std::u16string big(60000, u'x');  // 120004 bytes: above the display limit
    // Starts from a valid file holding 6 text bytes and then overwrites only its count.
    bytes over_long = saved(u"abc");
    // Read little-endian, these four bytes give a count far beyond the 6 bytes that follow it.
    over_long[0] = 0x01, over_long[1] = 0x00, over_long[2] = 0xA0, over_long[3] = 0x00;  // 0xA00001 bytes
    // In the limit cases, 49998 units make a file of 100000 bytes (99996 text bytes plus 4), which
    // is not shown; 49997 units make 99998 bytes, which are shown. bytes{} as file_after means the
    // window left an empty file behind, and nullopt means it removed the file.
    const struct {
        const char* name;
        bool save_log;
        bool run_log;
        std::optional<bytes> before;
        std::vector<run> runs;
    } cases[] = {
        {"without SAVE_LOG the file goes, whatever the view holds",
         false,
         true,
         saved(u"old"),
         {{{{op::job, u"a"}, {op::show}}, u"a", std::nullopt}}},
        {"a job is kept, shown in the next run, then nothing is left",
         true,
         true,
         std::nullopt,
         {{{{op::job, u"line 1\nline 2"}}, u"line 1\nline 2", saved(u"line 1\nline 2")},
          {{{op::show}}, u"line 1\nline 2", bytes{}},
          {{{op::show}}, u"", std::nullopt}}},
        {"no job and never shown: the file goes", true, true, saved(u"old"), {{{}, u"", std::nullopt}}},
        {"a job after the saved log follows it",
         true,
         true,
         saved(u"old"),
         {{{{op::show}, {op::job, u"new 1\nnew 2"}}, u"old\nnew 1\nnew 2", saved(u"new 1\nnew 2")}}},
        {"a job begun before the first show comes after the saved log and is kept",
         true,
         true,
         saved(u"old"),
         {{{{op::job, u"new"}, {op::show}}, u"old\nnew", saved(u"new")}}},
        {"with RUN_LOG two jobs are shown and the last is kept",
         true,
         true,
         std::nullopt,
         {{{{op::job, u"a"}, {op::job, u"b"}}, u"a\nb", saved(u"b")}}},
        {"without RUN_LOG a job replaces the view and is kept alone",
         true,
         false,
         saved(u"old"),
         {{{{op::show}, {op::job, u"a"}, {op::job, u"b"}}, u"b", saved(u"b")}}},
        {"clear after a job: the file goes",
         true,
         true,
         saved(u"old"),
         {{{{op::show}, {op::job, u"a"}, {op::clear}}, u"", std::nullopt}}},
        {"a job after clear is kept",
         true,
         true,
         std::nullopt,
         {{{{op::job, u"a"}, {op::clear}, {op::job, u"b"}}, u"b", saved(u"b")}}},
        {"only blanks after the mark: an empty string",
         true,
         true,
         std::nullopt,
         {{{{op::job, u"  \n\t "}}, u"  \n\t ", saved(u"")}}},
        {"an empty file shows nothing and goes", true, true, bytes{}, {{{{op::show}}, u"", std::nullopt}}},
        {"a file above the display limit is not shown, and is replaced",
         true,
         true,
         saved(big),
         {{{{op::show}}, u"", std::nullopt}, {{{op::job, u"a"}}, u"a", saved(u"a")}}},
        {"a file at the display limit is not shown",
         true,
         true,
         saved(std::u16string(49998, u'y')),
         {{{{op::show}}, u"", std::nullopt}}},
        {"a file just below it is",
         true,
         true,
         saved(std::u16string(49997, u'y')),
         {{{{op::show}}, std::u16string(49997, u'y'), bytes{}}}},
        {"an over-long byte count shows nothing", true, true, over_long, {{{{op::show}}, u"", std::nullopt}}},
        {"a count beyond the file's end shows nothing",
         true,
         true,
         bytes{20, 0, 0, 0, 'a', 0},
         {{{{op::show}}, u"", std::nullopt}}},
        {"Escape hides; showing again reads nothing more",
         true,
         true,
         saved(u"old"),
         {{{{op::show}, {op::escape}, {op::replace_file, u"other"}, {op::show}}, u"old", bytes{}}}},
    };
    // The settings persist across runs within a case. Only the window is made anew for each run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without save_log expect the file to be removed even when the view holds text.
        main_settings().set_save_log(c.save_log);
        main_settings().set_running_log(c.run_log);
        // Puts the case's starting file in place once, before its first run, not before each run.
        put_log_file(c.before);
        int n = 0;
        for (const run& r : c.runs) {
            // Runs are numbered from 1 in the failure trace.
            SCOPED_TRACE(testing::Message() << "run " << ++n);
            {
                // Lives only in this block, so it is destroyed before log_file() reads the file.
                // The file is judged as the departing window leaves it.
                LogWindow window;
                for (const action& a : r.actions) {
                    switch (a.what) {
                        case op::show:
                            window.show();
                            break;
                        case op::escape:
                            // A key click on the window itself; the next line checks that Escape
                            // hides it instead of leaving it visible.
                            QTest::keyClick(&window, Qt::Key_Escape);
                            EXPECT_FALSE(window.isVisible());
                            break;
                        case op::job:
                            // A job is begin_job followed by all of its lines in one append, so a
                            // job's text with newlines arrives as a single string.
                            window.begin_job();
                            window.append_text(to_qstring(a.text));
                            break;
                        case op::clear:
                            QTest::mouseClick(button(window, "clear_btn"), Qt::LeftButton);
                            break;
                        case op::replace_file:
                            // Changes the file while the window lives. In the Escape case the
                            // second show still displays "old", which shows the file is read only
                            // once per window.
                            put_log_file(saved(a.text));
                            break;
                    }
                }
                // Checked inside the block, while the window still exists.
                EXPECT_EQ(to_wstring(view(window)->toPlainText()), r.shown);
            }
            const std::optional<bytes> after = log_file();
            // Presence is compared first, so an empty file and a missing one count as different
            // outcomes.
            EXPECT_EQ(after.has_value(), r.file_after.has_value());
            if (after && r.file_after) {
                EXPECT_EQ(*after, *r.file_after);
            }
        }
    }
    // Nothing on the way was worth a message.
    EXPECT_TRUE(prompts_.shown.empty());
}

// With running log off, the job's 120004-byte log replaces the saved one. Writing it must fail
// under the 64 KiB limit, be reported once the window is gone, and leave "old" untouched.
TEST_F(LogWindowTest, ALogThatCannotBeKeptIsToldWithTheFileAndTheReasonAndTheEarlierOneStays) {
    main_settings().set_save_log(true);
    main_settings().set_running_log(false);
    put_log_file(saved(u"old"));
    {
        // Under this limit, writes past 64 KiB fail while it is in scope. That covers the window's
        // destruction, which is where the test expects the save.
        kdapptest::file_size_limit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        LogWindow window;
        window.begin_job();
        window.append_text(QString(60000, QLatin1Char('z')));  // 120004 bytes in the file
        // Closing alone prompts nothing; the prompt is only expected after the block ends and the
        // window is destroyed.
        window.close();
        EXPECT_TRUE(prompts_.shown.empty()) << "nothing is told before the window goes";
    }
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts_.shown[0].title, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)));
    const QString& text = prompts_.shown[0].text;
    EXPECT_TRUE(text.startsWith(to_qstring(kdura::tr(text_keys::LOG_SAVE_FAILED_MSG)))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(log_path()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("too large"), Qt::CaseInsensitive)) << text.toStdString();
    // The failed write left the earlier file whole rather than cut short.
    EXPECT_EQ(log_file(), saved(u"old"));
}

TEST_F(LogWindowTest, ASavedLogThatCannotBeRemovedIsToldWithTheFileAndTheReason) {
    // Nothing to keep (the setting is off), but the earlier log cannot go.
    main_settings().set_save_log(false);
    // With save_log off, the window is expected to remove this file as it goes.
    put_log_file(saved(u"old"));
    platform::fs::recording_syscalls calls;
    // Makes the unlinkat of exactly this path fail with EIO. The message is then expected to carry
    // that error's text, "Input/output error".
    calls.fail_on(platform::fs::call::unlinkat, log_path(), EIO, 0, -1);
    {
        // The failing calls apply only inside this block, which covers the window's destruction.
        platform::fs::scoped_syscalls use(calls);
        LogWindow window;
        window.close();
    }
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts_.shown[0].title, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)));
    const QString& text = prompts_.shown[0].text;
    EXPECT_TRUE(text.startsWith(to_qstring(kdura::tr(text_keys::LOG_REMOVE_FAILED_MSG)))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(log_path()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Input/output error"))) << text.toStdString();
    // The removal failed, so the earlier log is still there byte for byte.
    EXPECT_EQ(log_file(), saved(u"old"));
}

TEST_F(LogWindowTest, ReadsLikeAFixedWidthLogAndCopiesWhatIsSelected) {
    LogWindow window;
    // The size a new log window takes before anyone moves or resizes it.
    EXPECT_EQ(window.size(), QSize(450, 450));
    EXPECT_EQ(window.windowTitle(), to_qstring(kdura::tr(text_keys::LOG_WIN_TITLE)));
    QPlainTextEdit* text = view(window);
    EXPECT_TRUE(text->isReadOnly());
    // Every printable character takes the same room, whatever fontconfig
    // says of the font.
    const QFontMetricsF metrics(text->font());
    // Compares every printable ASCII character, 0x20 through 0x7E, against 'M'. A proportional
    // fallback font would fail on narrow letters such as 'i'.
    for (char c = 0x20; c < 0x7F; ++c)
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(c)), metrics.horizontalAdvance(QLatin1Char('M')))
            << "'" << c << "' in " << QFontInfo(text->font()).family().toStdString();

    QPushButton* copy = button(window, "copy_btn");
    // Nothing is selected yet, so there is nothing to copy.
    EXPECT_FALSE(copy->isEnabled());
    window.begin_job();
    window.append_text(QStringLiteral("first line"));
    // An empty append adds no blank line; the text below holds only the two lines.
    window.append_text(QString());
    window.append_text(QStringLiteral("second line"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("first line\nsecond line"));
    window.show();
    // Select-all gives copy something to work on and enables it.
    QTest::mouseClick(button(window, "select_btn"), Qt::LeftButton);
    EXPECT_TRUE(copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
    QTest::mouseClick(button(window, "clear_btn"), Qt::LeftButton);
    // Clearing the text also removes the selection, which disables copy again.
    EXPECT_FALSE(copy->isEnabled());
}

TEST_F(LogWindowTest, ALongWarningLineIsShownWholeWithoutScrollingSideways) {
    LogWindow window;
    window.begin_job();
    // A single line of over 200 characters with no natural break in its long runs, longer than the
    // view's width.
    const QString line = QStringLiteral("Warning: cannot remove ") + QString(40, u'x') +
                         QStringLiteral("/a folder name that goes on and on/") + QString(120, u'y') +
                         QStringLiteral(".txt: the file is in use by another program.");
    window.append_text(line);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit* text = view(window);
    // Wrapped within the view: nothing lies beyond its right edge.
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
    // One block laid out on several lines is the wrap itself.
    EXPECT_GT(text->document()->firstBlock().layout()->lineCount(), 1);
    // Wrapping changes only the display; the text keeps no added line breaks.
    EXPECT_EQ(text->toPlainText(), line);
}

// SetUp appends text without begin_job and answers the save dialog with target_, so a click on
// save writes there at once.
class SaveAs : public LogWindowTest {
protected:
    void SetUp() override {
        window_.append_text(text_);
        prompts_.save_answer = QString::fromStdString(target_);
    }
    void save() { QTest::mouseClick(button(window_, "save_btn"), Qt::LeftButton); }

    kdtest::temp_dir folder_;
    // Initialised from folder_, so folder_ must stay declared above it.
    std::string target_ = folder_ / "saved log.txt";
    // Holds non-ASCII characters and a newline, so the check below is a real test of UTF-8.
    const QString text_ = QStringLiteral("Wiping \u00e9t\u00e9/\u65e5\u672c.txt\n\u2713 done");
    // Declared last, so the window is destroyed before the folder it may have written into.
    LogWindow window_;
};

TEST_F(SaveAs, WritesTheWholeTextAsUtf8) {
    save();
    EXPECT_TRUE(prompts_.shown.empty());
    // toStdString yields UTF-8, so this compares the file byte for byte with the expected
    // encoding.
    EXPECT_EQ(kdtest::read_text(target_), text_.toStdString());
    // The dialog starts in the user's home.
    ASSERT_EQ(prompts_.save_folders.size(), 1u);
    EXPECT_EQ(QDir(prompts_.save_folders[0]).absolutePath(), QDir::homePath());
}

TEST_F(SaveAs, CancelWritesNothing) {
    // An empty answer stands for a cancelled dialog.
    prompts_.save_answer.clear();
    save();
    EXPECT_TRUE(prompts_.shown.empty());
    // Not even an empty file was made.
    EXPECT_TRUE(kdtest::list_names(folder_.path()).empty());
}

TEST_F(SaveAs, AFileThatCannotBeMadeIsReported) {
    // The folder in this path does not exist, so the file cannot be opened.
    prompts_.save_answer = QString::fromStdString(folder_ / "missing/log.txt");
    save();
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts_.shown[0].title, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)));
    EXPECT_FALSE(prompts_.shown[0].text.isEmpty());
}

TEST_F(SaveAs, AWriteThatFailsAfterTheOpenIsReportedAndTheEarlierFileStays) {
    kdtest::write_text(target_, "the earlier file");
    // Adds 200000 characters, well past the 64 KiB limit set below, so the open succeeds but the
    // write fails.
    window_.append_text(QString(200000, QLatin1Char('z')));
    {
        kdapptest::file_size_limit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        save();
    }
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].title, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)));
    EXPECT_TRUE(prompts_.shown[0].text.contains(QStringLiteral("too large"), Qt::CaseInsensitive))
        << prompts_.shown[0].text.toStdString();
    // The old content survived the failed write.
    EXPECT_EQ(kdtest::read_text(target_), "the earlier file");
    // No extra file, such as a partly written one, is left in the folder.
    EXPECT_EQ(kdtest::list_names(folder_.path()), std::vector<std::string>{"saved log.txt"});
}

}  // namespace
}  // namespace kdura
