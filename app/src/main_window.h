#pragma once
// The main window of kdura, in its full form (menus, toolbar, chooser) or its
// compact one-job form, as the start-up chose (AppManager::full_ui).
// Placeholder: the real window with its job panel replaces this class; until
// then it only says which form and which job the request asked for.
#include <QMainWindow>

class QLabel;

namespace kdura {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The title and texts in the selected language.
    void retranslate();
    // The toolbar preferences; nothing to apply while the window has no toolbar.
    void apply_toolbar_settings(bool all);

    bool is_compact() const { return !full_ui_; }

private:
    bool full_ui_;
    QLabel* note_;
};

}  // namespace kdura
