#pragma once
// The program's own chooser of what a job works on: files and folders
// (browse mode) or whole drives (drive mode). It shows the file system in an
// icon view or a details view, with back and forward history, an editable
// address box that remembers recent folders, and a Computer pseudo-root (the
// empty path) that lists the mounted volumes that hold data with their free
// space or, for a drive wipe (drive mode that picks one drive), the block
// devices, where one that holds the system, is mounted or is in use is shown
// with its reason and cannot be chosen.
//
// Folders are listed and sorted by the chooser's own model on threads of
// their own, with every name as it is on disk (one that is not UTF-8
// included), and the Computer list is read off the GUI thread, so a huge
// folder or a hung network mount never freezes the window. What may be accepted is decided
// by the selection flags, and never includes special files, nor anything in
// /proc, /sys, /dev or on another file system of the kernel's own.
//
// The owner configures it before each use (mode, flags, texts), runs it
// modally and takes the accepted paths. It knows nothing of jobs. GUI thread only.
#include <cstdint>
#include <memory>

#include <QDialog>
#include <QModelIndex>
#include <QStringList>

class QAbstractItemModel;
class QAbstractItemView;
class QItemSelection;
class QMenu;
class QStandardItemModel;

namespace Ui {
class file_selector_form;
}

namespace kdura {

class chooser_drive_loader;
class chooser_folder_model;
struct chooser_drive;
class chooser_icon_provider;

class FileSelector : public QDialog {
    Q_OBJECT

public:
    // Filter flags: what a folder's listing holds. The permission flags
    // (readable, writable, executable) hide nothing.
    static constexpr std::uint32_t filter_folders = 0x1;
    static constexpr std::uint32_t filter_files = 0x2;
    static constexpr std::uint32_t filter_hidden = 0x4;
    static constexpr std::uint32_t filter_dots = 0x8;  // "." and ".."
    static constexpr std::uint32_t filter_links = 0x10;
    static constexpr std::uint32_t filter_readable = 0x20;
    static constexpr std::uint32_t filter_writable = 0x40;
    static constexpr std::uint32_t filter_executable = 0x80;
    static constexpr std::uint32_t filter_no_hidden_action = 0x10000000;  // the Show Hidden Files entry is hidden

    // Selection flags: what may be accepted. 0 accepts nothing.
    static constexpr std::uint32_t select_drive = 0x1;   // an entry of the Computer list (or a mount root)
    static constexpr std::uint32_t select_folder = 0x2;  // a folder that is not a drive
    static constexpr std::uint32_t select_file = 0x4;    // a file or a link
    static constexpr std::uint32_t select_several = 0x10000000;
    static constexpr std::uint32_t select_no_system_drive = 0x20000000;  // no drive on the disks that hold "/"

    explicit FileSelector(QWidget* parent = nullptr);
    ~FileSelector() override;

    // true: browse folders (file jobs); false: list drives (drive jobs).
    void set_browse_mode(bool browse);
    // Taken when the model is next made (at the next showing).
    void set_filter_flags(std::uint32_t flags);
    void set_select_flags(std::uint32_t flags);
    // 0 title, 1 computer name, 2 and 3 caption and text of the not-found box,
    // 4-8 tool tips of back, forward, up, Computer and home, 9 and 10 text and
    // tool tip of the view button, 11 and 12 text and tool tip of the option
    // box, 13 OK, 14 Cancel, 15-17 the details, icons and hidden entries of
    // the view menu, 18 and 19 the headers of the free space and of the
    // status column, 20 "Mounted at %1" (%1: the mount points), 21 and 22 the
    // reasons for a device that holds the system or is in use, 23 the line
    // shown while a folder is still being read. Any other index is ignored.
    void set_text(int index, const QString& text);
    void set_option_visible(bool visible);
    // Runs the dialog modally; true when it was accepted.
    bool run();
    // The paths accepted by the last OK, in the order the view reports them,
    // each once: folders and files as the model names them, a volume by its
    // mount point, a block device by its node ("/dev/sdb").
    QStringList selected_paths() const { return selected_paths_; }

    // Goes to the Computer pseudo-root; the owner calls it before a drive job.
    void go_to_computer();

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class FileSelectorTestPeer;

    // What the form's buttons and view actions do; each is connected by address.
    void go_back();
    void go_forward();
    void go_up();
    void go_home();
    void switch_view();
    void accept_selection();
    void cancel_choice();
    void show_details();
    void show_icons();
    void toggle_hidden_files();
    // Connected by address to the view, the address bar and the selection.
    void on_view_activate(const QModelIndex& idx);
    void on_combo_select(const QString& text);
    void on_select_changed(const QItemSelection& sel, const QItemSelection& desel);
    void on_context_menu_requested(const QPoint& pos);

    void update_tool_buttons();
    void create_model();
    void load_drives();
    void fill_drive_model();
    // The chooser picks one device to wipe whole (else volumes or files).
    bool drive_wipe() const;
    // Why a device may not be wiped now; empty when it may.
    QString blocked_reason(const chooser_drive& d) const;
    bool is_drive(const QString& path) const;
    // The Computer list's row of path; invalid when it is none of its entries.
    QModelIndex drive_entry(const QString& path) const;
    void show_loading();
    // A listing or a sort of the folder model has been taken in.
    void folder_loaded();
    bool navigate_to(const QString& path);
    void push_history(const QString& path);
    void history_step(bool forward);
    void set_address(const QString& path);
    void show_folder(const QString& path);
    void update_buttons();
    void create_list_view();
    void create_tree_view();
    void place_view(QAbstractItemView* view);
    void attach_model(QAbstractItemModel* model);
    void size_columns();
    bool hidden_shown() const;
    bool selection_acceptable();
    QString path_of(const QModelIndex& idx) const;
    QModelIndexList selected_items() const;

    std::unique_ptr<Ui::file_selector_form> ui_;
    QMenu* view_menu_ = nullptr;
    QAbstractItemView* view_ = nullptr;
    chooser_folder_model* model_ = nullptr;
    std::unique_ptr<chooser_icon_provider> icons_;  // outlives every model that uses it
    QString current_folder_;
    QString sized_folder_;  // the folder whose listing the columns were last sized to
    int history_index_ = 0;
    QStringList history_;
    QStringList drive_list_;
    int tool_icon_size_ = 24;
    std::uint32_t filter_flags_ = 243;
    std::uint32_t select_flags_ = 4;
    bool browse_mode_ = true;
    bool details_view_ = true;
    QString computer_name_;
    QString not_found_caption_;
    QString not_found_text_;
    QString free_header_;
    QString state_header_;
    QString mounted_text_;
    QString system_text_;
    QString in_use_text_;
    QStringList selected_paths_;
    int pending_timer_ = 0;
    // The Computer list: read off the GUI thread, shown by its own model.
    chooser_drive_loader* drive_loader_ = nullptr;
    QStandardItemModel* drive_model_ = nullptr;
};

}  // namespace kdura
