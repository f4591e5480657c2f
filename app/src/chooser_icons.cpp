#include "chooser_icons.h"

#include <QCoreApplication>

namespace kdura {

chooser_icon_provider::chooser_icon_provider() {
    // A folder's own icon would be read from a file inside it.
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon chooser_icon_provider::icon(IconType type) const {
    return QFileIconProvider::icon(type);
}

QIcon chooser_icon_provider::folder_icon(bool root) const {
    return QFileIconProvider::icon(root ? Drive : Folder);
}

QString chooser_folder_type() {
    return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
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

QIcon chooser_icon_provider::file_icon(const QString& name) const {
    // By the whole name, as the type: asked for the rows on view only.
    if (const auto found = icons_.constFind(name); found != icons_.constEnd()) return *found;
    QIcon icon = QIcon::fromTheme(mime_.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName());
    if (icon.isNull()) icon = QFileIconProvider::icon(File);
    icons_.insert(name, icon);
    return icon;
}

}  // namespace kdura
