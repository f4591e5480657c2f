#pragma once
// kdura's About window: the product, its version, the maker, the web site.
// Its size follows the screen's logical resolution, never the physical one
// (which, with Qt's high-DPI scaling, would make it too big).
#include <QSize>

#include "about_base.h"

namespace kdura {

class AboutWindow : public AboutBase {
    Q_OBJECT

public:
    // Sized for the logical DPI of the screen it opens on.
    explicit AboutWindow(QWidget* parent = nullptr);
    // Sized for the given logical DPI (tests).
    AboutWindow(QWidget* parent, int logical_dpi);
    ~AboutWindow() override;

    // 325 by 350 at 96 DPI, growing by half the step of the resolution.
    static QSize size_for_dpi(int logical_dpi);

    void retranslate();
};

}  // namespace kdura
