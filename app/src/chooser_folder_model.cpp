#include "chooser_folder_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLocale>

#include <corvo/path.h>
#include <kdura/qt_string.h>
#include <platform/fs_at.h>

#include "background_work.h"
#include "chooser_icons.h"

namespace kdura {

namespace {

using entry_list = std::vector<chooser_folder_entry>;

QCollator name_collator() {
    // As people read them: "file2" before "file10", "a" beside "A".
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Whether a sorts before b in column, ascending: folders before files by name
// and size, then the column's value, then the name.
bool sorts_before(const chooser_folder_entry& a, const chooser_folder_entry& b, int column) {
    if ((column == 0 || column == 1) && a.folder != b.folder) return a.folder;
    int c = 0;
    if (column == 1 && a.size != b.size) return a.size < b.size;
    if (column == 2) c = a.type_key.compare(b.type_key);
    if (column == 3 && a.modified != b.modified) return a.modified < b.modified;
    if (c != 0) return c < 0;
    c = a.name_key.compare(b.name_key);
    return c != 0 ? c < 0 : a.name < b.name;
}

// The rows of list in the order of column.
std::vector<int> sorted_rows(const entry_list& list, int column, Qt::SortOrder order) {
    std::vector<int> rows(list.size());
    std::iota(rows.begin(), rows.end(), 0);
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        return order == Qt::AscendingOrder ? sorts_before(list[a], list[b], column)
                                           : sorts_before(list[b], list[a], column);
    });
    return rows;
}

entry_list reordered(const entry_list& list, const std::vector<int>& rows) {
    entry_list out;
    out.reserve(rows.size());
    for (int row : rows) out.push_back(list[row]);
    return out;
}

// The entries of folder that filter lets through; empty when it cannot be read.
entry_list list_folder(const QString& folder, const chooser_listing_filter& filter, const QString& folder_type,
                       const std::atomic<bool>& stop) {
    entry_list out;
    std::string bytes = corvo::to_narrow_default(to_wstring(folder));
    if (bytes.empty()) return out;
    platform::unique_fd fd;
    std::vector<std::string> names;
    if (platform::fs::open_folder_path(bytes, fd) != 0 || platform::fs::list_folder(fd.get(), names) != 0) return out;
    if (bytes.back() != '/') bytes.push_back('/');
    const QCollator collator = name_collator();
    QHash<QString, QCollatorSortKey> type_keys;
    QHash<QString, QString> types;  // by extension
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (stop) return {};
        if (!filter.hidden && name[0] == '.') continue;
        platform::fs::node_status st;
        if (platform::fs::status_at(fd.get(), name, st) != 0) continue;  // gone since
        using platform::fs::node_kind;
        bool folder = st.kind == node_kind::directory;
        if (st.kind == node_kind::symlink) {
            if (!filter.links) continue;
            // A link to a folder is entered like one; the trailing "/" follows it.
            platform::fs::node_status target;
            folder = platform::fs::status(bytes + name + '/', target) == 0 && target.kind == node_kind::directory;
        } else if (st.kind != node_kind::regular && !folder) {
            continue;  // a FIFO, a socket or a device is nothing to choose
        }
        if (folder ? !filter.folders : !filter.files) continue;
        const QString text = to_qstring(corvo::to_wide_default(name));
        if (text.isEmpty()) continue;
        QString type = folder ? folder_type : chooser_file_type(text, types);
        auto key = type_keys.find(type);
        if (key == type_keys.end()) key = type_keys.insert(type, collator.sortKey(type));
        out.push_back(chooser_folder_entry{text, std::move(type), collator.sortKey(text), *key,
                                           folder ? 0 : st.size, st.mtime_s, folder});
    }
    return out;
}

}  // namespace

struct chooser_folder_model::shared {
    std::mutex mutex;
    std::condition_variable ended;
    chooser_folder_model* owner = nullptr;  // null once the model is gone
    int running = 0;                        // threads of the model still at work
    std::atomic<bool> stop{false};
};

chooser_folder_model::chooser_folder_model(const chooser_icon_provider& icons, QObject* parent)
    : QAbstractItemModel(parent), icons_(icons), shared_(std::make_shared<shared>()) {
    shared_->owner = this;
}

chooser_folder_model::~chooser_folder_model() {
    // Work still running delivers to nobody; events already posted die with
    // this object. A listing stops at its next entry: it is waited for (it
    // uses the program's shared state, which the end of the program takes
    // away), for a second at most: a hung network folder is left behind.
    std::unique_lock lock(shared_->mutex);
    shared_->owner = nullptr;
    shared_->stop = true;
    shared_->ended.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->running == 0; });
}

void chooser_folder_model::run(std::function<void()> work) {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->running;
    }
    const bool started = start_background([state = shared_, work = std::move(work)] {
        work();
        std::lock_guard lock(state->mutex);
        --state->running;
        state->ended.notify_all();
    });
    if (!started) {
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->running;
        }
        listing_ = sorting_ = false;
        emit loaded();
    }
}

void chooser_folder_model::set_folder(const QString& path) {
    const chooser_listing_filter& f = filter_;
    const chooser_listing_filter& l = listed_filter_;
    if (!folder_.isEmpty() && path == folder_ && f.folders == l.folders && f.files == l.files &&
        f.hidden == l.hidden && f.links == l.links)
        return;
    const unsigned generation = ++generation_;
    listed_filter_ = filter_;
    beginResetModel();
    folder_ = path;
    entries_ = std::make_shared<entries>();
    endResetModel();
    listing_ = true;
    sorting_ = false;
    const int column = sort_column_;
    const Qt::SortOrder order = sort_order_;
    run([state = shared_, generation, path, filter = filter_, folder_type = chooser_folder_type(), column, order] {
        auto listed = std::make_shared<entries>();
        try {
            const entry_list all = list_folder(path, filter, folder_type, state->stop);
            *listed = reordered(all, sorted_rows(all, column, order));
        } catch (const std::exception&) {
            listed->clear();  // out of memory: an empty folder says nothing wrong
        }
        std::lock_guard lock(state->mutex);
        if (chooser_folder_model* owner = state->owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation, listed, column, order] { owner->take_listing(generation, listed, column, order); },
                Qt::QueuedConnection);
    });
}

void chooser_folder_model::take_listing(unsigned generation, std::shared_ptr<entries> listed, int column,
                                        Qt::SortOrder order) {
    if (generation != generation_) return;  // an earlier folder, overtaken
    listing_ = false;
    beginResetModel();
    entries_ = std::move(listed);
    sorted_column_ = column;
    sorted_order_ = order;
    endResetModel();
    if (sort_column_ != sorted_column_ || sort_order_ != sorted_order_) start_sort();
    emit loaded();
}

void chooser_folder_model::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columns) return;
    sort_column_ = column;
    sort_order_ = order;
    // A listing under way is sorted by what it was started with, and again when it is taken in.
    if (!listing_) start_sort();
}

void chooser_folder_model::start_sort() {
    if (sort_column_ == sorted_column_ && sort_order_ == sorted_order_) return;
    const unsigned generation = ++generation_;
    sorting_ = true;
    run([state = shared_, generation, list = entries_, column = sort_column_, order = sort_order_] {
        std::vector<int> rows;
        try {
            rows = sorted_rows(*list, column, order);
        } catch (const std::exception&) {
            rows.clear();
        }
        std::lock_guard lock(state->mutex);
        if (chooser_folder_model* owner = state->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation, rows = std::move(rows), column, order]() mutable {
                    owner->take_order(generation, std::move(rows), column, order);
                },
                Qt::QueuedConnection);
    });
}

void chooser_folder_model::take_order(unsigned generation, std::vector<int> rows, int column, Qt::SortOrder order) {
    if (generation != generation_) return;  // the folder or the order changed since
    sorting_ = false;
    if (rows.size() == entries_->size()) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<int> new_row(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) new_row[rows[i]] = static_cast<int>(i);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& idx : before) after.append(createIndex(new_row[idx.row()], idx.column()));
        entries_ = std::make_shared<entries>(reordered(*entries_, rows));
        changePersistentIndexList(before, after);
        sorted_column_ = column;
        sorted_order_ = order;
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    start_sort();  // asked for another order meanwhile
    emit loaded();
}

const chooser_folder_entry* chooser_folder_model::entry(const QModelIndex& idx) const {
    if (!idx.isValid() || idx.model() != this || idx.row() >= static_cast<int>(entries_->size())) return nullptr;
    return &(*entries_)[idx.row()];
}

QModelIndex chooser_folder_model::index(const QString& path) const {
    if (path.isEmpty() || folder_.isEmpty()) return {};
    if (path == folder_) return {};
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    if (cut < 0 || parent != folder_) return {};
    const QString name = path.mid(cut + 1);
    for (std::size_t row = 0; row < entries_->size(); ++row)
        if ((*entries_)[row].name == name) return createIndex(static_cast<int>(row), 0);
    return {};
}

QString chooser_folder_model::filePath(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    if (!e) return {};
    return folder_.endsWith(QLatin1Char('/')) ? folder_ + e->name : folder_ + QLatin1Char('/') + e->name;
}

QString chooser_folder_model::fileName(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    return e ? e->name : QString();
}

QIcon chooser_folder_model::fileIcon(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    if (!e) return {};
    return e->folder ? icons_.folder_icon() : icons_.file_icon(e->name);
}

QString chooser_folder_model::type(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    return e ? e->type : QString();
}

QModelIndex chooser_folder_model::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column >= columns || row >= static_cast<int>(entries_->size()))
        return {};
    return createIndex(row, column);
}

QModelIndex chooser_folder_model::parent(const QModelIndex&) const {
    return {};
}

int chooser_folder_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_->size());
}

int chooser_folder_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns;
}

bool chooser_folder_model::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && !entries_->empty();
}

QVariant chooser_folder_model::data(const QModelIndex& idx, int role) const {
    const chooser_folder_entry* e = entry(idx);
    if (!e) return {};
    switch (role) {
        case Qt::DisplayRole:
            switch (idx.column()) {
                case 0:
                    return e->name;
                case 1:
                    return e->folder ? QString() : QLocale::system().formattedDataSize(static_cast<qint64>(e->size));
                case 2:
                    return e->type;
                default:
                    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(e->modified),
                                                      QLocale::ShortFormat);
            }
        case Qt::DecorationRole:
            return idx.column() == 0 ? QVariant(fileIcon(idx)) : QVariant();
        case Qt::TextAlignmentRole:
            return idx.column() == 1 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
        default:
            return {};
    }
}

QVariant chooser_folder_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The names Qt's own file-system model gives its columns, in its translations.
    static const char* const names[columns] = {"Name", "Size", "Type", "Date Modified"};
    return section >= 0 && section < columns ? QCoreApplication::translate("QFileSystemModel", names[section])
                                             : QVariant();
}

Qt::ItemFlags chooser_folder_model::flags(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    if (!e) return {};
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | (e->folder ? Qt::ItemFlags() : Qt::ItemNeverHasChildren);
}

}  // namespace kdura
