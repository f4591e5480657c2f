#include "application.h"

#include <utility>

namespace kdura {

KduraApplication::KduraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KduraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
        // Every running loop ends, nested modal ones included; outside a loop
        // this does nothing and the start-up finds the failure itself.
        QCoreApplication::exit(-1);
        return false;
    }
}

void KduraApplication::rethrow_failure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace kdura
