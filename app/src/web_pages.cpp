#include "web_pages.h"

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

// title and text: keys of the box that tells the page was not opened.
void open_page(QWidget* parent, const QUrl& page, const char16_t* title, const char16_t* text) {
    page_opener_in_use().open(page, [parent = QPointer<QWidget>(parent), page, title, text](bool opened) {
        if (opened || !parent) return;
        prompts().warning(parent, to_qstring(kdura::tr(title)),
                          to_qstring(kdura::tr_tag(text, to_wstring(page.toString()))));
    });
}

}  // namespace

void open_help_page(QWidget* parent) {
    open_page(parent, help_page_url(), text_keys::MAIN_MENU_ONLINE_HELP, text_keys::HELP_NO_BROWSER_MSG);
}

void open_update_page(QWidget* parent) {
    open_page(parent, update_page_url(), text_keys::MAIN_MENU_LATEST_VERSION, text_keys::UPDATE_NO_BROWSER_MSG);
}

}  // namespace kdura
