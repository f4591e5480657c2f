#include "chooser_icons.h"

#include <QFileInfo>

namespace kdura {

chooser_icon_provider::chooser_icon_provider() {
    // A folder's own icon would be read from a file inside it.
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon chooser_icon_provider::icon(IconType type) const {
    return QFileIconProvider::icon(type);
}

QIcon chooser_icon_provider::icon(const QFileInfo& info) const {
    // isDir follows a link: a link to a folder is entered like one.
    if (info.isDir()) return QFileIconProvider::icon(info.isRoot() ? Drive : Folder);
    return kind_of(info).icon;
}

QString chooser_icon_provider::type(const QFileInfo& info) const {
    if (info.isDir()) return QFileIconProvider::type(info);
    return kind_of(info).type;
}

chooser_icon_provider::file_kind chooser_icon_provider::kind_of(const QFileInfo& info) const {
    const QString name = info.fileName();
    const QString suffix = info.suffix();
    // Some types go by the whole name ("Makefile"): only extensions are shared.
    const QString key = suffix.isEmpty() ? QLatin1Char('/') + name : suffix;
    {
        std::lock_guard lock(mutex_);
        const auto found = kinds_.constFind(key);
        if (found != kinds_.constEnd()) return *found;
    }
    const QMimeType type = mime_.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    file_kind kind;
    kind.icon = QIcon::fromTheme(type.iconName());
    if (kind.icon.isNull()) kind.icon = QFileIconProvider::icon(File);
    kind.type = type.comment();
    if (!suffix.isEmpty()) {
        std::lock_guard lock(mutex_);
        kinds_.insert(key, kind);
    }
    return kind;
}

}  // namespace kdura
