#pragma once
// The product's web site and the pages of it that kdura opens in the user's
// browser. The site is one https address, fixed when the program is built.
#include <QString>
#include <QUrl>

class QWidget;

namespace kdura {

// "https://" and the host, without a trailing "/".
QString web_site();
// The host alone, as the About window shows it.
QString web_site_name();
// The online user guide.
QUrl help_page_url();
// The update page of this version ("/updates/kdura_<version id>.html").
QUrl update_page_url();

// Open the user guide, the update page and a page of the web site (the
// About window's link) in the browser. When the page was not opened, a box
// over parent (while it is there) says so and gives the page's address, in
// the language in use; one box at a time. A page asked for again while its
// opener still works is not opened a second time.
void open_help_page(QWidget* parent);
void open_update_page(QWidget* parent);
void open_web_site_page(QWidget* parent, const QUrl& page);

}  // namespace kdura
