#pragma once
// kdura's QApplication. Qt's event loop is not exception-safe: an exception
// that leaves an event handler or a slot must never unwind through it. This
// object stops every exception where Qt hands an event to our code, keeps
// the first one, and ends the event loop with -1; the start-up rethrows it
// once Qt's frames are gone, so the program ends as for any other escaped
// exception.
#include <exception>

#include <QApplication>

namespace kdura {

class KduraApplication : public QApplication {
    Q_OBJECT

public:
    KduraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Rethrows the first exception an event handler let out, if any, and
    // forgets it.
    void rethrow_failure();

private:
    std::exception_ptr failure_;
};

}  // namespace kdura
