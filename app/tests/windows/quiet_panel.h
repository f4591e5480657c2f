#pragma once
// The job panel's outside for window tests: its message boxes are answered at
// once and the chooser is prepared but never run (no modal loop in a test).
#include <QMessageBox>

#include "wiper_seams.h"

namespace kdura {

class quiet_panel : public wiper_seams {
public:
    quiet_panel() { set_wiper_seams(this); }
    ~quiet_panel() override { set_wiper_seams(nullptr); }
    QMessageBox::StandardButton message_box(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                            QMessageBox::StandardButtons) override {
        return QMessageBox::Ok;
    }
    bool run_chooser(FileSelector&, corvo::wstring_list&) override { return false; }
};

}  // namespace kdura
