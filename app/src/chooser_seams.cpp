#include "chooser_seams.h"

#include <QMessageBox>
#include <QObject>

namespace kdura {

namespace {

class message_boxes : public chooser_boxes {
public:
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
};

class object_timers : public chooser_timers {
public:
    int start(QObject& receiver, int ms) override { return receiver.startTimer(ms); }
    void stop(QObject& receiver, int id) override { receiver.killTimer(id); }
};

message_boxes g_message_boxes;
object_timers g_object_timers;
chooser_boxes* g_boxes = nullptr;
chooser_timers* g_timers = nullptr;

}  // namespace

void set_chooser_boxes(chooser_boxes* boxes) {
    g_boxes = boxes;
}
chooser_boxes& chooser_boxes_in_use() {
    return g_boxes ? *g_boxes : g_message_boxes;
}

void set_chooser_timers(chooser_timers* timers) {
    g_timers = timers;
}
chooser_timers& chooser_timers_in_use() {
    return g_timers ? *g_timers : g_object_timers;
}

}  // namespace kdura
