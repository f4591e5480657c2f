// The About window: its size by resolution, its templates, its texts and its link.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "about_window.h"
#include "url_recorder.h"
#include "web_pages.h"
#include "window_test_support.h"

namespace kdura {
namespace {

// The text of the child label with that object name; the tests expect that label to exist.
QString label_text(QWidget& w, const char* name) {
    return w.findChild<QLabel*>(QString::fromLatin1(name))->text();
}
// The text of the dialog's Ok button, found in the button box named "button_box".
QString ok_text(QWidget& w) {
    return w.findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok)->text();
}

TEST(AboutWindow, IsSizedByTheLogicalResolutionAndCannotBeResized) {
    const struct {
        int dpi;
        QSize size;
    } cases[] = {{96, {325, 350}}, {120, {365, 393}}, {144, {406, 437}}, {192, {487, 525}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(AboutWindow::size_for_dpi(c.dpi), c.size);
        AboutWindow window(nullptr, c.dpi);
        window.show();
        EXPECT_EQ(window.size(), c.size);
        EXPECT_EQ(window.minimumSize(), c.size);
        EXPECT_EQ(window.maximumSize(), c.size);
    }
}

TEST(AboutBase, EveryPlaceholderHasATagInItsTemplate) {
    const struct {
        int index;
        const char* tag;
        const char* label;  // the template that holds it
    } cases[] = {
        {0, "$(PRODUCT_NAME)", "upper_lab"},  {1, "$(PRODUCT_TEXT1)", "upper_lab"},
        {2, "$(PRODUCT_TEXT2)", "lower_lab"}, {3, "$(COPYRIGHT_STATEMENT)", "lower_lab"},
        {4, "$(NOTICE_TITLE)", "lower_lab"},  {5, "$(NOTICE_TEXT)", "lower_lab"},
        {6, "$(LINK_LABEL)", "lower_lab"},    {7, "$(LINK_NAME)", "lower_lab"},
        {8, "$(LINK_URL)", "lower_lab"},      {9, "$(FOOTER)", "lower_lab"},
    };
    // Placeholder indexes run from 0 to 9; -1 and 10 lie outside and give an empty tag.
    EXPECT_TRUE(AboutBase::placeholder(-1).isEmpty());
    EXPECT_TRUE(AboutBase::placeholder(10).isEmpty());
    AboutBase about;
    for (const auto& c : cases) about.set_text(c.index, QStringLiteral("value%1;").arg(c.index));
    // The labels are checked only after show; the retranslation test shows that the texts reach
    // the labels when the window is shown.
    about.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(AboutBase::placeholder(c.index), QString::fromLatin1(c.tag));
        EXPECT_TRUE(label_text(about, c.label).contains(QStringLiteral("value%1;").arg(c.index)));
    }
    // Hidden so that the next show fills the labels again, this time with the empty values.
    about.hide();

    // No value: no raw tag is ever shown, and nothing stands in its place.
    for (const auto& c : cases) about.set_text(c.index, QString());
    about.show();
    for (const char* label : {"upper_lab", "lower_lab"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(label_text(about, label).contains(QStringLiteral("$(")));
        EXPECT_FALSE(label_text(about, label).contains(QStringLiteral("value")));
    }
}

TEST(AboutBase, ValuesAreTextAndATagInAValueIsReplacedWhenItComesLater) {
    AboutBase about;
    // The value holds markup and two tags. The markup is escaped, so it appears as text. $(FOOTER)
    // (index 9) is replaced by "foot" because it is filled after index 1. $(PRODUCT_NAME) (index
    // 0) stays as written because it is filled before index 1.
    about.set_text(1, QStringLiteral("<b>1 & 2</b> $(FOOTER) $(PRODUCT_NAME)"));
    about.set_text(0, QStringLiteral("Name"));
    about.set_text(9, QStringLiteral("foot"));
    about.show();
    const QString upper = label_text(about, "upper_lab");
    EXPECT_TRUE(upper.contains(QStringLiteral("&lt;b&gt;1 &amp; 2&lt;/b&gt; foot $(PRODUCT_NAME)")))
        << upper.toStdString();
}

TEST(AboutBase, AnotherTitleColourRecoloursOnlyTheName) {
    AboutBase about;
    about.set_title_colour(QColor(0x12, 0x34, 0xAB));
    about.show();
    // The colour appears in lowercase hex as #1234ab. The default #d64203 is gone from the upper
    // label, while the lower label keeps #0000ff.
    EXPECT_TRUE(label_text(about, "upper_lab").contains(QStringLiteral("#1234ab")));
    EXPECT_FALSE(label_text(about, "upper_lab").contains(QStringLiteral("#d64203")));
    EXPECT_TRUE(label_text(about, "lower_lab").contains(QStringLiteral("#0000ff")));
}

TEST(AboutWindow, NamesTheProductItsVersionTheMakerAndTheSite) {
    AboutWindow window(nullptr, 96);
    window.show();
    const QString upper = label_text(window, "upper_lab");
    const QString lower = label_text(window, "lower_lab");
    EXPECT_TRUE(upper.contains(QStringLiteral("Klendura")));
    // The version line is the translated leader with "1.5.0" put into its tag.
    EXPECT_TRUE(upper.contains(to_qstring(kdura::tr_tag(text_keys::ABOUT_VERSION_LEADER, u"1.5.0"))));
    EXPECT_TRUE(lower.contains(QStringLiteral("Morrowfen")));
    EXPECT_TRUE(lower.contains(QStringLiteral("href=\"https://")));
    // The footer is compared in escaped form because the label holds HTML.
    EXPECT_TRUE(lower.contains(to_qstring(kdura::tr(text_keys::ABOUT_FOOTER)).toHtmlEscaped()));
    EXPECT_FALSE(upper.contains(QStringLiteral("$(")));
    EXPECT_FALSE(lower.contains(QStringLiteral("$(")));
    EXPECT_EQ(window.windowTitle(), to_qstring(kdura::tr(text_keys::ABOUT_WIN_TITLE)));
    EXPECT_EQ(ok_text(window), to_qstring(kdura::tr(text_keys::MISC_CLOSE_TEXT)));
}

TEST(AboutWindow, RetranslatedWhileOpenItsLabelsFollowAtTheNextShow) {
    kdapptest::saved_main_settings settings;
    AboutWindow window(nullptr, 96);
    window.show();
    const QString english_footer = to_qstring(kdura::tr(text_keys::ABOUT_FOOTER)).toHtmlEscaped();
    select_language(u"fr");
    // retranslate changes the title and the button at once. The labels keep the English footer
    // until the window is hidden and shown again.
    window.retranslate();
    const QString french_footer = to_qstring(kdura::tr(text_keys::ABOUT_FOOTER)).toHtmlEscaped();
    EXPECT_EQ(window.windowTitle(), to_qstring(kdura::tr(text_keys::ABOUT_WIN_TITLE)));
    EXPECT_EQ(ok_text(window), to_qstring(kdura::tr(text_keys::MISC_CLOSE_TEXT)));
    EXPECT_TRUE(label_text(window, "lower_lab").contains(english_footer));
    window.hide();
    window.show();
    EXPECT_TRUE(label_text(window, "lower_lab").contains(french_footer));
    // English is set back for the tests that follow; the checks above use EXPECT, so this line is
    // always reached.
    select_language(u"en");
}

TEST(AboutWindow, EscapeAndTheButtonCloseIt) {
    AboutWindow window(nullptr, 96);
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    // Escape rejects the dialog, while the Ok button accepts it; the same window is shown again
    // for the second way.
    EXPECT_EQ(window.result(), QDialog::Rejected);
    window.show();
    QTest::mouseClick(window.findChild<QDialogButtonBox*>(QStringLiteral("button_box"))->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

// The site's link opens through the page opener, as Help does: a site that
// did not open is told in a box with its address, in the language shown.
class AboutWindowLink : public kdapptest::each_language {};

TEST_P(AboutWindowLink, OpensTheSiteAndASiteThatDidNotOpenIsToldWithItsAddress) {
    AboutWindow window(nullptr, 96);
    window.show();
    auto* link = window.findChild<QLabel*>(QStringLiteral("lower_lab"));
    ASSERT_NE(link, nullptr);
    // Qt's own opener could not tell whether the page opened.
    EXPECT_FALSE(link->openExternalLinks());
    const QString site = web_site();
    ASSERT_TRUE(label_text(window, "lower_lab").contains(QStringLiteral("href=\"%1\"").arg(site)));
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "not opened");
        // The recorders are made anew on each pass, so each outcome starts with nothing recorded.
        kdapptest::recording_prompts prompts;
        kdapptest::url_recorder urls;
        urls.pages_open = opens;
        // Emitting linkActivated stands for the user clicking the link.
        emit link->linkActivated(site);
        ASSERT_EQ(urls.opened.size(), 1u);
        EXPECT_EQ(urls.opened[0], QUrl(site));
        if (opens) {
            // Pending events are run so that a box that wrongly came due would be recorded before
            // the check that none was shown.
            QCoreApplication::processEvents();
            EXPECT_TRUE(prompts.shown.empty());
            continue;
        }
        // The warning may come after the emit returns, so the test waits up to 2000 ms.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.shown.empty(); }, 2000)) << "nothing was told";
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(prompts.shown[0].title, to_qstring(kdura::tr(text_keys::ABOUT_WEBSITE_CAP)));
        EXPECT_EQ(prompts.shown[0].text,
                  to_qstring(kdura::tr_tag(text_keys::WEBSITE_NO_BROWSER_MSG, to_wstring(site))));
        // The address ends the text, on a line of its own after a newline.
        EXPECT_TRUE(prompts.shown[0].text.endsWith(QLatin1Char('\n') + site));
        EXPECT_TRUE(window.isVisible());
    }
}

// One instance runs per language from kdapptest::languages(), each named by language_name.
INSTANTIATE_TEST_SUITE_P(Languages, AboutWindowLink, kdapptest::languages(), kdapptest::language_name);

}  // namespace
}  // namespace kdura
