#pragma once
// The settings dialog: the main settings group and whether the file
// manager's context menu is on for this user. Every show loads the controls
// from the settings and the registration; OK stores them; Cancel, Escape and
// closing change nothing.
#include <memory>

#include <QDialog>
#include <QSize>

namespace Ui {
class settings_form;
}

namespace kdura {

class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Texts in the selected language; the dialog is refitted to them.
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the form's buttons do; each is connected by address.
    void open_help();
    void store_and_close();
    void discard_and_close();

    void load_controls();
    void store_controls();
    void fit_to_contents();

    std::unique_ptr<Ui::settings_form> ui_;
    QSize max_size_;
};

}  // namespace kdura
