#include "web_pages.h"

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>

#include "prompts.h"
#include "wiper_seams.h"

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

void open_help_page(QWidget* parent) {
    const QUrl page = help_page_url();
    if (current_wiper_seams().open_url(page)) return;
    const QString address = page.toString();
    prompts().warning(parent, to_qstring(kdura::tr(text_keys::MAIN_MENU_ONLINE_HELP)),
                      to_qstring(kdura::tr_tag(text_keys::HELP_NO_BROWSER_MSG, to_wstring(address))));
}

}  // namespace kdura
