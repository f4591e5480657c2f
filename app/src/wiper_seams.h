#pragma once
// Where the job panel reaches outside itself: modal message boxes, the modal
// run of the file and drive chooser, the system-drive test and the user's
// idleness. Tests install their own, so that no test blocks on a modal loop
// or depends on the real input devices; the clock is corvo's clock seam and
// the browser is reached through the page opener (page_opener.h). GUI thread
// only.
#include <QMessageBox>
#include <QString>

#include <kdbase/wstring.h>

class QWidget;

namespace yrt {
class idle_monitor;
}

namespace kdura {

class FileSelector;

class wiper_seams {
public:
    virtual ~wiper_seams() = default;

    // A modal message box; the button that closed it.
    virtual QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                    const QString& text, QMessageBox::StandardButtons buttons);
    // Runs the prepared chooser modally; true with the chosen paths when the
    // user accepted it.
    virtual bool run_chooser(FileSelector& chooser, corvo::wstring_list& paths);
    // Whether a drive wipe of path would destroy the disks the system runs from.
    virtual bool is_on_system_drive(const corvo::wstring& path);
    // The monitor of the user's input that the automatic throttle asks.
    virtual yrt::idle_monitor& idle();
};

// The seams in use: the real ones unless a test installed its own.
wiper_seams& current_wiper_seams();
// Tests: installs seams (nullptr: the real ones again); they must outlive
// their installation.
void set_wiper_seams(wiper_seams* seams);

}  // namespace kdura
