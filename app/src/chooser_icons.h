#pragma once
// Icons and type names of the chooser's entries, from the entry's kind and
// name only. Qt's own provider guesses a file's type from its first bytes:
// it opens every file of a folder, on the GUI thread, and a FIFO among them
// (or a file of the kernel's that never ends) freezes the window for good.
#include <QFileIconProvider>

namespace kdura {

class chooser_icon_provider : public QFileIconProvider {
public:
    chooser_icon_provider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

}  // namespace kdura
