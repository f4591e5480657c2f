#include "chooser_icons.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    const QString suffix = QFileInfo(name).suffix();
    if (!suffix.isEmpty())
        if (const auto found = cache.constFind(suffix); found != cache.constEnd()) return *found;
    const QString type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment();
    if (!suffix.isEmpty()) cache.insert(suffix, type);
    return type;
}

QIcon chooser_icon_provider::file_icon(const QString& name) const {
    const QString suffix = QFileInfo(name).suffix();
    // Some types go by the whole name ("Makefile"): only extensions are shared.
    if (!suffix.isEmpty())
        if (const auto found = icons_.constFind(suffix); found != icons_.constEnd()) return *found;
    QIcon icon = QIcon::fromTheme(mime_.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName());
    if (icon.isNull()) icon = QFileIconProvider::icon(File);
    if (!suffix.isEmpty()) icons_.insert(suffix, icon);
    return icon;
}

}  // namespace kdura
