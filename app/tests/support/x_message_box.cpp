#include "x_message_box.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include "x_clipboard.h"

namespace kdapptest {

namespace {

// A point on the text of a box with an icon: the text's place does not
// depend on what it says. Found on a box of this process with the same style.
QPoint text_point() {
    QMessageBox replica(QMessageBox::Critical, QStringLiteral("title"), QStringLiteral("text"), QMessageBox::Ok);
    replica.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto* label = replica.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr) return {-1, -1};
    return label->mapTo(&replica, QPoint(2, label->height() / 2));
}

}  // namespace

std::string message_box_text(x_server& x, x_window box) {
    const QPoint at = text_point();
    if (at.x() < 0) return "(this Qt's message box has no text label)";
    if (x.xdotool({"windowfocus", "--sync", std::to_string(box)}) != 0 ||
        x.xdotool({"mousemove", "--window", std::to_string(box), std::to_string(at.x()), std::to_string(at.y()),
                   "click", "1"}) != 0 ||
        x.xdotool({"key", "ctrl+a", "ctrl+c"}) != 0)
        return "(the box could not be given the keys)";
    // The program takes the clipboard once it has had the keys.
    std::string text;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!clipboard_text(x.display(), text, 2000)) {
        if (std::chrono::steady_clock::now() > limit) return "(nothing came to the clipboard)";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
}

std::string as_copied(std::string text) {
    static const std::string no_break = "\u00A0";
    for (auto at = text.find(no_break); at != std::string::npos; at = text.find(no_break, at))
        text.replace(at, no_break.size(), " ");
    return text;
}

}  // namespace kdapptest
