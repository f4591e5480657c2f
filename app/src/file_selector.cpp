#include "file_selector.h"

#include <algorithm>

#include <QCompleter>
#include <QCursor>
#include <QDir>
#include <QFileIconProvider>
#include <QHideEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QStyle>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTimerEvent>
#include <QTreeView>

#include <corvo/special_folders.h>
#include <kdura/qt_string.h>

#include "chooser_drives.h"
#include "chooser_folder_model.h"
#include "chooser_icons.h"
#include "chooser_paths.h"
#include "chooser_seams.h"
#include "ui_file_selector.h"

namespace kdura {

namespace {

// Data of the Computer list's items.
constexpr int path_role = Qt::UserRole + 1;     // the entry's path, on the first column
constexpr int sort_role = Qt::UserRole + 2;     // what the details view sorts by
constexpr int system_role = Qt::UserRole + 3;   // on the disks that hold "/", on the first column
constexpr int blocked_role = Qt::UserRole + 4;  // a device that may not be wiped now, on the first column

// Name, size, file system, and the free space of a volume or what keeps a
// device from being wiped.
constexpr int computer_columns = 4;

// What the Computer list sorts a name by: as people read it, without case,
// and "loop2" before "loop11" (each run of digits by its number).
QString drive_sort_key(const QString& name) {
    const QString lower = name.toLower();
    QString key;
    key.reserve(lower.size() + 16);
    for (qsizetype i = 0; i < lower.size();) {
        if (!lower[i].isDigit()) {
            key += lower[i++];
            continue;
        }
        qsizetype end = i;
        while (end < lower.size() && lower[end].isDigit()) ++end;
        qsizetype first = i;
        while (first + 1 < end && lower[first] == QLatin1Char('0')) ++first;  // "007" is 7
        const QStringView digits = QStringView(lower).mid(first, end - first);
        // The count of digits first: a longer number is the larger one.
        key += QStringLiteral("%1").arg(digits.size(), 4, 10, QLatin1Char('0'));
        key += digits;
        i = end;
    }
    return key;
}

chooser_listing_filter listing_filter(std::uint32_t flags) {
    chooser_listing_filter filter;
    filter.folders = (flags & FileSelector::filter_folders) != 0;
    filter.files = (flags & FileSelector::filter_files) != 0;
    filter.hidden = (flags & FileSelector::filter_hidden) != 0;
    filter.links = (flags & FileSelector::filter_links) != 0;
    return filter;
}

}  // namespace

FileSelector::FileSelector(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::file_selector_form>()),
      icons_(std::make_unique<chooser_icon_provider>()),
      computer_name_(QStringLiteral("Computer")),
      not_found_caption_(QStringLiteral("Address Bar")),
      not_found_text_(QStringLiteral("Cannot find the specified directory. Check the spelling and try again.")),
      free_header_(QStringLiteral("Free Space")),
      state_header_(QStringLiteral("Status")),
      mounted_text_(QStringLiteral("Mounted at %1")),
      system_text_(QStringLiteral("Holds the running system")),
      in_use_text_(QStringLiteral("In use by another program")) {
    ui_->setupUi(this);
    ui_->option_chk->hide();
    ui_->listing_lab->hide();

    view_menu_ = new QMenu(this);
    view_menu_->addAction(ui_->show_icons_action);
    view_menu_->addAction(ui_->show_details_action);
    view_menu_->addSeparator();
    view_menu_->addAction(ui_->show_hidden_action);
    ui_->view_btn->setMenu(view_menu_);

    connect(ui_->recent_cmb, &QComboBox::textActivated, this, &FileSelector::on_combo_select);
    const struct {
        QToolButton* button;
        void (FileSelector::*handler)();
    } buttons[] = {
        {ui_->left_btn, &FileSelector::go_back}, {ui_->right_btn, &FileSelector::go_forward},
        {ui_->up_btn, &FileSelector::go_up},     {ui_->root_btn, &FileSelector::go_to_computer},
        {ui_->home_btn, &FileSelector::go_home}, {ui_->view_btn, &FileSelector::switch_view},
    };
    for (const auto& b : buttons) connect(b.button, &QToolButton::clicked, this, b.handler);
    connect(ui_->ok_btn, &QPushButton::clicked, this, &FileSelector::accept_selection);
    connect(ui_->cancel_btn, &QPushButton::clicked, this, &FileSelector::cancel_choice);
    connect(ui_->show_details_action, &QAction::triggered, this, &FileSelector::show_details);
    connect(ui_->show_icons_action, &QAction::triggered, this, &FileSelector::show_icons);
    connect(ui_->show_hidden_action, &QAction::triggered, this, &FileSelector::toggle_hidden_files);

    drive_model_ = new QStandardItemModel(0, computer_columns, this);
    drive_model_->setSortRole(sort_role);
    drive_loader_ = new chooser_drive_loader(this);
    connect(drive_loader_, &chooser_drive_loader::loaded, this, &FileSelector::fill_drive_model);

    update_tool_buttons();
    set_address(current_folder_);
}

FileSelector::~FileSelector() {
    if (view_) view_->setModel(nullptr);
    delete model_;
}

void FileSelector::set_browse_mode(bool browse) {
    browse_mode_ = browse;
    update_tool_buttons();
}

void FileSelector::set_filter_flags(std::uint32_t flags) {
    filter_flags_ = flags;
}

void FileSelector::set_select_flags(std::uint32_t flags) {
    select_flags_ = flags;
}

void FileSelector::set_text(int index, const QString& text) {
    switch (index) {
        case 0:
            setWindowTitle(text);
            break;
        case 1: {
            // The address box keeps no name of an earlier language.
            QComboBox* box = ui_->recent_cmb;
            for (int i = 0; i < box->count(); ++i)
                if (box->itemText(i) == computer_name_) box->setItemText(i, text);
            if (current_folder_.isEmpty()) box->setEditText(text);
            computer_name_ = text;
            break;
        }
        case 2:
            not_found_caption_ = text;
            break;
        case 3:
            not_found_text_ = text;
            break;
        case 4:
            ui_->left_btn->setToolTip(text);
            break;
        case 5:
            ui_->right_btn->setToolTip(text);
            break;
        case 6:
            ui_->up_btn->setToolTip(text);
            break;
        case 7:
            ui_->root_btn->setToolTip(text);
            break;
        case 8:
            ui_->home_btn->setToolTip(text);
            break;
        case 9:
            ui_->view_btn->setText(text);
            break;
        case 10:
            ui_->view_btn->setToolTip(text);
            break;
        case 11:
            ui_->option_chk->setText(text);
            break;
        case 12:
            ui_->option_chk->setToolTip(text);
            break;
        case 13:
            ui_->ok_btn->setText(text);
            break;
        case 14:
            ui_->cancel_btn->setText(text);
            break;
        case 15:
            ui_->show_details_action->setText(text);
            break;
        case 16:
            ui_->show_icons_action->setText(text);
            break;
        case 17:
            ui_->show_hidden_action->setText(text);
            break;
        case 18:
            free_header_ = text;
            break;
        case 19:
            state_header_ = text;
            break;
        case 20:
            mounted_text_ = text;  // "%1" stands for the mount points
            break;
        case 21:
            system_text_ = text;
            break;
        case 22:
            in_use_text_ = text;
            break;
        case 23:
            ui_->listing_lab->setText(text);
            break;
        default:
            break;
    }
}

void FileSelector::set_option_visible(bool visible) {
    ui_->option_chk->setVisible(visible);
}

bool FileSelector::run() {
    return exec() == QDialog::Accepted;
}

// ---- tool row ----

void FileSelector::update_tool_buttons() {
    const QSize size(tool_icon_size_, tool_icon_size_);
    for (QToolButton* button :
         {ui_->left_btn, ui_->right_btn, ui_->up_btn, ui_->root_btn, ui_->home_btn, ui_->view_btn})
        button->setIconSize(size);
    ui_->up_btn->setEnabled(browse_mode_ && !current_folder_.isEmpty());
    ui_->root_btn->setEnabled(browse_mode_);
    ui_->home_btn->setEnabled(browse_mode_);
    if (ui_->recent_cmb->isEditable() != browse_mode_) {
        // Making the box editable gives it a new line edit and completer.
        const QString text = ui_->recent_cmb->currentText();
        ui_->recent_cmb->setEditable(browse_mode_);
        ui_->recent_cmb->setInsertPolicy(QComboBox::NoInsert);
        if (browse_mode_) ui_->recent_cmb->setEditText(text);
    }
    if (QLineEdit* edit = ui_->recent_cmb->lineEdit()) {
        edit->removeEventFilter(this);
        edit->installEventFilter(this);
        // File names differ by case: never complete "/data/A" into "/data/a...".
        if (QCompleter* completer = ui_->recent_cmb->completer()) completer->setCaseSensitivity(Qt::CaseSensitive);
    }
}

// ---- the models ----

void FileSelector::create_model() {
    if (!model_) {
        model_ = new chooser_folder_model(*icons_, this);
        connect(model_, &chooser_folder_model::loaded, this, &FileSelector::folder_loaded);
    }
    model_->set_filter(listing_filter(filter_flags_));
}

void FileSelector::load_drives() {
    // A drive wipe picks one drive and may take a whole disk; a clean of free
    // space (several drives) and browsing work on mounted volumes only.
    // What was listed at the last showing may be gone (a stick pulled out):
    // nothing is offered until the machine has been asked again.
    drive_list_.clear();
    drive_model_->removeRows(0, drive_model_->rowCount());
    drive_loader_->start(drive_wipe());
    show_loading();
}

void FileSelector::show_loading() {
    // The pointer says it over the list only: the line beside the buttons
    // says it until the folder's last entries are in.
    ui_->listing_lab->setVisible(view_ && model_ && view_->model() == model_ && model_->listing());
    if (!view_) return;
    if (drive_loader_->loading() || (model_ && view_->model() == model_ && model_->loading()))
        view_->viewport()->setCursor(Qt::BusyCursor);
    else
        view_->viewport()->unsetCursor();
}

void FileSelector::folder_loaded() {
    show_loading();
    // A folder's columns are sized once its entries are in, not after each
    // sort: a width the user chose stays.
    if (model_ && !model_->loading() && sized_folder_ != model_->folder()) {
        sized_folder_ = model_->folder();
        size_columns();
    }
}

void FileSelector::fill_drive_model() {
    drive_list_.clear();
    drive_model_->removeRows(0, drive_model_->rowCount());
    const QIcon icon = icons_->icon(QAbstractFileIconProvider::Drive);
    const QLocale locale = QLocale::system();
    const auto bytes = [&](std::uint64_t n) {
        auto* item = new QStandardItem(locale.formattedDataSize(static_cast<qint64>(n)));
        item->setData(QVariant::fromValue<qulonglong>(n), sort_role);
        item->setData(int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
        return item;
    };
    for (const chooser_drive& d : drive_loader_->drives()) {
        drive_list_.append(d.path);
        auto* name = new QStandardItem(icon, d.name);
        name->setData(d.path, path_role);
        name->setData(d.on_system_disks, system_role);
        name->setData(d.blocked(), blocked_role);
        name->setData(drive_sort_key(d.name), sort_role);
        auto* type = new QStandardItem(d.fs_type);
        type->setData(d.fs_type, sort_role);
        QStandardItem* last = nullptr;
        if (d.device) {
            const QString why = blocked_reason(d);
            last = new QStandardItem(why);
            last->setData(why, sort_role);
            name->setToolTip(why.isEmpty() ? d.name : d.name + QLatin1Char('\n') + why);
        } else {
            last = bytes(d.free_bytes);  // what a clean of the free space overwrites
            name->setToolTip(d.name);
        }
        QList<QStandardItem*> row{name, bytes(d.size_bytes), type, last};
        // A device that may not be wiped is shown greyed and cannot be selected.
        for (QStandardItem* item : row)
            item->setFlags(d.blocked() ? Qt::ItemFlags() : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        drive_model_->appendRow(row);
    }
    // The same column names as the folders' own, then the list's own.
    for (int column = 0; column < 3; ++column) {
        const QVariant header = model_ ? model_->headerData(column, Qt::Horizontal) : QVariant();
        if (header.isValid()) drive_model_->setHeaderData(column, Qt::Horizontal, header);
    }
    drive_model_->setHeaderData(3, Qt::Horizontal, drive_wipe() ? state_header_ : free_header_);
    if (auto* tree = qobject_cast<QTreeView*>(view_))
        drive_model_->sort(tree->header()->sortIndicatorSection(), tree->header()->sortIndicatorOrder());
    size_columns();
    show_loading();
    if (view_ && view_->model() == drive_model_) update_buttons();
}

bool FileSelector::drive_wipe() const {
    // A drive wipe picks one drive and may take a whole disk; a clean of free
    // space (several drives) and browsing work on mounted volumes only.
    return !browse_mode_ && !(select_flags_ & select_several);
}

QString FileSelector::blocked_reason(const chooser_drive& d) const {
    // The weightiest reason: the system disks are also mounted, and a mounted
    // device is also claimed.
    if (!d.device) return {};
    if (d.on_system_disks) return system_text_;
    if (!d.mount_points.isEmpty())
        return QString(mounted_text_).replace(QStringLiteral("%1"), d.mount_points.join(QStringLiteral(", ")));
    return d.in_use ? in_use_text_ : QString();
}

bool FileSelector::is_drive(const QString& path) const {
    const QString clean = chooser_clean_path(path);
    return !clean.isEmpty() && (drive_list_.contains(clean) || chooser_is_mount_root(clean));
}

QModelIndex FileSelector::drive_entry(const QString& path) const {
    const QString clean = chooser_clean_path(path);
    for (int row = 0; row < drive_model_->rowCount(); ++row) {
        const QModelIndex idx = drive_model_->index(row, 0);
        if (idx.data(path_role).toString() == clean) return idx;
    }
    return {};
}

bool FileSelector::hidden_shown() const {
    return model_ ? model_->filter().hidden : (filter_flags_ & filter_hidden) != 0;
}

// ---- navigation ----

bool FileSelector::navigate_to(const QString& path) {
    const QString clean = chooser_clean_path(path);
    if (clean.isEmpty() && !path.isEmpty()) return false;
    if (!clean.isEmpty() && !chooser_is_dir_path(clean)) return false;
    if (chooser_is_hidden_path(clean) && !hidden_shown()) return false;
    current_folder_ = clean;
    push_history(clean);
    set_address(clean);
    if (model_) show_folder(clean);
    return true;
}

void FileSelector::push_history(const QString& path) {
    if (!history_.isEmpty() &&
        (history_index_ < 0 || history_index_ >= history_.size() || history_.at(history_index_) == path))
        return;
    while (history_.size() > history_index_ + 1) history_.removeLast();
    history_.append(path);
    history_index_ = static_cast<int>(history_.size()) - 1;
}

void FileSelector::history_step(bool forward) {
    if (!browse_mode_ || history_.size() < 2) return;
    if (forward ? history_index_ >= history_.size() - 1 : history_index_ <= 0) return;
    history_index_ += forward ? 1 : -1;
    current_folder_ = history_.at(history_index_);
    set_address(current_folder_);
    show_folder(current_folder_);
}

void FileSelector::set_address(const QString& path) {
    QString text;
    QIcon icon;
    if (path.isEmpty()) {
        text = computer_name_;
        icon = ui_->root_btn->icon();
    } else {
        if (!chooser_is_dir_path(path)) return;
        text = QDir::toNativeSeparators(path);
        icon = icons_->folder_icon(path == QStringLiteral("/"));
    }
    QComboBox* box = ui_->recent_cmb;
    for (int i = box->count() - 1; i >= 0; --i)
        if (box->itemText(i) == text) box->removeItem(i);
    box->insertItem(0, icon, text);
    while (box->count() > box->maxCount()) box->removeItem(box->count() - 1);
    box->setCurrentIndex(0);
}

void FileSelector::show_folder(const QString& path) {
    if (!model_) {
        chooser_boxes_in_use().critical(this, QStringLiteral("Error"), QStringLiteral("File pointer is null"));
        return;
    }
    if (view_) {
        if (path.isEmpty()) {
            attach_model(drive_model_);
            view_->setRootIndex(QModelIndex());
        } else {
            attach_model(model_);
            if (path != model_->folder()) sized_folder_.clear();
            model_->set_folder(path);
            view_->setRootIndex(QModelIndex());
        }
        show_loading();
    }
    update_buttons();
}

void FileSelector::update_buttons() {
    if (view_ && view_->selectionModel()) view_->selectionModel()->clearSelection();
    const bool steps = browse_mode_ && history_.size() >= 2;
    ui_->left_btn->setEnabled(steps && history_index_ > 0);
    ui_->right_btn->setEnabled(steps && history_index_ < history_.size() - 1);
    ui_->up_btn->setEnabled(browse_mode_ && !current_folder_.isEmpty());
    ui_->ok_btn->setEnabled(false);
    ui_->show_hidden_action->setChecked(hidden_shown());
    ui_->show_hidden_action->setVisible(!(filter_flags_ & filter_no_hidden_action));
}

void FileSelector::go_back() {
    history_step(false);
}

void FileSelector::go_forward() {
    history_step(true);
}

void FileSelector::go_up() {
    if (current_folder_.isEmpty()) return;
    // A mounted volume has no folder above it that belongs to it: its parent is the Computer.
    if (is_drive(current_folder_)) {
        navigate_to(QString());
        return;
    }
    QDir dir(current_folder_);
    if (dir.cdUp() && !dir.canonicalPath().endsWith(QLatin1Char('.')))
        navigate_to(dir.absolutePath());
    else
        navigate_to(QString());
}

void FileSelector::go_to_computer() {
    navigate_to(QString());
}

void FileSelector::go_home() {
    // The home of the user this process works for: an elevated process works
    // for the user who asked, whose home is not the administrator's.
    corvo::wstring home;
    if (corvo::special_folder(corvo::folder_profile, home)) navigate_to(to_qstring(home));
}

void FileSelector::on_combo_select(const QString& text) {
    if (!browse_mode_) return;
    // Names are not trimmed on this system (" a" and "a" are two folders):
    // the text as typed first, then without the blanks around it.
    const QString trimmed = text.trimmed();
    for (const QString& candidate : {text, trimmed}) {
        if (candidate.isEmpty()) continue;
        if (QDir::isAbsolutePath(candidate)) {
            if (navigate_to(candidate)) return;
        } else if (!current_folder_.isEmpty()) {
            // The pseudo-root is no folder to be relative to.
            if (navigate_to(QDir(current_folder_).absoluteFilePath(candidate))) return;
        }
    }
    if (trimmed == computer_name_) {
        navigate_to(QString());
        return;
    }
    chooser_boxes_in_use().critical(this, not_found_caption_, not_found_text_);
}

// ---- views ----

void FileSelector::create_list_view() {
    if (!model_) {
        chooser_boxes_in_use().critical(this, QStringLiteral("Error"), QStringLiteral("File model is null"));
        return;
    }
    auto* view = new QListView(this);
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(false);
    view->setSpacing(16);
    // Icons stay where the layout puts them, and nothing is dragged out of the chooser.
    view->setMovement(QListView::Static);
    view->setDragEnabled(false);
    // A folder of many thousand entries is laid out a batch at a time.
    view->setLayoutMode(QListView::Batched);
    // Cells wide enough for a name a person reads at a glance: without a
    // grid every name is cut to the width of the first one.
    const QFontMetrics metrics(view->font());
    const int icon = view->style()->pixelMetric(QStyle::PM_IconViewIconSize, nullptr, view);
    view->setGridSize(QSize(metrics.averageCharWidth() * 18, icon + metrics.height() + 16));
    place_view(view);
}

void FileSelector::create_tree_view() {
    if (!model_) {
        chooser_boxes_in_use().critical(this, QStringLiteral("Error"), QStringLiteral("File model is null"));
        return;
    }
    auto* view = new QTreeView(this);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setUniformRowHeights(true);
    view->setDragEnabled(false);
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    // A column sized to its contents asks the rows on view only: a type not
    // known yet is looked up for each row asked.
    view->header()->setResizeContentsPrecision(0);
    place_view(view);
}

void FileSelector::place_view(QAbstractItemView* view) {
    view->setSelectionMode((select_flags_ & select_several) ? QAbstractItemView::ExtendedSelection
                                                            : QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    if (view_) {
        ui_->centre_layout->removeWidget(view_);
        view_->setModel(nullptr);
        delete view_;
    }
    view_ = view;
    ui_->centre_layout->addWidget(view_);
    connect(view_, &QAbstractItemView::doubleClicked, this, &FileSelector::on_view_activate);
    connect(view_, &QWidget::customContextMenuRequested, this, &FileSelector::on_context_menu_requested);
    details_view_ = qobject_cast<QTreeView*>(view_) != nullptr;
    ui_->show_details_action->setChecked(details_view_);
    ui_->show_icons_action->setChecked(!details_view_);
    show_folder(current_folder_);
    show_loading();
    view_->show();
}

void FileSelector::attach_model(QAbstractItemModel* model) {
    if (view_->model() == model) return;
    // The view makes a selection model for each model and keeps the old one.
    QItemSelectionModel* old = view_->selectionModel();
    view_->setModel(model);
    delete old;
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileSelector::on_select_changed);
    size_columns();
}

void FileSelector::size_columns() {
    auto* tree = qobject_cast<QTreeView*>(view_);
    if (!tree || !tree->model()) return;
    tree->setColumnWidth(0, width() / 3);
    // The Computer's few names ("Samsung SSD 870 (/dev/sda)") are read whole.
    if (tree->model() == drive_model_) {
        tree->resizeColumnToContents(0);
        tree->setColumnWidth(0,
                             std::clamp(tree->columnWidth(0) + 8, width() / 3, std::max(width() / 3, width() * 2 / 3)));
        // Size and file system are short: the rest is left to the last column's reasons.
        tree->resizeColumnToContents(1);
        tree->resizeColumnToContents(2);
    } else if (tree->model() == model_ && !model_->loading()) {
        // Type names are read whole ("OpenDocument text document"); the
        // header's own width at the least.
        tree->resizeColumnToContents(2);
    }
}

void FileSelector::switch_view() {
    if (details_view_)
        create_list_view();
    else
        create_tree_view();
}

void FileSelector::show_details() {
    if (!qobject_cast<QTreeView*>(view_))
        create_tree_view();
    else
        ui_->show_details_action->setChecked(true);
}

void FileSelector::show_icons() {
    if (!qobject_cast<QListView*>(view_))
        create_list_view();
    else
        ui_->show_icons_action->setChecked(true);
}

void FileSelector::toggle_hidden_files() {
    if (!model_) {
        ui_->show_hidden_action->setChecked(hidden_shown());
        return;
    }
    chooser_listing_filter filter = model_->filter();
    filter.hidden = !filter.hidden;
    model_->set_filter(filter);
    if (!filter.hidden && chooser_is_hidden_path(current_folder_))
        navigate_to(QString());
    else
        show_folder(current_folder_);
}

void FileSelector::on_context_menu_requested(const QPoint&) {
    // At the mouse, also when the menu key asked for it.
    view_menu_->popup(QCursor::pos());
}

// ---- the selection ----

QString FileSelector::path_of(const QModelIndex& idx) const {
    if (!idx.isValid()) return {};
    if (idx.model() == drive_model_) return idx.siblingAtColumn(0).data(path_role).toString();
    return model_ && idx.model() == model_ ? model_->filePath(idx) : QString();
}

QModelIndexList FileSelector::selected_items() const {
    QModelIndexList out;
    if (!view_ || !view_->selectionModel()) return out;
    // The details view selects every column of a row: one index per row is enough.
    for (const QModelIndex& idx : view_->selectionModel()->selectedIndexes())
        if (idx.column() == 0) out.append(idx);
    return out;
}

bool FileSelector::selection_acceptable() {
    if (!view_ || select_flags_ == 0) return false;
    const QModelIndexList items = selected_items();
    if (items.isEmpty()) return false;
    chooser_path_checker checker;
    QSet<QString> seen;
    for (const QModelIndex& idx : items) {
        const QString path = path_of(idx);
        if (path.isEmpty()) return false;
        if (seen.contains(path)) continue;
        seen.insert(path);
        if (const QModelIndex drive = drive_entry(path); drive.isValid()) {
            if (!(select_flags_ & select_drive) || drive.data(blocked_role).toBool()) return false;
            if ((select_flags_ & select_no_system_drive) && drive.data(system_role).toBool()) return false;
            continue;
        }
        const chooser_entry_facts facts = checker.look(path);
        if (facts.mount_root) {
            if (!(select_flags_ & select_drive)) return false;
            if ((select_flags_ & select_no_system_drive) && chooser_on_system_disks(path)) return false;
            continue;
        }
        // Only files, folders and links: never a device, a FIFO, a socket, nor the kernel's own files.
        if (!facts.wipeable) return false;
        if (facts.folder) {
            if (!(select_flags_ & select_folder)) return false;
        } else if (!(select_flags_ & select_file)) {
            return false;
        }
    }
    return true;
}

void FileSelector::on_select_changed(const QItemSelection&, const QItemSelection&) {
    ui_->ok_btn->setEnabled(selection_acceptable());
}

void FileSelector::cancel_choice() {
    reject();
}

void FileSelector::accept_selection() {
    if (!view_) return;
    // OK is enabled only for an acceptable selection, but Return, a delayed
    // double click or a change of the tree under the selection may come here
    // with another one: nothing unacceptable is ever handed out.
    if (!selection_acceptable()) {
        ui_->ok_btn->setEnabled(false);
        return;
    }
    selected_paths_.clear();
    QSet<QString> taken;
    for (const QModelIndex& idx : selected_items()) {
        const QString path = path_of(idx);
        if (!taken.contains(path)) {
            taken.insert(path);
            selected_paths_.append(path);
        }
    }
    accept();
}

void FileSelector::on_view_activate(const QModelIndex& idx) {
    if (browse_mode_) {
        navigate_to(path_of(idx));
        ui_->ok_btn->setEnabled(false);
        return;
    }
    if (selection_acceptable()) {
        chooser_timers& timers = chooser_timers_in_use();
        if (pending_timer_ != 0) timers.stop(*this, pending_timer_);
        pending_timer_ = timers.start(*this, 50);
    }
}

void FileSelector::timerEvent(QTimerEvent* event) {
    if (pending_timer_ != 0 && event->timerId() == pending_timer_) {
        chooser_timers_in_use().stop(*this, pending_timer_);
        pending_timer_ = 0;
        accept_selection();
        return;
    }
    QDialog::timerEvent(event);
}

// ---- keys ----

void FileSelector::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (browse_mode_ && view_ && enter) {
        if (view_->hasFocus()) {
            const QModelIndex current = view_->currentIndex();
            if (current.isValid() && chooser_is_dir_path(path_of(current))) {
                on_view_activate(current);
                event->accept();
                return;
            }
        } else if (ui_->recent_cmb->hasFocus()) {
            on_combo_select(ui_->recent_cmb->currentText());
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

bool FileSelector::eventFilter(QObject* watched, QEvent* event) {
    // Return in the address box goes to the address alone: the box's own
    // handling would also activate an entry of the same text, and the
    // dialog's would press OK.
    if (watched == ui_->recent_cmb->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && browse_mode_) {
            on_combo_select(ui_->recent_cmb->currentText());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- showing and hiding ----

void FileSelector::showEvent(QShowEvent* event) {
    // A window brought back from the task bar keeps its view and history.
    if (event->spontaneous()) {
        QDialog::showEvent(event);
        return;
    }
    // A folder removed since the last showing, or hidden again with the new
    // model's filter, cannot be shown: start at the Computer.
    if (!current_folder_.isEmpty() && (!chooser_is_dir_path(current_folder_) ||
                                       (chooser_is_hidden_path(current_folder_) && !(filter_flags_ & filter_hidden))))
        current_folder_.clear();
    create_model();
    load_drives();
    update_tool_buttons();
    push_history(current_folder_);
    set_address(current_folder_);
    if (!view_) {
        if (details_view_)
            create_tree_view();
        else
            create_list_view();
    }
    // Each showing starts where a path is typed, with OK answering Enter:
    // the focus the last showing ended on (Cancel, a view since deleted)
    // must not carry over, or a typed path and Enter would cancel.
    ui_->recent_cmb->setFocus(Qt::OtherFocusReason);
    ui_->ok_btn->setDefault(true);
    QDialog::showEvent(event);
}

void FileSelector::hideEvent(QHideEvent* event) {
    if (event->spontaneous()) {
        QDialog::hideEvent(event);
        return;
    }
    if (pending_timer_ != 0) {
        chooser_timers_in_use().stop(*this, pending_timer_);
        pending_timer_ = 0;
    }
    if (view_) {
        ui_->centre_layout->removeWidget(view_);
        view_->setModel(nullptr);
        delete view_;
        view_ = nullptr;
    }
    history_index_ = 0;
    history_.clear();
    delete model_;
    model_ = nullptr;
    ui_->listing_lab->hide();
    QDialog::hideEvent(event);
}

}  // namespace kdura
