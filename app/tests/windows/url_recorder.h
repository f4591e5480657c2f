#pragma once
// Catches every https and http address the program opens, so that no browser
// starts; the addresses are kept in order.
#include <memory>
#include <vector>

#include <QObject>
#include <QUrl>

namespace kdapptest {

class url_recorder {
public:
    url_recorder();
    ~url_recorder();
    url_recorder(const url_recorder&) = delete;
    url_recorder& operator=(const url_recorder&) = delete;

    std::vector<QUrl> opened;

private:
    std::unique_ptr<QObject> handler_;
};

}  // namespace kdapptest
