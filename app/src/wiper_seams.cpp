/*
 * Provides the panel's default outward calls and a process-wide seam whose current() answers with
 * the test's object while one is installed. Ok-only warning and critical boxes go through
 * prompts(); any other box runs a local modal QMessageBox. The chooser, system-drive and idle
 * calls forward to the program's own functions.
 */
#include "wiper_seams.h"

#include <kdbase/seam.h>
#include <kdura/qt_string.h>
#include <sysint/os_facts.h>

#include "prompts.h"
#include "wiper_idle.h"
#include "file_selector.h"

namespace kdura {

namespace {

kdbase::seam<wiper_seams> seams_in_use;

}  // namespace

QMessageBox::StandardButton wiper_seams::message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                     const QString& text, QMessageBox::StandardButtons buttons) {
    // A box that only informs goes where every window's boxes go.
    if (buttons == QMessageBox::Ok && icon == QMessageBox::Warning) {
        prompts().warning(parent, title, text);
        return QMessageBox::Ok;
    }
    if (buttons == QMessageBox::Ok && icon == QMessageBox::Critical) {
        prompts().critical(parent, title, text);
        return QMessageBox::Ok;
    }
    // For every other icon or button set, exec's return value is cast to the button that closed
    // the box.
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool wiper_seams::run_chooser(FileSelector& chooser, corvo::wstring_list& paths) {
    // Clearing the list first means a cancelled chooser leaves it empty.
    paths.clear();
    if (!chooser.run()) return false;
    for (const auto& path : chooser.selected_paths()) paths.push_back(to_wstring(path));
    return true;
}

bool wiper_seams::is_on_system_drive(const corvo::wstring& path) {
    return kdura::is_on_system_drive(path);
}

yrt::idle_monitor& wiper_seams::idle() {
    return program_idle_monitor();
}

wiper_seams& current_wiper_seams() {
    return seams_in_use.current();
}

void set_wiper_seams(wiper_seams* seams) {
    seams_in_use.install(seams);
}

}  // namespace kdura
