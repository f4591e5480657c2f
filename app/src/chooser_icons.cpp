#include "chooser_icons.h"

#include <mutex>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

namespace kdura {

chooser_icon_provider::chooser_icon_provider() {
    // A folder's own icon would be read from a file inside it.
    setOptions(DontUseCustomDirectoryIcons);
    plain_file_ = QFileIconProvider::icon(File);
    folder_ = QFileIconProvider::icon(Folder);
    root_ = QFileIconProvider::icon(Drive);
}

QIcon chooser_icon_provider::icon(IconType type) const {
    return QFileIconProvider::icon(type);
}

QIcon chooser_icon_provider::folder_icon(bool root) const {
    return root ? root_ : folder_;
}

QString chooser_folder_type() {
    // The program's own word, in the language it shows (Qt's catalogue of
    // its own texts is not loaded).
    return to_qstring(kdura::tr(text_keys::MISC_DIRECTORY_TEXT));
}

QString chooser_file_type(const QString& name, QHash<QString, QString>& cache) {
    // By the whole name: some types go by it ("CMakeLists.txt" is no plain
    // text), so a type found for one name says nothing of another with the
    // same extension.
    if (const auto found = cache.constFind(name); found != cache.constEnd()) return *found;
    const QString type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment();
    cache.insert(name, type);
    return type;
}

chooser_file_look chooser_look_up_file(const QString& name) {
    // By the whole name, as chooser_file_type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return {type.comment(), type.iconName()};
}

void chooser_load_types() {
    // A look-up loads the database; once per process is enough.
    static std::once_flag loaded;
    std::call_once(loaded, [] { (void)chooser_look_up_file(QStringLiteral("a")); });
}

QIcon chooser_icon_provider::file_icon(const QString& icon_name) const {
    if (const auto found = icons_.constFind(icon_name); found != icons_.constEnd()) return *found;
    QIcon icon = QIcon::fromTheme(icon_name);
    if (icon.isNull()) icon = plain_file_;
    icons_.insert(icon_name, icon);
    return icon;
}

}  // namespace kdura
