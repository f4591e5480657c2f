#pragma once
// The About window. Placeholder: the real window replaces this class.
#include <QDialog>

namespace kdura {

class AboutWindow : public QDialog {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* parent = nullptr);
};

}  // namespace kdura
