#pragma once
// The settings dialog. Placeholder: the real dialog replaces this class.
#include <QDialog>

namespace kdura {

class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);
};

}  // namespace kdura
