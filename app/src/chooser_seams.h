#pragma once
// What the chooser does outside its own window, behind small interfaces that
// tests replace: its modal message boxes, and the short timer that accepts a
// double-clicked drive. Each setter takes nullptr to restore the real one;
// the caller keeps what it installs alive while it is installed. GUI thread only.
#include <QString>

class QObject;
class QWidget;

namespace kdura {

class chooser_boxes {
public:
    virtual ~chooser_boxes() = default;
    // A critical box with one OK button; returns when the user closed it.
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
};
void set_chooser_boxes(chooser_boxes* boxes);
chooser_boxes& chooser_boxes_in_use();

class chooser_timers {
public:
    virtual ~chooser_timers() = default;
    // A timer of receiver that sends it a QTimerEvent with the returned id
    // every ms milliseconds until stopped; 0 when none could be started.
    virtual int start(QObject& receiver, int ms) = 0;
    virtual void stop(QObject& receiver, int id) = 0;
};
void set_chooser_timers(chooser_timers* timers);
chooser_timers& chooser_timers_in_use();

}  // namespace kdura
