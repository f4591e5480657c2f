#include "chooser_icons.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace kdura {

chooser_icon_provider::chooser_icon_provider() {
    // A folder's own icon would be read from a file inside it.
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon chooser_icon_provider::icon(IconType type) const { return QFileIconProvider::icon(type); }

QIcon chooser_icon_provider::icon(const QFileInfo& info) const {
    // isDir follows a link: a link to a folder is entered like one.
    if (info.isDir()) return QFileIconProvider::icon(info.isRoot() ? Drive : Folder);
    const QMimeDatabase mime;
    const QIcon themed = QIcon::fromTheme(mime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).iconName());
    return themed.isNull() ? QFileIconProvider::icon(File) : themed;
}

QString chooser_icon_provider::type(const QFileInfo& info) const {
    if (info.isDir()) return QFileIconProvider::type(info);
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
}

}  // namespace kdura
