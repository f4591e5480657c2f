// The compiled-in images of kdura: present, of the size they are shown at,
// drawn on transparent ground, animations that move. A contact sheet of all
// of them goes to <build>/screens/kdura_images.png for review.
#include <kdura/images.h>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"

namespace {

// Converts to 32-bit ARGB so pixel() and qAlpha() read alpha the same way, whatever format the
// file was stored in. A missing file gives a null image.
QImage load(const QString& path) {
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// Turns a path into std::string so gtest failure messages can stream it.
std::string show(const QString& s) {
    return s.toStdString();
}

// Share of pixels (0 to 1) whose colour or opacity differ by more than a
// faint step.
double changed(const QImage& a, const QImage& b) {
    // Images of different sizes count as wholly changed, so a size mismatch exceeds every
    // threshold the tests use.
    if (a.size() != b.size()) return 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                          std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
            // The four channel differences are summed. Red off by 10 plus alpha off by 15 gives 25
            // and counts; a total of 24 spread over the channels does not.
            if (d > 24) ++n;
        }
    }
    return double(n) / (a.width() * a.height());
}

// Share of pixels more than half opaque (alpha above 128). At 64 by 64, a share above 0.2 needs at
// least 820 of the 4096 pixels.
double opaque_share(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) ++n;
    return double(n) / (image.width() * image.height());
}

// Builds frame paths separately from images::all(), so a test can load one animation's frames in
// frame order.
QStringList frames(const char* animation, int count) {
    QString base = QString::fromLatin1(animation);
    base.chop(4);
    QStringList out;
    for (int i = 0; i < count; ++i) out << base + QString::number(i) + QStringLiteral(".png");
    return out;
}

class images : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The contact sheet needs fonts, hence a GUI application; no window opens.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because the application keeps references to them for its whole
        // life. Locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "kdura_resources_tests";
        static char* argv[] = {name, nullptr};
        // Creates the application only if none exists, so running the suite setup again never
        // makes a second one.
        if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
    }
    static QGuiApplication* app_;
};
QGuiApplication* images::app_ = nullptr;

TEST_F(images, every_image_is_compiled_in_and_nothing_else) {
    const QStringList expected = kdura::images::all();
    // 22 single images (8 menu, 7 panel pictures, the About background, 6 chooser icons) plus 8, 8
    // and 16 frames make 54 paths.
    EXPECT_EQ(expected.size(), 22 + 8 + 8 + 16);
    std::set<QString> found;
    // Collects every file under both prefixes, subfolders included. The set comparison then fails
    // on a listed image that is absent and on a compiled-in file that is not listed.
    for (const char* bundle : {":/main", ":/fsel"}) {
        QDirIterator it(QString::fromLatin1(bundle), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) found.insert(it.next());
    }
    EXPECT_EQ(found, std::set<QString>(expected.begin(), expected.end()));
    // Being present in the tree is not enough: each path must also decode.
    for (const QString& path : expected) EXPECT_FALSE(QImage(path).isNull()) << show(path);
}

TEST_F(images, sizes_are_those_they_are_shown_at) {
    using namespace kdura::images;
    for (const char* path :
         {menu_files, menu_volume, menu_clean, menu_shield, menu_log, menu_tools, menu_help, menu_about})
        EXPECT_EQ(QImage(QString::fromLatin1(path)).size(), QSize(48, 48)) << path;
    // Panel pictures, chooser icons and every animation frame must all be 64 by 64.
    QStringList big = {icon_start, icon_admin, icon_pause, icon_check,    icon_warn, icon_error, icon_shutdown,
                       fsel_left,  fsel_right, fsel_up,    fsel_computer, fsel_home, fsel_view};
    big << frames(files_animation, files_frames) << frames(volume_animation, volume_frames)
        << frames(clean_animation, clean_frames);
    for (const QString& path : big) EXPECT_EQ(QImage(path).size(), QSize(64, 64)) << show(path);
    // The About background sits in the corner of a 325 by 350 dialog, under the texts.
    const QImage about(QString::fromLatin1(about_background));
    // The width may reach the dialog's full 325 but not drop below 120. The height stays within
    // 200 of the dialog's 350.
    EXPECT_LE(about.width(), 325);
    EXPECT_LE(about.height(), 200);
    EXPECT_GE(about.width(), 120);
}

TEST_F(images, icons_stand_on_transparent_ground) {
    for (const QString& path : kdura::images::all()) {
        const QImage image = load(path);
        // ASSERT ends the whole test at the first image that fails to load or lacks alpha, since
        // the pixel reads below would mean nothing.
        ASSERT_FALSE(image.isNull()) << show(path);
        ASSERT_TRUE(image.hasAlphaChannel()) << show(path);
        const int w = image.width() - 1, h = image.height() - 1;
        // Alpha is never negative, so a zero sum means all four corners are fully transparent.
        const int corners = qAlpha(image.pixel(0, 0)) + qAlpha(image.pixel(w, 0)) + qAlpha(image.pixel(0, h)) +
                            qAlpha(image.pixel(w, h));
        // The About background is placed against the dialog's right edge. Only its two left
        // corners must be clear, and it skips the coverage check.
        if (path == QLatin1String(kdura::images::about_background)) {
            // Only the corner under the dialog's edge may show; the text side fades out.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(0, h)), 0);
            continue;
        }
        EXPECT_EQ(corners, 0) << show(path);
        // Something real is drawn: a fifth of the square at least.
        EXPECT_GT(opaque_share(image), 0.2) << show(path);
    }
}

TEST_F(images, pictures_are_all_different) {
    const QStringList paths = kdura::images::all();
    std::map<QString, QImage> loaded;
    for (const QString& path : paths)
        loaded[path] = load(path).scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // All 1431 pairs of the 54 images must differ in more than 1% of pixels, that is at least 11
    // of 1024. This includes frames of the same animation.
    for (int i = 0; i < paths.size(); ++i)
        for (int j = i + 1; j < paths.size(); ++j)
            EXPECT_GT(changed(loaded[paths[i]], loaded[paths[j]]), 0.01) << show(paths[i]) << " " << show(paths[j]);
}

TEST_F(images, animation_frames_move) {
    using namespace kdura::images;
    const std::pair<const char*, int> animations[] = {
        {files_animation, files_frames}, {volume_animation, volume_frames}, {clean_animation, clean_frames}};
    for (const auto& [animation, count] : animations) {
        const QStringList paths = frames(animation, count);
        std::vector<QImage> f;
        for (const QString& path : paths) f.push_back(load(path));
        for (int i = 0; i < count; ++i) {
            // Each step shows visible motion, and no two frames are the same.
            EXPECT_GT(changed(f[i], f[(i + 1) % count]), 0.015) << show(paths[i]);
            // Any two frames, adjacent or not, must differ in at least 21 pixels (above 0.005 of
            // 4096).
            for (int j = i + 1; j < count; ++j)
                EXPECT_GT(changed(f[i], f[j]), 0.005) << show(paths[i]) << " " << show(paths[j]);
        }
    }
}

// ---- the contact sheet -------------------------------------------------------------

class sheet_painter {
public:
    // Paints straight onto the caller's image, which must outlive this painter. The 11-pixel font
    // set here is the one labels use.
    explicit sheet_painter(QImage& sheet) : p_(&sheet) {
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setRenderHint(QPainter::SmoothPixmapTransform);
        QFont font = p_.font();
        font.setPixelSize(11);
        p_.setFont(font);
    }
    QPainter& p() { return p_; }

    // save/restore keeps the bold font and dark pen from leaking into later labels. y is the text
    // baseline, not its top.
    void heading(int y, const QString& text) {
        QFont f = p_.font();
        f.setBold(true);
        f.setPixelSize(13);
        p_.save();
        p_.setFont(f);
        p_.setPen(QColor(0x30, 0x30, 0x30));
        p_.drawText(QPoint(12, y), text);
        p_.restore();
    }
    // Sets the pen without restoring it, so this colour stays for any text drawn afterwards.
    void label(QRect r, const QString& text, const QColor& c = QColor(0x50, 0x50, 0x50)) {
        p_.setPen(c);
        p_.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    // The image as Qt shows a larger picture at a smaller size.
    void image(QPoint at, const QImage& image, int size) {
        // Only the width is compared, so an image already size wide is drawn as it is. Any other
        // image is scaled to fit size by size, keeping its aspect.
        p_.drawImage(at, image.width() == size
                             ? image
                             : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

private:
    QPainter p_;
};

// Last path segment: ":/main/menu_log.png" gives "menu_log.png".
QString base_name(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

TEST_F(images, contact_sheet_for_review) {
    using namespace kdura::images;
    QImage sheet(1400, 1520, QImage::Format_ARGB32);
    // A new QImage's pixels are uninitialised, so the sheet is filled before anything is drawn.
    sheet.fill(QColor(0xfa, 0xfa, 0xfa));
    sheet_painter s(sheet);

    // Menu and toolbar icons at every size they appear at, on light and dark ground.
    s.heading(22, QStringLiteral("Menu and toolbar icons (48, 32, 24, 16 px; light and dark ground)"));
    const char* menu[] = {menu_files, menu_volume, menu_clean, menu_shield,
                          menu_log,   menu_tools,  menu_help,  menu_about};
    int x = 12;
    for (const char* path : menu) {
        const QImage image = load(QString::fromLatin1(path));
        s.p().fillRect(QRect(x, 34, 150, 64), QColor(0xef, 0xf0, 0xf1));
        s.p().fillRect(QRect(x, 98, 150, 40), QColor(0x2d, 0x31, 0x36));
        int ix = x + 6;
        // The four copies sit side by side, centred vertically in a 48-pixel band, so 16 px lands
        // at y = 40 + 16 = 56. They start at offsets 6, 62, 102 and 134, so the last ends exactly
        // at the cell's 150 width.
        for (int size : {48, 32, 24, 16}) {
            s.image(QPoint(ix, 40 + (48 - size) / 2), image, size);
            ix += size + 8;
        }
        s.image(QPoint(x + 10, 102), image, 32);
        s.image(QPoint(x + 56, 110), image, 16);
        s.image(QPoint(x + 84, 106), image, 24);
        s.label(QRect(x, 142, 150, 16), base_name(QString::fromLatin1(path)));
        x += 158;
        // Cells step by 158 from 12. x only passes 1200 after the eighth icon (1276), so the break
        // stops just icons that would not fit across.
        if (x > 1200) break;
    }

    s.heading(190, QStringLiteral("Job panel pictures and power-off picture (64 px)"));
    x = 12;
    for (const char* path : {icon_start, icon_admin, icon_pause, icon_check, icon_warn, icon_error, icon_shutdown}) {
        s.p().fillRect(QRect(x, 200, 130, 80), QColor(0xef, 0xf0, 0xf1));
        // x + 33 centres the 64-pixel picture in its 130-wide cell (33 + 64 + 33).
        s.image(QPoint(x + 33, 208), load(QString::fromLatin1(path)), 64);
        s.label(QRect(x, 284, 130, 16), base_name(QString::fromLatin1(path)));
        x += 140;
    }

    s.heading(330, QStringLiteral("Animations (64 px, in frame order)"));
    int y = 340;
    const std::pair<const char*, int> animations[] = {
        {files_animation, files_frames}, {volume_animation, volume_frames}, {clean_animation, clean_frames}};
    for (const auto& [animation, count] : animations) {
        x = 12;
        const QStringList paths = frames(animation, count);
        for (int i = 0; i < count; ++i) {
            s.p().fillRect(QRect(x, y, 72, 72), QColor(0xef, 0xf0, 0xf1));
            s.image(QPoint(x + 4, y + 4), load(paths[i]), 64);
            s.label(QRect(x, y + 73, 72, 14), QString::number(i));
            x += 77;
        }
        // Rows are 96 apart, at 340, 436 and 532. The 16 clean frames at 77 each end at 1239,
        // inside the sheet.
        y += 96;
    }

    s.heading(650, QStringLiteral("File chooser tool icons (64 px and the 24 px of the tool buttons)"));
    x = 12;
    for (const char* path : {fsel_left, fsel_right, fsel_up, fsel_computer, fsel_home, fsel_view}) {
        const QImage image = load(QString::fromLatin1(path));
        s.p().fillRect(QRect(x, 660, 130, 80), QColor(0xef, 0xf0, 0xf1));
        s.image(QPoint(x + 8, 668), image, 64);
        s.image(QPoint(x + 90, 688), image, 24);
        s.label(QRect(x, 744, 130, 16), base_name(QString::fromLatin1(path)));
        x += 140;
    }

    // The About window's upper part as it will look: white ground, the
    // picture in the top right corner, the texts over it.
    s.heading(790, QStringLiteral("About background in a 325 x 350 dialog"));
    const QRect dialog(12, 800, 325, 280);
    s.p().fillRect(dialog, Qt::white);
    s.p().setPen(QColor(0xc0, 0xc0, 0xc0));
    // adjusted(0, 0, -1, -1) keeps the one-pixel frame inside the white area.
    s.p().drawRect(dialog.adjusted(0, 0, -1, -1));
    const QImage about = load(QString::fromLatin1(about_background));
    // QRect::right() is left + width - 1, so this puts the unscaled picture flush with the right
    // edge. That matches the About window's right-top alignment with no scaling.
    s.p().drawImage(QPoint(dialog.right() + 1 - about.width(), dialog.top()), about);
    QFont title = s.p().font();
    title.setPixelSize(19);
    title.setBold(true);
    s.p().save();
    s.p().setFont(title);
    s.p().setPen(QColor(0xd6, 0x42, 0x03));
    s.p().drawText(QPoint(dialog.left() + 9, dialog.top() + 32), QStringLiteral("Klendura"));
    s.p().restore();
    s.p().setPen(QColor(111, 111, 111));
    s.p().drawText(QPoint(dialog.left() + 9, dialog.top() + 52), QStringLiteral("Version: 1.5.0"));
    s.p().setPen(Qt::black);
    s.p().drawText(QRect(dialog.left() + 9, dialog.top() + 110, 305, 160), Qt::TextWordWrap,
                   QStringLiteral("Secure deletion of files, drives and free space.\n\nWebsite: klendura\n\n"
                                  "This software uses the Nokia Qt Framework. See the release notes for "
                                  "licensing information."));

    // The application icon of the desktop entry.
    x = 380;
    s.p().setPen(QColor(0x30, 0x30, 0x30));
    s.p().drawText(QPoint(x, 790), QStringLiteral("Application icon (256, 128, 64, 48 px)"));
    for (int size : {256, 128, 64, 48}) {
        // The desktop icons come from the build tree, not from resources. A missing file loads
        // null and fails the size check.
        const QImage icon = load(QStringLiteral(KD_BINARY_DIR "/app/resources/images/icons/kdura-%1.png").arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size));
        s.p().drawImage(QPoint(x, 810), icon);
        // After the four icons x is 940, so the dark panel below starts just past the 48-pixel
        // icon.
        x += size + 16;
    }
    s.p().fillRect(QRect(x - 8, 900, 180, 80), QColor(0x2d, 0x31, 0x36));
    s.image(QPoint(x, 908), load(QStringLiteral(KD_BINARY_DIR "/app/resources/images/icons/kdura-64.png")), 64);
    s.image(QPoint(x + 80, 924), load(QStringLiteral(KD_BINARY_DIR "/app/resources/images/icons/kdura-48.png")), 32);

    // The small sizes enlarged three times, pixel by pixel, to judge them.
    s.heading(1110, QStringLiteral("Menu icons at 16 and 24 px and tool icons at 24 px, enlarged 3x"));
    x = 12;
    QStringList small;
    for (const char* path : menu) small << QString::fromLatin1(path);
    for (const char* path : {fsel_left, fsel_up, fsel_computer, fsel_home, fsel_view})
        small << QString::fromLatin1(path);
    for (const QString& path : small) {
        const QImage image = load(path);
        // Chooser icons are recognised by their prefix and shown only at 24.
        const bool tool = path.startsWith(QLatin1String(":/fsel"));
        s.p().fillRect(QRect(x, 1120, tool ? 80 : 136, 80), QColor(0xef, 0xf0, 0xf1));
        int ix = x + 4;
        for (int size : tool ? std::vector<int>{24} : std::vector<int>{16, 24}) {
            // Smooth scaling gives the pixels actually shown. The nearest-neighbour 3x enlargement
            // then keeps each of them a sharp square.
            const QImage shown = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            s.p().drawImage(QPoint(ix, 1124),
                            shown.scaled(size * 3, size * 3, Qt::KeepAspectRatio, Qt::FastTransformation));
            ix += size * 3 + 4;
        }
        x += tool ? 86 : 142;
    }

    // Frames of the two ping-pong animations enlarged twice.
    s.heading(1230, QStringLiteral("Wipe files and wipe drive frames, enlarged 2x"));
    x = 12;
    for (const auto& [animation, count] :
         {std::pair{files_animation, files_frames}, std::pair{volume_animation, volume_frames}}) {
        const QStringList paths = frames(animation, count);
        // Frames 0, 3 and 7 of both eight-frame animations, then 0, 5 and 10 of the clean one:
        // nine cells 142 apart, ending at 1290.
        for (int i : {0, 3, 7}) {
            s.p().fillRect(QRect(x, 1240, 136, 136), QColor(0xef, 0xf0, 0xf1));
            s.p().drawImage(QPoint(x + 4, 1244),
                            load(paths[i]).scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation));
            x += 142;
        }
    }
    for (int i : {0, 5, 10}) {
        s.p().fillRect(QRect(x, 1240, 136, 136), QColor(0xef, 0xf0, 0xf1));
        s.p().drawImage(QPoint(x + 4, 1244), load(frames(clean_animation, clean_frames)[i])
                                                 .scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation));
        x += 142;
    }

    // Ends painting so nothing more is drawn on the sheet before it is written.
    s.p().end();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KD_BINARY_DIR "/screens")));
    const QString path = QStringLiteral(KD_BINARY_DIR "/screens/kdura_images.png");
    ASSERT_TRUE(sheet.save(path)) << show(path);
    // Reads the written file back to confirm it decodes.
    EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
