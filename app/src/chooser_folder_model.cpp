#include "chooser_folder_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <utility>

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLocale>

#include <corvo/clock.h>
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

// Type names by name, with the sort keys of the names they give.
class type_namer {
public:
    explicit type_namer(const QCollator& collator) : collator_(collator) {}
    void fill(chooser_folder_entry& e) {
        if (e.type_known) return;
        e.type = chooser_file_type(e.name, types_);
        e.type_key = key(e.type);
        e.type_known = true;
    }
    QCollatorSortKey key(const QString& type) {
        auto found = keys_.find(type);
        if (found == keys_.end()) found = keys_.insert(type, collator_.sortKey(type));
        return *found;
    }

private:
    const QCollator& collator_;
    QHash<QString, QString> types_;
    QHash<QString, QCollatorSortKey> keys_;
};

// The entries of folder that filter lets through, in the order the folder
// gives them; empty when it cannot be read or when stop was set. batch is
// called with the entries read so far whenever enough have come to be shown
// meanwhile (see below); a folder of few names comes whole, without batches.
entry_list list_folder(const QString& folder, const chooser_listing_filter& filter, const QString& folder_type,
                       const std::atomic<bool>& stop, const std::function<void(const entry_list&)>& batch) {
    // The first batch fills a view (a few hundred rows are more than one shows
    // on a large screen), at once when the entries come slowly; each further
    // batch at least doubles what is shown, or comes a second after the last,
    // so that the window lays its rows out a few times only.
    constexpr std::size_t first_entries = 1000;
    constexpr std::size_t view_entries = 400;
    constexpr std::uint64_t first_ms = 150;
    constexpr std::uint64_t next_ms = 1000;
    entry_list out;
    std::string bytes = corvo::to_narrow_default(to_wstring(folder));
    if (bytes.empty()) return out;
    platform::unique_fd fd;
    std::vector<std::string> names;
    if (platform::fs::open_folder_path(bytes, fd) != 0 || platform::fs::list_folder(fd.get(), names) != 0) return out;
    // Counted from here: the names of a big folder on a busy machine may take
    // longer to read than the first batch may wait.
    std::uint64_t last_batch = corvo::monotonic_ms();
    if (bytes.back() != '/') bytes.push_back('/');
    const QCollator collator = name_collator();
    const QCollatorSortKey folder_key = collator.sortKey(folder_type);
    const QCollatorSortKey unknown_key = collator.sortKey(QString());
    const bool batches = names.size() > first_entries;
    std::size_t shown = 0;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (stop) return {};
        if (batches && out.size() > shown) {
            const std::uint64_t waited = corvo::monotonic_ms() - last_batch;
            const bool due = shown == 0
                                 ? out.size() >= first_entries || (out.size() >= view_entries && waited >= first_ms)
                                 : out.size() >= 2 * shown || waited >= next_ms;
            if (due) {
                batch(out);
                shown = out.size();
                last_batch = corvo::monotonic_ms();
            }
        }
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
        chooser_folder_entry e{text,   QString(), collator.sortKey(text), unknown_key, folder ? 0 : st.size, st.mtime_s,
                               folder, true};
        if (folder) {
            e.type = folder_type;
            e.type_key = folder_key;
        } else {
            // A file's type is matched against every pattern of every type:
            // it is looked up when its row is shown, or for a sort by type.
            e.type_known = false;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Frees a listing that nothing else holds. One of many entries is freed on a
// thread of its own: 100,000 names and sort keys take the GUI thread tens of
// milliseconds to free.
void release(std::shared_ptr<const entry_list> list) {
    constexpr std::size_t many = 2000;
    if (!list || list.use_count() != 1 || list->size() < many) return;
    // When no thread can be made, the work is dropped and the list freed here.
    (void)start_background([gone = std::move(list)]() mutable { gone.reset(); });
}

// The type of every entry from first on, for a sort by type.
void fill_types(entry_list& list, std::size_t first = 0) {
    const QCollator collator = name_collator();
    type_namer namer(collator);
    for (std::size_t i = first; i < list.size(); ++i) namer.fill(list[i]);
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
    lock.unlock();
    release(std::exchange(entries_, std::make_shared<entries>()));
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
    if (!folder_.isEmpty() && path == folder_ && f.folders == l.folders && f.files == l.files && f.hidden == l.hidden &&
        f.links == l.links)
        return;
    const unsigned generation = ++generation_;
    listed_filter_ = filter_;
    beginResetModel();
    folder_ = path;
    release(std::exchange(entries_, std::make_shared<entries>()));
    lazy_looks_.clear();
    endResetModel();
    listing_ = true;
    sorting_ = false;
    const int column = sort_column_;
    const Qt::SortOrder order = sort_order_;
    run([state = shared_, generation, path, filter = filter_, folder_type = chooser_folder_type(), column, order] {
        const auto deliver = [&](auto&& take) {
            std::lock_guard lock(state->mutex);
            if (chooser_folder_model* owner = state->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, take = std::move(take)]() mutable { take(owner); }, Qt::QueuedConnection);
        };
        // The rows of each batch are added after those shown, then all take
        // their order, so that a row the user picked meanwhile stays picked.
        entry_list seen;                                 // the entries sent, typed for a sort by type
        std::vector<int> shown_rows;                     // of seen, in the order shown
        auto shown = std::make_shared<const entries>();  // seen in that order
        const auto before_in_order = [&](int a, int b) {
            return order == Qt::AscendingOrder ? sorts_before(seen[a], seen[b], column)
                                               : sorts_before(seen[b], seen[a], column);
        };
        const auto send = [&](const entry_list& so_far, bool whole) {
            const std::size_t before = seen.size();
            seen.insert(seen.end(), so_far.begin() + static_cast<std::ptrdiff_t>(before), so_far.end());
            if (column == 2) fill_types(seen, before);
            // The new entries in order, merged into the order shown.
            std::vector<int> added(seen.size() - before);
            std::iota(added.begin(), added.end(), static_cast<int>(before));
            std::stable_sort(added.begin(), added.end(), before_in_order);
            std::vector<int> rows;
            rows.reserve(seen.size());
            std::merge(shown_rows.begin(), shown_rows.end(), added.begin(), added.end(), std::back_inserter(rows),
                       before_in_order);
            std::vector<int> position(seen.size());
            for (std::size_t i = 0; i < rows.size(); ++i) position[rows[i]] = static_cast<int>(i);
            std::vector<int> new_rows;  // of each row of appended in listed
            new_rows.reserve(seen.size());
            for (int row : shown_rows) new_rows.push_back(position[row]);
            for (std::size_t i = before; i < seen.size(); ++i) new_rows.push_back(position[i]);
            auto appended = std::make_shared<entries>(*shown);  // the rows shown, the new ones after them
            appended->insert(appended->end(), seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
            auto listed = std::make_shared<const entries>(reordered(seen, rows));
            shown_rows = std::move(rows);
            shown = listed;
            deliver([generation, before, appended = std::shared_ptr<const entries>(std::move(appended)), listed,
                     new_rows = std::move(new_rows), column, order, whole](chooser_folder_model* owner) mutable {
                owner->take_listing(generation, before, std::move(appended), std::move(listed), std::move(new_rows),
                                    column, order, whole);
            });
        };
        chooser_load_types();  // here, not at the first row's type on the GUI thread
        try {
            entry_list all = list_folder(path, filter, folder_type, state->stop,
                                         [&](const entry_list& so_far) { send(so_far, false); });
            if (all.size() < seen.size()) {
                // Stopped: nothing of what was sent stays.
                seen.clear();
                shown_rows.clear();
                shown = std::make_shared<const entries>();
            }
            send(all, true);
        } catch (const std::exception&) {
            // Out of memory: an empty folder says nothing wrong.
            auto none = std::make_shared<const entries>();
            deliver([generation, none, column, order](chooser_folder_model* owner) {
                owner->take_listing(generation, 0, none, none, {}, column, order, true);
            });
        }
    });
}

void chooser_folder_model::take_listing(unsigned generation, std::size_t before,
                                        std::shared_ptr<const entries> appended, std::shared_ptr<const entries> listed,
                                        std::vector<int> new_rows, int column, Qt::SortOrder order, bool whole) {
    if (generation != generation_) {
        release(std::move(appended));  // an earlier folder, overtaken
        release(std::move(listed));
        return;
    }
    if (whole) listing_ = false;
    if (before > 0 && entries_->size() == before && new_rows.size() == listed->size() &&
        appended->size() == listed->size()) {
        // The rows shown stay; the new ones come after them, then all take their order.
        if (appended->size() > before) {
            beginInsertRows({}, static_cast<int>(before), static_cast<int>(appended->size()) - 1);
            release(std::exchange(entries_, std::move(appended)));
            endInsertRows();
        }
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList was = persistentIndexList();
        QModelIndexList now;
        now.reserve(was.size());
        for (const QModelIndex& idx : was) now.append(createIndex(new_rows[idx.row()], idx.column()));
        release(std::exchange(entries_, std::move(listed)));
        changePersistentIndexList(was, now);
        sorted_column_ = column;
        sorted_order_ = order;
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    } else {
        beginResetModel();
        release(std::exchange(entries_, std::move(listed)));
        sorted_column_ = column;
        sorted_order_ = order;
        endResetModel();
    }
    release(std::move(appended));  // when it was not taken
    if (whole && (sort_column_ != sorted_column_ || sort_order_ != sorted_order_)) start_sort();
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
        std::vector<int> new_rows;  // of each row of list in sorted
        auto sorted = std::make_shared<entries>();
        try {
            // The rows in their new order are made here: a copy of 100,000
            // entries would stall the window.
            std::vector<int> rows;
            if (column == 2) {
                entry_list typed = *list;
                fill_types(typed);
                rows = sorted_rows(typed, column, order);
                *sorted = reordered(typed, rows);
            } else {
                rows = sorted_rows(*list, column, order);
                *sorted = reordered(*list, rows);
            }
            new_rows.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) new_rows[rows[i]] = static_cast<int>(i);
        } catch (const std::exception&) {
            new_rows.clear();
            sorted->clear();
        }
        std::lock_guard lock(state->mutex);
        if (chooser_folder_model* owner = state->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation, new_rows = std::move(new_rows), sorted = std::move(sorted), column,
                 order]() mutable {
                    owner->take_order(generation, std::move(new_rows), std::move(sorted), column, order);
                },
                Qt::QueuedConnection);
    });
}

void chooser_folder_model::take_order(unsigned generation, std::vector<int> new_rows,
                                      std::shared_ptr<const entries> sorted, int column, Qt::SortOrder order) {
    if (generation != generation_) {
        release(std::move(sorted));  // the folder or the order changed since
        return;
    }
    sorting_ = false;
    if (new_rows.size() == entries_->size() && sorted->size() == new_rows.size()) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& idx : before) after.append(createIndex(new_rows[idx.row()], idx.column()));
        release(std::exchange(entries_, std::move(sorted)));
        changePersistentIndexList(before, after);
        sorted_column_ = column;
        sorted_order_ = order;
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    release(std::move(sorted));  // when it was not taken
    start_sort();                // asked for another order meanwhile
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
    return e->folder ? icons_.folder_icon() : icons_.file_icon(look_of(*e).icon_name);
}

QString chooser_folder_model::type(const QModelIndex& idx) const {
    const chooser_folder_entry* e = entry(idx);
    return e ? type_of(*e) : QString();
}

QString chooser_folder_model::type_of(const chooser_folder_entry& e) const {
    if (e.type_known) return e.type;
    return look_of(e).type;
}

const chooser_file_look& chooser_folder_model::look_of(const chooser_folder_entry& e) const {
    // Asked for the rows on view only, once each: the type column and the
    // icon share one look-up.
    auto found = lazy_looks_.find(e.name);
    if (found == lazy_looks_.end()) found = lazy_looks_.insert(e.name, chooser_look_up_file(e.name));
    return *found;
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
                    return type_of(*e);
                default:
                    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(e->modified), QLocale::ShortFormat);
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
