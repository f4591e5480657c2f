#pragma once
// Icons and type names of the chooser's entries, from the entry's kind and
// name only. Qt's own provider guesses a file's type from its first bytes:
// it opens every file of a folder, on the GUI thread, and a FIFO among them
// (or a file of the kernel's that never ends) freezes the window for good.
// Used from the GUI thread and the model's gathering thread at once.
#include <mutex>

#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>

namespace kdura {

class chooser_icon_provider : public QFileIconProvider {
public:
    chooser_icon_provider();
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    struct file_kind {
        QIcon icon;
        QString type;
    };
    // By extension: a folder of 100,000 files has a handful of them.
    file_kind kind_of(const QFileInfo& info) const;

    QMimeDatabase mime_;
    mutable std::mutex mutex_;
    mutable QHash<QString, file_kind> kinds_;
};

}  // namespace kdura
