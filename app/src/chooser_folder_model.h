#pragma once
// The chooser's listing of one folder: a flat model of its entries (name,
// size, type, date modified), read through platform/ and named with the
// lossless file-name codec, so that a name that is not UTF-8 is listed and
// its path gives back the very bytes on disk. Listing, and sorting a listing
// of any size, run on a thread of their own; the GUI thread only takes the
// finished result (of a big folder, batches of it as they are read).
// A file's type is looked up when its row is shown, or for a sort by type.
// Special files (FIFOs, sockets, devices) are never listed. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QCollatorSortKey>
#include <QHash>
#include <QString>

#include "chooser_icons.h"

namespace kdura {

struct chooser_folder_entry {
    QString name;
    QString type;
    QCollatorSortKey name_key;
    QCollatorSortKey type_key;
    std::uint64_t size = 0;     // of a file; 0 for a folder
    std::int64_t modified = 0;  // seconds since 1970
    bool folder = false;        // a folder, or a link to one (entered as one)
    bool type_known = true;     // else type and type_key are still to be looked up
};

// What a listing holds (the chooser's filter flags).
struct chooser_listing_filter {
    bool folders = true;
    bool files = true;
    bool hidden = false;  // names that start with a dot
    bool links = true;
};

class chooser_folder_model : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr int columns = 4;  // name, size, type, date modified

    chooser_folder_model(const chooser_icon_provider& icons, QObject* parent = nullptr);
    ~chooser_folder_model() override;

    void set_filter(const chooser_listing_filter& filter) { filter_ = filter; }
    const chooser_listing_filter& filter() const { return filter_; }
    // Empties the model and lists path (a cleaned absolute path) anew; the
    // listing of an earlier call still running is dropped. The folder the
    // model lists already, with the same filter, is kept as it is (a view
    // that changes from icons to details shows it at once).
    void set_folder(const QString& path);
    const QString& folder() const { return folder_; }
    // A listing or a sort is under way.
    bool loading() const { return listing_ || sorting_; }
    // The folder's entries are still being read (some may be shown already).
    bool listing() const { return listing_; }

    // The row of path when it is an entry of the folder; the (invalid) root
    // when it is the folder itself; else invalid.
    QModelIndex index(const QString& path) const;
    QString filePath(const QModelIndex& idx) const;
    QString fileName(const QModelIndex& idx) const;
    QIcon fileIcon(const QModelIndex& idx) const;
    QString type(const QModelIndex& idx) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& idx, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& idx) const override;
    // Sorted off the GUI thread; the rows change order when it is done.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // A listing, a batch of one or a sort has been taken in.
    void loaded();

private:
    using entries = std::vector<chooser_folder_entry>;
    struct shared;
    const chooser_folder_entry* entry(const QModelIndex& idx) const;
    QString type_of(const chooser_folder_entry& e) const;
    // The type and icon name of a file, looked up once for the rows on view.
    const chooser_file_look& look_of(const chooser_folder_entry& e) const;
    void run(std::function<void()> work);
    // A batch of a listing, or the whole (whole): before is the number of
    // rows shown, appended those rows followed by the entries read since, and
    // listed all the entries in order, new_rows the row of each of appended in it.
    void take_listing(unsigned generation, std::size_t before, std::shared_ptr<const entries> appended,
                      std::shared_ptr<const entries> listed, std::vector<int> new_rows, int column, Qt::SortOrder order,
                      bool whole);
    // The entries in their new order (sorted), and new_rows the new row of each row shown now.
    void take_order(unsigned generation, std::vector<int> new_rows, std::shared_ptr<const entries> sorted, int column,
                    Qt::SortOrder sort_order);
    void start_sort();

    const chooser_icon_provider& icons_;  // on the GUI thread only
    std::shared_ptr<shared> shared_;
    chooser_listing_filter filter_;
    QString folder_;
    chooser_listing_filter listed_filter_;  // what the listing of folder_ was made with
    std::shared_ptr<const entries> entries_ = std::make_shared<entries>();
    // Types and icon names of files looked up for the rows on view, by name.
    mutable QHash<QString, chooser_file_look> lazy_looks_;
    unsigned generation_ = 0;
    bool listing_ = false;
    bool sorting_ = false;
    int sort_column_ = 0;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    // The order the rows are in now.
    int sorted_column_ = 0;
    Qt::SortOrder sorted_order_ = Qt::AscendingOrder;
};

}  // namespace kdura
