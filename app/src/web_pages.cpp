#include "web_pages.h"

#include <deque>
#include <set>
#include <utility>

#include <QPointer>
#include <QWidget>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>

#include "page_opener.h"
#include "prompts.h"

#ifndef KD_WEB_SITE
#error "KD_WEB_SITE names the product's web site"
#endif

namespace kdura {

namespace {

constexpr char site[] = KD_WEB_SITE;
static_assert(sizeof(site) > 9 && site[0] == 'h' && site[1] == 't' && site[2] == 't' && site[3] == 'p' &&
                  site[4] == 's' && site[5] == ':' && site[6] == '/' && site[7] == '/',
              "the web site is reached over https");

}  // namespace

QString web_site() {
    return QString::fromLatin1(site);
}

QString web_site_name() {
    return QUrl(web_site()).host();
}

QUrl help_page_url() {
    return QUrl(web_site() + QStringLiteral("/user_guide.html"));
}

QUrl update_page_url() {
    QString page = web_site() + QStringLiteral("/updates/kdura_%(VID).html");
    page.replace(QStringLiteral("%(VID)"), QString::fromStdString(app_version_id_text()));
    return QUrl(page);
}

namespace {

// A box that tells a page did not open, waiting for its turn.
struct page_box {
    QPointer<QWidget> parent;
    QString title;
    QString text;
};

// The pages being opened, by address, and the boxes that say one did not
// open. A page asked for again while its opener still works (F1 pressed
// twice) is not opened twice: the one answer serves both. The boxes come
// one at a time: one that is due while another is up follows it.
struct page_state {
    std::set<QString> opening;
    std::deque<page_box> due;
    bool box_up = false;
};

page_state& pages() {
    static page_state state;
    return state;
}

void show_due_boxes() {
    page_state& state = pages();
    // The box that is up shows the next one when it closes.
    if (state.box_up) return;
    while (!state.due.empty()) {
        page_box box = std::move(state.due.front());
        state.due.pop_front();
        if (!box.parent) continue;
        state.box_up = true;
        prompts().warning(box.parent, box.title, box.text);
        state.box_up = false;
    }
}

// title and text: keys of the box that tells the page was not opened.
void open_page(QWidget* parent, const QUrl& page, const char16_t* title, const char16_t* text) {
    const QString address = page.toString();
    if (!pages().opening.insert(address).second) return;
    page_opener_in_use().open(page, [parent = QPointer<QWidget>(parent), address, title, text](bool opened) {
        pages().opening.erase(address);
        if (opened || !parent) return;
        pages().due.push_back(
            {parent, to_qstring(kdura::tr(title)), to_qstring(kdura::tr_tag(text, to_wstring(address)))});
        show_due_boxes();
    });
}

}  // namespace

void open_help_page(QWidget* parent) {
    open_page(parent, help_page_url(), text_keys::MAIN_MENU_ONLINE_HELP, text_keys::HELP_NO_BROWSER_MSG);
}

void open_update_page(QWidget* parent) {
    open_page(parent, update_page_url(), text_keys::MAIN_MENU_LATEST_VERSION, text_keys::UPDATE_NO_BROWSER_MSG);
}

void open_web_site_page(QWidget* parent, const QUrl& page) {
    open_page(parent, page, text_keys::ABOUT_WEBSITE_CAP, text_keys::WEBSITE_NO_BROWSER_MSG);
}

}  // namespace kdura
