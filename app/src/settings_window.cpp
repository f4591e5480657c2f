#include "settings_window.h"

#include <exception>

#include <QKeySequence>

#include <corvo/interlang.h>
#include <engine/vocabulary.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/shellext_registration.h>

#include "prompts.h"
#include "settings_groups.h"
#include "ui_settings_window.h"
#include "web_pages.h"

namespace kdura {

namespace {

constexpr char16_t product[] = u"Klendura";

QString text(const char16_t* key) {
    return to_qstring(kdura::tr(key));
}
QString tagged(const char16_t* key) {
    return to_qstring(kdura::tr_tag(key, product));
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::settings_form>()) {
    ui_->setupUi(this);
    connect(ui_->help_btn, &QPushButton::clicked, this, &SettingsWindow::open_help);
    connect(ui_->ok_btn, &QPushButton::clicked, this, &SettingsWindow::store_and_close);
    connect(ui_->cancel_btn, &QPushButton::clicked, this, &SettingsWindow::discard_and_close);
    max_size_ = maximumSize();

    // Each language by its own name for itself; one without that name is not offered.
    corvo::interlang& table = corvo::interlang::instance();
    corvo::wstring_list codes;
    table.languages(codes);
    for (const corvo::wstring& code : codes) {
        corvo::wstring name;
        try {
            name = table.translate(text_keys::LANGUAGE, code);
        } catch (const std::exception&) {
            continue;
        }
        if (!name.empty()) ui_->lang_cmb->addItem(to_qstring(name), to_qstring(code));
    }
    // The entry's index is the scheme id.
    for (const wipe_scheme scheme : all_schemes) ui_->def_scheme_cmb->addItem(to_qstring(scheme_name(scheme)));

    retranslate();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::retranslate() {
    try {
        setWindowTitle(tagged(text_keys::SETTINGS_TITLE));
        ui_->interface_group->setTitle(text(text_keys::SETTINGS_INTERFACE_GROUP));
        ui_->lang_lab->setText(text(text_keys::SETTINGS_LANGUAGE_LAB));
        ui_->lang_lab->setWhatsThis(text(text_keys::SETTINGS_LANGUAGE_HINT));
        ui_->lang_cmb->setWhatsThis(text(text_keys::SETTINGS_LANGUAGE_HINT));
        ui_->warn_chk->setText(text(text_keys::SETTINGS_WARN_PROMPT_CHK));
        ui_->warn_chk->setWhatsThis(text(text_keys::SETTINGS_WARN_PROMPT_HINT));
        ui_->shell_group->setTitle(text(text_keys::SETTINGS_EXPLORER_GROUP));
        ui_->shell_enable_rad->setText(tagged(text_keys::SETTINGS_SHOW_CONTEXT_RAD));
        ui_->shell_enable_rad->setWhatsThis(text(text_keys::SETTINGS_SHOW_CONTEXT_HINT));
        ui_->shell_disable_rad->setText(text(text_keys::SETTINGS_NO_CONTEXT_RAD));
        ui_->shell_disable_rad->setWhatsThis(tagged(text_keys::SETTINGS_NO_CONTEXT_HINT));
        ui_->wipe_group->setTitle(text(text_keys::SETTINGS_WIPE_GROUP));
        ui_->throttle_lab->setText(text(text_keys::SETTINGS_THROTTLE_LAB));
        ui_->throttle_lab->setWhatsThis(text(text_keys::SETTINGS_THROTTLE_HINT));
        ui_->throttle_spin->setWhatsThis(text(text_keys::SETTINGS_THROTTLE_HINT));
        ui_->rename_lab->setText(text(text_keys::SETTINGS_RENAME_LAB));
        ui_->rename_lab->setWhatsThis(text(text_keys::SETTINGS_RENAME_HINT));
        ui_->rename_spin->setWhatsThis(text(text_keys::SETTINGS_RENAME_HINT));
        ui_->def_scheme_lab->setText(text(text_keys::SETTINGS_DEF_SCHEME_LAB));
        ui_->def_scheme_lab->setWhatsThis(text(text_keys::SETTINGS_DEF_SCHEME_HINT));
        ui_->def_scheme_cmb->setWhatsThis(text(text_keys::SETTINGS_DEF_SCHEME_HINT));
        ui_->abort_chk->setText(text(text_keys::SETTINGS_ABORT_CHK));
        ui_->abort_chk->setWhatsThis(text(text_keys::SETTINGS_ABORT_HINT));
        ui_->log_group->setTitle(text(text_keys::SETTINGS_LOG_GROUP));
        ui_->run_log_chk->setText(text(text_keys::SETTINGS_RUN_LOG_CHK));
        ui_->run_log_chk->setWhatsThis(text(text_keys::SETTINGS_RUN_LOG_HINT));
        ui_->save_log_chk->setText(text(text_keys::SETTINGS_SAVE_LOG_CHK));
        ui_->save_log_chk->setWhatsThis(text(text_keys::SETTINGS_SAVE_LOG_HINT));
        ui_->ok_btn->setText(text(text_keys::MISC_OK_TEXT));
        ui_->cancel_btn->setText(text(text_keys::MISC_CANCEL_TEXT));
        ui_->help_btn->setText(text(text_keys::MISC_HELP_TEXT));
        // A new text replaces a button's shortcut with its mnemonic: the keys stay in every language.
        ui_->help_btn->setShortcut(QKeySequence(Qt::Key_F1));
        ui_->cancel_btn->setShortcut(QKeySequence(Qt::Key_Escape));
    } catch (const std::exception& e) {
        show_exception(this, e.what());
    }
    fit_to_contents();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    load_controls();
    QDialog::showEvent(event);
}

void SettingsWindow::open_help() {
    open_help_page(this);
}

void SettingsWindow::store_and_close() {
    store_controls();
    accept();
}

void SettingsWindow::discard_and_close() {
    reject();
}

void SettingsWindow::load_controls() {
    MainSettings& settings = main_settings();
    // The stored language; without one (the interface follows the locale) or
    // with one the table lacks, the language in use, so that OK keeps it.
    const auto entry = [&](const corvo::wstring& code) {
        return ui_->lang_cmb->findData(to_qstring(code), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    };
    int language = entry(settings.language());
    if (language < 0) language = entry(current_language());
    ui_->lang_cmb->setCurrentIndex(language >= 0 ? language : 0);
    ui_->warn_chk->setChecked(settings.show_warning());
    ui_->throttle_spin->setValue(settings.throttle());
    ui_->rename_spin->setValue(settings.rename_count());
    ui_->def_scheme_cmb->setCurrentIndex(to_number(settings.default_scheme()));
    ui_->abort_chk->setChecked(settings.abort_on_error());
    ui_->run_log_chk->setChecked(settings.running_log());
    ui_->save_log_chk->setChecked(settings.save_log());
    const bool registered = shellext_is_registered();
    ui_->shell_enable_rad->setChecked(registered);
    ui_->shell_disable_rad->setChecked(!registered);
}

void SettingsWindow::store_controls() {
    MainSettings& settings = main_settings();
    const corvo::wstring language = to_wstring(ui_->lang_cmb->currentData().toString());
    settings.set_throttle(ui_->throttle_spin->value());
    settings.set_rename_count(ui_->rename_spin->value());
    settings.set_default_scheme(scheme_of_number(ui_->def_scheme_cmb->currentIndex()).value_or(scheme_default));
    settings.set_abort_on_error(ui_->abort_chk->isChecked());
    settings.set_show_warning(ui_->warn_chk->isChecked());
    settings.set_running_log(ui_->run_log_chk->isChecked());
    settings.set_save_log(ui_->save_log_chk->isChecked());
    settings.set_language(language);
    // A registry that refuses a value must not end the program or cost the
    // user the settings: the settings are saved whatever happens here, and
    // the next show tells how the registration really stands.
    try {
        shellext_set_langcode(language);
    } catch (const std::exception&) {
    }
    save_settings_or_tell(this, settings);
    try {
        shellext_register(ui_->shell_enable_rad->isChecked());
    } catch (const std::exception&) {
    }
}

void SettingsWindow::fit_to_contents() {
    // Not resizable, and as large as the texts of the current language need.
    setMinimumSize(0, 0);
    setMaximumSize(max_size_);
    // The new texts' sizes, not those the layout kept from the last ones;
    // and the whole size hint, which adjustSize would cut to a part of a
    // small screen.
    layout()->invalidate();
    layout()->activate();
    resize(sizeHint());
    setFixedSize(size());
}

}  // namespace kdura
