/*
 * Builds the product's About dialog on AboutBase. It sizes the dialog from the screen's logical
 * DPI, sets an unscaled right-top background and sends link clicks to open_web_site_page.
 * retranslate then fills the translated texts, and they are applied at show.
 */
#include "about_window.h"

#include <exception>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QUrl>

#include <kdura/images.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>

#include "prompts.h"
#include "ui_about_base.h"
#include "web_pages.h"

namespace kdura {

namespace {

int screen_dpi(QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // With no screen, 96 DPI is assumed, which gives the base 325 by 350.
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

// "1.5.0" from the packed version number.
QString version_text() {
    const auto v = static_cast<unsigned>(app_version());
    // Major is the bits from 22 up; minor and patch are 11 bits each. (1 << 22) | (5 << 11) is
    // 4204544, which reads as 1.5.0.
    return QStringLiteral("%1.%2.%3").arg(v >> 22).arg((v >> 11) & 0x7FF).arg(v & 0x7FF);
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : AboutWindow(parent, screen_dpi(parent)) {}

AboutWindow::AboutWindow(QWidget* parent, int logical_dpi) : AboutBase(parent) {
    // The site's link opens as Help does, so that a page that did not open
    // is told with its address.
    ui_->lower_lab->setOpenExternalLinks(false);
    connect(ui_->lower_lab, &QLabel::linkActivated, this,
            [this](const QString& link) { open_web_site_page(this, QUrl(link)); });
    setFixedSize(size_for_dpi(logical_dpi));
    set_text_alignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_title_colour(QColor(QString::fromLatin1(default_title_colour)));
    set_background(QPixmap(QString::fromLatin1(images::about_background)));
    set_scale_mode(scale_mode::none);
    set_pixmap_alignment(Qt::AlignRight | Qt::AlignTop);
    retranslate();
}

AboutWindow::~AboutWindow() = default;

QSize AboutWindow::size_for_dpi(int logical_dpi) {
    // s lies halfway between 96 and the DPI. At 192, s is 144 and the size is 487 by 525, since
    // integer division drops 487.5 to 487.
    const int s = (logical_dpi + 96) / 2;
    return {s * 325 / 96, s * 350 / 96};
}

void AboutWindow::retranslate() {
    try {
        setWindowTitle(to_qstring(kdura::tr(text_keys::ABOUT_WIN_TITLE)));
        set_text(ok_button, to_qstring(kdura::tr(text_keys::MISC_CLOSE_TEXT)));
        set_text(product_name, QStringLiteral("Klendura"));
        set_text(product_text1, to_qstring(kdura::tr_tag(text_keys::ABOUT_VERSION_LEADER, to_wstring(version_text()))));
        set_text(copyright_statement, QStringLiteral("Copyright \u00a9 Morrowfen. All rights reserved."));
        set_text(link_label, to_qstring(kdura::tr(text_keys::ABOUT_WEBSITE_LEADER)));
        set_text(link_name, web_site_name());
        set_text(link_url, web_site());
        set_text(footer, to_qstring(kdura::tr(text_keys::ABOUT_FOOTER)));
    } catch (const std::exception& e) {
        // Values set before the throw stay in place; the error is shown to the user.
        show_exception(this, e.what());
    }
}

}  // namespace kdura
