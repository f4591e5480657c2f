/*
 * Routes the chooser's error boxes and timers through the seams g_boxes and g_timers, so the code
 * asking for them can be given other implementations via the set_ functions; the implementations
 * here show Qt's modal critical box and use a QObject's own timers.
 */
#include "chooser_seams.h"

#include <QMessageBox>
#include <QObject>

#include <kdbase/seam.h>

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
    // The id Qt returns is what stop takes back; Qt returns 0 when it could not start a timer.
    int start(QObject& receiver, int ms) override { return receiver.startTimer(ms); }
    void stop(QObject& receiver, int id) override { receiver.killTimer(id); }
};

kdbase::seam<chooser_boxes, message_boxes> g_boxes;
kdbase::seam<chooser_timers, object_timers> g_timers;

}  // namespace

void set_chooser_boxes(chooser_boxes* boxes) {
    g_boxes.install(boxes);
}
chooser_boxes& chooser_boxes_in_use() {
    return g_boxes.current();
}

void set_chooser_timers(chooser_timers* timers) {
    g_timers.install(timers);
}
chooser_timers& chooser_timers_in_use() {
    return g_timers.current();
}

}  // namespace kdura
