#pragma once
// Icons and type names of the chooser's entries, from the entry's kind and
// name only. Qt's own provider guesses a file's type from its first bytes:
// it opens every file of a folder, on the GUI thread, and a FIFO among them
// (or a file of the kernel's that never ends) freezes the window for good.
// Icons on the GUI thread only; type names from any thread.
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>

namespace kdura {

// The type names of the details view, made without any icon, so that a
// listing thread may ask for them: a folder's, and a file's by its name
// (cache: by name, the caller's own). A lookup by name matches every
// pattern of every type: it costs tens of microseconds.
QString chooser_folder_type();
QString chooser_file_type(const QString& name, QHash<QString, QString>& cache);

// A file's type name and the theme name of its icon, by its name, from one
// look-up.
struct chooser_file_look {
    QString type;
    QString icon_name;
};
chooser_file_look chooser_look_up_file(const QString& name);

// Loads the type database (a few milliseconds, once per process), so that a
// listing thread takes that wait rather than the GUI thread's first look-up.
void chooser_load_types();

class chooser_icon_provider : public QFileIconProvider {
public:
    chooser_icon_provider();
    QIcon icon(IconType type) const override;
    // A folder's (root: the file-system root's), and a file's by the theme
    // name of its type's icon (chooser_file_look::icon_name).
    QIcon folder_icon(bool root = false) const;
    QIcon file_icon(const QString& icon_name) const;

private:
    // Made once: an icon is asked for each row on view at each paint, and Qt
    // makes each anew (a tenth of a millisecond and more).
    QIcon plain_file_;
    QIcon folder_;
    QIcon root_;
    mutable QHash<QString, QIcon> icons_;  // by theme name
};

}  // namespace kdura
