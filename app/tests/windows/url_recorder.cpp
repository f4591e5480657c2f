/*
 * Sends every https and http address that QDesktopServices::openUrl is given to a handler object,
 * whose open slot appends it to the recorder's opened list while the recorder lives.
 */
#include "url_recorder.h"

#include <QDesktopServices>

namespace kdapptest {

namespace {

// Qt finds the handler's slot by name.
class url_handler : public QObject {
    Q_OBJECT

public:
    explicit url_handler(std::vector<QUrl>& opened) : opened_(opened) {}

public slots:
    void open(const QUrl& url) { opened_.push_back(url); }

private:
    std::vector<QUrl>& opened_;
};

}  // namespace

url_recorder::url_recorder() : handler_(std::make_unique<url_handler>(opened)) {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), handler_.get(), "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), handler_.get(), "open");
}

// Unsets both schemes, so later addresses no longer reach this recorder's list.
url_recorder::~url_recorder() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

}  // namespace kdapptest

#include "url_recorder.moc"
