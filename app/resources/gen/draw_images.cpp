// Draws every image of kdura: the menu and toolbar icons, the pictures of the
// job panel and its animations, the chooser's tool icons, the About
// background, the power-off picture and the application icon.
//
//   kdura_draw_images <output folder>
//
// writes <output>/main/*.png, <output>/fsel/*.png and <output>/icons/kdura-<N>.png.
// Everything is vector drawing on a 64 by 64 design grid, scaled to the size
// of each image, so one drawing serves every size. No text is drawn, so the
// result does not depend on the fonts of the build machine.
#include <QColor>
#include <QConicalGradient>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace {

// One palette for every picture.
namespace colour {
const QColor ink(0x26, 0x33, 0x42);    // outlines, dark parts
const QColor slate(0x4a, 0x5d, 0x72);  // secondary dark
const QColor line(0xb4, 0xc0, 0xcc);   // text lines on paper
const QColor paper(0xff, 0xff, 0xff);
const QColor paper_shade(0xe6, 0xec, 0xf2);
const QColor accent(0xe8, 0x5d, 0x1c);  // the product's orange
const QColor accent_dark(0xb9, 0x42, 0x0c);
const QColor accent_light(0xff, 0x9a, 0x52);
const QColor blue(0x3a, 0x86, 0xd6);
const QColor blue_dark(0x1d, 0x58, 0x9e);
const QColor blue_light(0x8c, 0xc4, 0xf5);
const QColor green(0x3c, 0xb0, 0x5c);
const QColor green_dark(0x1f, 0x7a, 0x3a);
const QColor amber(0xfb, 0xc0, 0x2d);
const QColor amber_dark(0xd9, 0x8c, 0x0a);
const QColor red(0xe5, 0x48, 0x3f);
const QColor red_dark(0xa8, 0x20, 0x1a);
const QColor metal(0xe3, 0xe8, 0xee);
const QColor metal_dark(0x9a, 0xa6, 0xb3);
const QColor folder(0xf7, 0xc8, 0x4e);
const QColor folder_dark(0xd9, 0x9a, 0x1c);
const QColor wood(0xb8, 0x74, 0x3a);
const QColor wood_dark(0x7d, 0x4a, 0x1f);
}  // namespace colour

constexpr double pi = std::numbers::pi;

QLinearGradient vertical(double y0, double y1, const QColor& top, const QColor& bottom) {
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

QPen outline(const QColor& c, double width = 2) {
    QPen pen(c, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QPen stroke(const QColor& c, double width) {
    return outline(c, width);
}

QColor alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

QPointF polar(QPointF centre, double radius, double degrees) {
    const double a = degrees * pi / 180;
    return centre + QPointF(radius * std::cos(a), -radius * std::sin(a));
}

// ---- shared shapes ---------------------------------------------------------

// A round badge with a glossy gradient: the base of the state pictures.
void badge(QPainter& p, QPointF c, double r, const QColor& light, const QColor& dark) {
    p.save();
    QRadialGradient g(c + QPointF(-r * 0.3, -r * 0.45), r * 1.5);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(outline(dark.darker(130), r / 14));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    // A soft highlight on the upper half.
    QLinearGradient shine(0, c.y() - r, 0, c.y());
    shine.setColorAt(0, QColor(255, 255, 255, 110));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(c.x() - r * 0.72, c.y() - r * 0.92, r * 1.44, r * 0.95));
    p.restore();
}

// A sheet of paper with a folded corner and text lines.
void sheet(QPainter& p, QRectF r, double fold, int lines, bool draw_lines = true) {
    p.save();
    QPainterPath body;
    body.moveTo(r.topLeft());
    body.lineTo(r.right() - fold, r.top());
    body.lineTo(r.right(), r.top() + fold);
    body.lineTo(r.bottomRight());
    body.lineTo(r.bottomLeft());
    body.closeSubpath();
    p.setPen(outline(colour::ink.lighter(115), 2));
    p.setBrush(vertical(r.top(), r.bottom(), colour::paper, colour::paper_shade));
    p.drawPath(body);
    QPainterPath ear;
    ear.moveTo(r.right() - fold, r.top());
    ear.lineTo(r.right() - fold, r.top() + fold);
    ear.lineTo(r.right(), r.top() + fold);
    ear.closeSubpath();
    p.setBrush(colour::paper_shade.darker(108));
    p.drawPath(ear);
    if (draw_lines) {
        p.setPen(stroke(colour::line, 2.6));
        const double step = (r.height() - fold - 6) / std::max(lines, 1);
        for (int i = 0; i < lines; ++i) {
            const double y = r.top() + fold + 3 + i * step;
            const double right = r.right() - 6 - ((i % 3 == 2) ? r.width() * 0.25 : 0);
            p.drawLine(QPointF(r.left() + 6, y), QPointF(right, y));
        }
    }
    p.restore();
}

// The shredder: a sheet going into a slot, strips coming out below. The
// product's emblem; feed moves the sheet down (0 to 1).
void shredder(QPainter& p, double feed = 0) {
    p.save();
    const double body_top = 30, body_bottom = 42;
    // Strips below the body, behind it.
    const double strip_top = body_bottom - 2;
    const double lengths[] = {17, 13, 18, 12, 16};
    for (int i = 0; i < 5; ++i) {
        const double x = 17 + i * 6.2;
        const double len = lengths[i] + feed * 4;
        QRectF strip(x, strip_top, 4.6, len);
        p.setPen(outline(colour::slate, 1.4));
        p.setBrush(vertical(strip.top(), strip.bottom(), colour::paper_shade, colour::paper));
        p.drawRect(strip);
    }
    // The sheet above the body.
    sheet(p, QRectF(16, 4 + feed * 8, 32, 34), 9, 4);
    // The body with its slot.
    QRectF body(7, body_top, 50, body_bottom - body_top);
    p.setPen(outline(colour::ink, 1.6));
    p.setBrush(vertical(body.top(), body.bottom(), colour::slate.lighter(125), colour::ink));
    p.drawRoundedRect(body, 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(body_top + 4, body_top + 7, colour::accent_light, colour::accent));
    p.drawRoundedRect(QRectF(12, body_top + 4.2, 40, 3.2), 1.6, 1.6);
    p.restore();
}

QPainterPath shield_path(QRectF r) {
    const double l = r.left(), t = r.top(), w = r.width(), h = r.height();
    QPainterPath s;
    s.moveTo(l + w / 2, t);
    s.cubicTo(l + w * 0.66, t + h * 0.09, l + w * 0.84, t + h * 0.11, l + w, t + h * 0.11);
    s.lineTo(l + w, t + h * 0.42);
    s.cubicTo(l + w, t + h * 0.72, l + w * 0.78, t + h * 0.9, l + w / 2, t + h);
    s.cubicTo(l + w * 0.22, t + h * 0.9, l, t + h * 0.72, l, t + h * 0.42);
    s.lineTo(l, t + h * 0.11);
    s.cubicTo(l + w * 0.16, t + h * 0.11, l + w * 0.34, t + h * 0.09, l + w / 2, t);
    s.closeSubpath();
    return s;
}

// The administrator's shield: blue, with a raised chevron.
void shield(QPainter& p, QRectF r) {
    p.save();
    const QPainterPath s = shield_path(r);
    p.setPen(outline(colour::blue_dark.darker(120), r.width() / 18));
    p.setBrush(vertical(r.top(), r.bottom(), colour::blue_light, colour::blue_dark));
    p.drawPath(s);
    // The left half lighter, as if lit from the left.
    p.setClipPath(s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 45));
    p.drawRect(QRectF(r.left(), r.top(), r.width() / 2, r.height()));
    p.setClipping(false);
    // Two chevrons pointing up: raised rights.
    const double cx = r.center().x(), w = r.width();
    p.setPen(stroke(Qt::white, w * 0.12));
    p.setBrush(Qt::NoBrush);
    for (double y : {r.top() + r.height() * 0.52, r.top() + r.height() * 0.74}) {
        QPolygonF v;
        v << QPointF(cx - w * 0.24, y) << QPointF(cx, y - w * 0.22) << QPointF(cx + w * 0.24, y);
        p.drawPolyline(v);
    }
    p.restore();
}

// ---- menu and toolbar icons ------------------------------------------------

void menu_files(QPainter& p) {
    shredder(p);
}

// A hard disk seen from above: case, platter, head arm. head_angle turns the
// arm (degrees from its rest over the middle tracks); track shows the ring
// under the head.
void hard_disk(QPainter& p, double head_angle = 0, bool track = false) {
    p.save();
    QRectF box(7, 3, 50, 58);
    p.setPen(outline(colour::ink, 1.8));
    p.setBrush(vertical(box.top(), box.bottom(), colour::metal, colour::metal_dark));
    p.drawRoundedRect(box, 6, 6);
    // Screws.
    p.setPen(Qt::NoPen);
    p.setBrush(colour::slate);
    for (QPointF c : {QPointF(12, 8), QPointF(52, 8), QPointF(12, 56), QPointF(52, 56)}) p.drawEllipse(c, 1.6, 1.6);
    // Platter.
    const QPointF centre(32, 27);
    const double radius = 21;
    QRadialGradient disc(centre + QPointF(-6, -8), radius * 1.3);
    disc.setColorAt(0, QColor(0xf6, 0xf8, 0xfb));
    disc.setColorAt(0.6, QColor(0xc3, 0xcd, 0xd8));
    disc.setColorAt(1, QColor(0x8e, 0x9b, 0xaa));
    p.setPen(outline(colour::slate, 1.4));
    p.setBrush(disc);
    p.drawEllipse(centre, radius, radius);
    // A sheen across the platter.
    QConicalGradient sheen(centre, 45);
    sheen.setColorAt(0, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.08, QColor(255, 255, 255, 150));
    sheen.setColorAt(0.16, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.58, QColor(255, 255, 255, 120));
    sheen.setColorAt(0.66, QColor(255, 255, 255, 0));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawEllipse(centre, radius - 1, radius - 1);
    // The arm, from its pivot at the lower right.
    const QPointF pivot(49, 52);
    const double rest = std::atan2(-(centre.y() - pivot.y()), centre.x() - pivot.x()) * 180 / pi;
    const QPointF head = polar(pivot, 26, rest - 14 + head_angle);
    if (track) {
        const double r = std::hypot(head.x() - centre.x(), head.y() - centre.y());
        p.setPen(stroke(alpha(colour::accent, 220), 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r, r);
    }
    p.setBrush(colour::ink);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 4.2, 4.2);
    p.setBrush(colour::metal);
    p.drawEllipse(centre, 1.8, 1.8);
    p.setPen(stroke(colour::ink, 4.2));
    p.drawLine(pivot, head);
    p.setPen(stroke(colour::slate.lighter(140), 1.4));
    p.drawLine(pivot, head);
    p.setPen(outline(colour::ink, 1.2));
    p.setBrush(colour::accent);
    p.drawEllipse(head, 2.8, 2.8);
    p.setBrush(colour::slate);
    p.drawEllipse(pivot, 5, 5);
    p.setBrush(colour::metal);
    p.setPen(Qt::NoPen);
    p.drawEllipse(pivot, 1.8, 1.8);
    p.restore();
}

void menu_volume(QPainter& p) {
    hard_disk(p, 0, true);
}

// A four-pointed sparkle.
void sparkle(QPainter& p, QPointF c, double r, const QColor& fill) {
    QPainterPath s;
    s.moveTo(c.x(), c.y() - r);
    s.quadTo(c.x() + r * 0.15, c.y() - r * 0.15, c.x() + r, c.y());
    s.quadTo(c.x() + r * 0.15, c.y() + r * 0.15, c.x(), c.y() + r);
    s.quadTo(c.x() - r * 0.15, c.y() + r * 0.15, c.x() - r, c.y());
    s.quadTo(c.x() - r * 0.15, c.y() - r * 0.15, c.x(), c.y() - r);
    p.save();
    p.setPen(outline(fill.darker(140), std::max(0.8, r / 8)));
    p.setBrush(fill);
    p.drawPath(s);
    p.restore();
}

// A broom over a drive's floor line, with sparkles: the free space is made clean.
void menu_clean(QPainter& p) {
    p.save();
    // Handle.
    p.setPen(stroke(colour::wood_dark, 6.4));
    p.drawLine(QPointF(50, 5), QPointF(29, 36));
    p.setPen(stroke(colour::wood, 3.6));
    p.drawLine(QPointF(50, 5), QPointF(29, 36));
    // Bristles: a fan, turned along the handle.
    p.translate(27, 39);
    p.rotate(34);
    QPainterPath fan;
    fan.moveTo(-7, -5);
    fan.lineTo(7, -5);
    fan.lineTo(13, 18);
    fan.quadTo(0, 21, -13, 18);
    fan.closeSubpath();
    p.setPen(outline(colour::amber_dark.darker(120), 1.6));
    p.setBrush(vertical(-5, 20, colour::amber, colour::amber_dark));
    p.drawPath(fan);
    p.setPen(stroke(colour::amber_dark.darker(115), 1.2));
    for (double x : {-6.0, -2.0, 2.0, 6.0}) p.drawLine(QPointF(x * 0.8, 0), QPointF(x * 1.45, 17.5));
    // The band that ties the bristles.
    p.setPen(outline(colour::accent_dark, 1.2));
    p.setBrush(colour::accent);
    p.drawRoundedRect(QRectF(-8.5, -7, 17, 5), 1.5, 1.5);
    p.restore();
    sparkle(p, QPointF(49, 37), 7.5, colour::accent_light);
    sparkle(p, QPointF(55, 51), 5, colour::amber);
    sparkle(p, QPointF(41, 54), 3.6, colour::accent_light);
}

void menu_shield(QPainter& p) {
    shield(p, QRectF(10, 4, 44, 56));
}

// A clipboard with the lines of a log, each with the colour of its result.
void menu_log(QPainter& p) {
    p.save();
    QRectF board(10, 6, 44, 55);
    p.setPen(outline(colour::ink, 1.8));
    p.setBrush(vertical(board.top(), board.bottom(), colour::slate.lighter(120), colour::ink));
    p.drawRoundedRect(board, 5, 5);
    QRectF paper(15, 12, 34, 45);
    p.setPen(outline(colour::slate, 1.2));
    p.setBrush(vertical(paper.top(), paper.bottom(), colour::paper, colour::paper_shade));
    p.drawRect(paper);
    // Clip.
    p.setPen(outline(colour::ink, 1.4));
    p.setBrush(vertical(3, 14, colour::metal, colour::metal_dark));
    p.drawRoundedRect(QRectF(22, 3, 20, 10), 3, 3);
    p.setBrush(colour::ink);
    p.drawEllipse(QPointF(32, 6.5), 1.8, 1.8);
    // Entries.
    const QColor marks[] = {colour::green, colour::green, colour::amber_dark, colour::red};
    for (int i = 0; i < 4; ++i) {
        const double y = 21 + i * 9.5;
        p.setPen(Qt::NoPen);
        p.setBrush(marks[i]);
        p.drawEllipse(QPointF(20.5, y), 2.6, 2.6);
        p.setPen(stroke(colour::line.darker(112), 2.8));
        p.drawLine(QPointF(26, y), QPointF(i == 2 ? 38 : 44, y));
    }
    p.restore();
}

QPainterPath gear_path(QPointF c, double outer, double inner, double hole, int teeth) {
    QPainterPath gear;
    const double step = 360.0 / teeth;
    QPolygonF poly;
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        poly << polar(c, inner, a - step * 0.5) << polar(c, inner, a - step * 0.27) << polar(c, outer, a - step * 0.17)
             << polar(c, outer, a + step * 0.17) << polar(c, inner, a + step * 0.27);
    }
    gear.addPolygon(poly);
    gear.closeSubpath();
    QPainterPath h;
    h.addEllipse(c, hole, hole);
    return gear.subtracted(h);
}

// A gear and a small second gear: the settings.
void menu_tools(QPainter& p) {
    p.save();
    const QPainterPath small = gear_path(QPointF(46, 46), 13, 9.5, 4, 8);
    p.setPen(outline(colour::accent_dark.darker(115), 1.6));
    p.setBrush(vertical(33, 59, colour::accent_light, colour::accent_dark));
    p.drawPath(small);
    const QPainterPath big = gear_path(QPointF(26, 26), 22, 16.5, 7, 9);
    p.setPen(outline(colour::ink, 1.8));
    p.setBrush(vertical(4, 48, colour::slate.lighter(150), colour::slate.darker(110)));
    p.drawPath(big);
    p.setPen(outline(colour::ink, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(26, 26), 11, 11);
    p.restore();
}

// "?" as strokes, white on a blue badge.
void menu_help(QPainter& p) {
    badge(p, QPointF(32, 32), 27, colour::blue_light, colour::blue_dark);
    p.save();
    QPainterPath q;
    q.moveTo(22.5, 24);
    q.arcTo(QRectF(22.5, 13.5, 19, 19), 180, -230);
    q.quadTo(32, 31, 32, 38);
    p.setPen(stroke(Qt::white, 6.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(q);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 47.5), 4, 4);
    p.restore();
}

// "i" as shapes, white on the product's orange.
void menu_about(QPainter& p) {
    badge(p, QPointF(32, 32), 27, colour::accent_light, colour::accent_dark);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 18.5), 4.4, 4.4);
    p.drawRoundedRect(QRectF(27.6, 27, 8.8, 23), 3, 3);
    p.restore();
}

// ---- state pictures ----------------------------------------------------------

void icon_start(QPainter& p) {
    p.save();
    QRadialGradient ground(QPointF(32, 34), 30);
    ground.setColorAt(0, alpha(colour::blue_light, 150));
    ground.setColorAt(0.75, alpha(colour::blue_light, 90));
    ground.setColorAt(1, alpha(colour::blue_light, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawEllipse(QPointF(32, 34), 30, 30);
    p.restore();
    shredder(p);
}

void icon_admin(QPainter& p) {
    icon_start(p);
    shield(p, QRectF(37, 31, 25, 31));
}

void icon_pause(QPainter& p) {
    badge(p, QPointF(32, 32), 28, colour::blue_light, colour::blue_dark);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(21, 18, 8.5, 28), 2.5, 2.5);
    p.drawRoundedRect(QRectF(34.5, 18, 8.5, 28), 2.5, 2.5);
}

void icon_check(QPainter& p) {
    badge(p, QPointF(32, 32), 28, colour::green.lighter(125), colour::green_dark);
    QPolygonF tick;
    tick << QPointF(18, 33) << QPointF(28, 43) << QPointF(46, 22);
    p.setPen(stroke(Qt::white, 7.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(tick);
}

void icon_warn(QPainter& p) {
    p.save();
    QPainterPath tri;
    tri.moveTo(32, 5);
    tri.lineTo(60, 56);
    tri.lineTo(4, 56);
    tri.closeSubpath();
    QPen pen = outline(colour::amber_dark, 5);
    p.setPen(pen);
    p.setBrush(vertical(5, 58, colour::amber.lighter(115), colour::amber_dark));
    p.drawPath(tri);
    p.setPen(stroke(colour::ink, 6.4));
    p.drawLine(QPointF(32, 22), QPointF(32, 38));
    p.setPen(Qt::NoPen);
    p.setBrush(colour::ink);
    p.drawEllipse(QPointF(32, 47), 3.6, 3.6);
    p.restore();
}

void icon_error(QPainter& p) {
    badge(p, QPointF(32, 32), 28, colour::red.lighter(120), colour::red_dark);
    p.setPen(stroke(Qt::white, 7.5));
    p.drawLine(QPointF(22, 22), QPointF(42, 42));
    p.drawLine(QPointF(42, 22), QPointF(22, 42));
}

void icon_shutdown(QPainter& p) {
    badge(p, QPointF(32, 32), 28, colour::red.lighter(120), colour::red_dark);
    p.save();
    QPainterPath arc;
    arc.arcMoveTo(QRectF(18, 19, 28, 28), 125);
    arc.arcTo(QRectF(18, 19, 28, 28), 125, 290);
    p.setPen(stroke(Qt::white, 5.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    p.drawLine(QPointF(32, 13.5), QPointF(32, 31));
    p.restore();
}

// ---- animations --------------------------------------------------------------

// Wiping files: an eraser rubs back and forth over a page, the lines under
// its path gone. frame 0..7 moves it from the left to the right.
void files_frame(QPainter& p, int frame) {
    sheet(p, QRectF(9, 4, 42, 56), 11, 8);
    const double t = frame / 7.0;
    const double band_top = 33, band_bottom = 51;
    // The rubbed band: the text under it is erased.
    p.save();
    p.setPen(Qt::NoPen);
    QLinearGradient rubbed(0, band_top - 2, 0, band_bottom + 2);
    rubbed.setColorAt(0, QColor(255, 255, 255, 0));
    rubbed.setColorAt(0.15, QColor(255, 255, 255, 235));
    rubbed.setColorAt(0.85, QColor(255, 255, 255, 235));
    rubbed.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(rubbed);
    p.drawRect(QRectF(10, band_top - 2, 40, band_bottom - band_top + 4));
    p.restore();
    // Crumbs where the eraser has just been.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour::accent_light);
    const double cx = 21 + 20 * t;
    for (int i = 0; i < 4; ++i) {
        const double dx = ((i + frame) % 4 - 1.5) * 5.5;
        p.drawEllipse(QPointF(cx + dx, band_bottom - 1 - (i % 2) * 3), 1.1, 1.1);
    }
    p.restore();
    // The eraser, tilted, its rubber end on the band.
    p.save();
    p.translate(cx, 44 - 3 * std::sin(pi * t));
    p.rotate(-24);
    const QRectF rubber(-6, -5, 12, 10), sleeve(-6, -22, 12, 18);
    p.setPen(outline(colour::accent_dark.darker(120), 1.6));
    p.setBrush(vertical(rubber.top(), rubber.bottom(), colour::accent_light, colour::accent));
    p.drawRoundedRect(rubber, 3, 3);
    p.setPen(outline(colour::blue_dark.darker(120), 1.6));
    p.setBrush(vertical(sleeve.top(), sleeve.bottom(), colour::blue_light, colour::blue));
    p.drawRoundedRect(sleeve, 2.5, 2.5);
    p.setPen(stroke(QColor(255, 255, 255, 200), 2.2));
    p.drawLine(QPointF(-3, -13), QPointF(3, -13));
    p.restore();
}

// Wiping a drive: the head seeks over the platter, the written track lit.
void volume_frame(QPainter& p, int frame) {
    hard_disk(p, -22 + 44 * frame / 7.0, true);
}

// Cleaning free space: a beam sweeps round the platter, lighting the free part.
void clean_frame(QPainter& p, int frame) {
    const QPointF c(32, 32);
    const double r = 27;
    p.save();
    // The volume: used part slate, free part light.
    p.setPen(outline(colour::ink, 1.8));
    p.setBrush(vertical(5, 59, colour::metal, colour::metal_dark));
    p.drawEllipse(c, r, r);
    QPainterPath used;
    used.moveTo(c);
    used.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 90, 130);
    used.closeSubpath();
    p.setPen(outline(colour::ink, 1.2));
    p.setBrush(vertical(5, 59, colour::blue, colour::blue_dark));
    p.drawPath(used);
    // Rings of the platter.
    p.setBrush(Qt::NoBrush);
    p.setPen(stroke(QColor(255, 255, 255, 90), 1));
    for (double rr : {10.0, 16.0, 22.0}) p.drawEllipse(c, rr, rr);
    // The beam turns clockwise, its tail behind it.
    const double beam = 90 - frame * 22.5;
    QConicalGradient tail(c, beam);
    tail.setColorAt(0, alpha(colour::accent_light, 235));
    tail.setColorAt(0.22, alpha(colour::accent, 70));
    tail.setColorAt(0.34, alpha(colour::accent, 0));
    tail.setColorAt(1, alpha(colour::accent, 0));
    QPainterPath disc;
    disc.addEllipse(c, r - 1, r - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(tail);
    p.drawPath(disc.subtracted(used));
    p.setPen(stroke(colour::accent, 2.6));
    p.drawLine(c, polar(c, r - 1, beam));
    // Hub.
    p.setPen(outline(colour::ink, 1.2));
    p.setBrush(colour::metal);
    p.drawEllipse(c, 4.2, 4.2);
    p.restore();
    // Sparkles left behind on the free part, each fading as the beam moves on.
    const double spots[][3] = {{14, 50, 200}, {44, 50, 300}, {52, 30, 20}, {22, 42, 240}};
    for (const auto& s : spots) {
        double behind = std::fmod(s[2] - beam + 720, 360);  // degrees since the beam passed
        if (behind > 150) continue;
        const double size = 6.5 * (1 - behind / 150);
        if (size > 1) sparkle(p, QPointF(s[0], s[1]), size, Qt::white);
    }
}

// ---- chooser icons ---------------------------------------------------------------

// A white arrow on a blue badge, pointing along the given angle (0 = right).
void arrow_badge(QPainter& p, double angle) {
    badge(p, QPointF(32, 32), 28, colour::blue_light, colour::blue_dark);
    p.save();
    p.translate(32, 32);
    p.rotate(-angle);
    QPainterPath a;
    a.moveTo(17, 0);
    a.lineTo(1, -15);
    a.lineTo(1, -6.5);
    a.lineTo(-16, -6.5);
    a.lineTo(-16, 6.5);
    a.lineTo(1, 6.5);
    a.lineTo(1, 15);
    a.closeSubpath();
    QPen pen = outline(colour::blue_dark.darker(130), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::white);
    p.drawPath(a);
    p.restore();
}

void left_arrow(QPainter& p) {
    arrow_badge(p, 180);
}
void right_arrow(QPainter& p) {
    arrow_badge(p, 0);
}
void up_arrow(QPainter& p) {
    arrow_badge(p, 90);
}

// A monitor on a stand: the computer and its drives.
void my_pc(QPainter& p) {
    p.save();
    // Stand.
    p.setPen(outline(colour::ink, 1.6));
    p.setBrush(vertical(44, 60, colour::metal, colour::metal_dark));
    QPainterPath neck;
    neck.moveTo(27, 44);
    neck.lineTo(37, 44);
    neck.lineTo(39, 54);
    neck.lineTo(25, 54);
    neck.closeSubpath();
    p.drawPath(neck);
    p.drawRoundedRect(QRectF(15, 53, 34, 6), 2.5, 2.5);
    // Bezel and screen.
    p.setBrush(vertical(6, 46, colour::slate.lighter(120), colour::ink));
    p.drawRoundedRect(QRectF(4, 6, 56, 40), 4, 4);
    QRectF screen(8.5, 10.5, 47, 31);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0, colour::blue_light);
    glass.setColorAt(1, colour::blue_dark);
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRect(screen);
    // A reflection.
    QPainterPath glare;
    glare.moveTo(screen.topLeft());
    glare.lineTo(screen.left() + 30, screen.top());
    glare.lineTo(screen.left() + 12, screen.bottom());
    glare.lineTo(screen.left(), screen.bottom());
    glare.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 55));
    p.drawPath(glare);
    p.restore();
}

void folder_shape(QPainter& p, QRectF r) {
    p.save();
    const double tab = r.width() * 0.38;
    QPainterPath back;
    back.moveTo(r.left(), r.top() + 4);
    back.quadTo(r.left(), r.top(), r.left() + 4, r.top());
    back.lineTo(r.left() + tab - 4, r.top());
    back.lineTo(r.left() + tab + 2, r.top() + 6);
    back.lineTo(r.right() - 3, r.top() + 6);
    back.quadTo(r.right(), r.top() + 6, r.right(), r.top() + 9);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    p.setPen(outline(colour::folder_dark.darker(125), 1.6));
    p.setBrush(vertical(r.top(), r.bottom(), colour::folder_dark, colour::folder_dark.darker(110)));
    p.drawPath(back);
    QRectF front(r.left(), r.top() + 11, r.width(), r.height() - 11);
    p.setBrush(vertical(front.top(), front.bottom(), colour::folder.lighter(112), colour::folder));
    p.drawRoundedRect(front, 2.5, 2.5);
    p.restore();
}

// The home folder: a folder with a house on it.
void home_folder(QPainter& p) {
    folder_shape(p, QRectF(4, 8, 56, 48));
    p.save();
    QPainterPath house;
    house.moveTo(32, 24);
    house.lineTo(46, 36);
    house.lineTo(42.5, 36);
    house.lineTo(42.5, 50);
    house.lineTo(21.5, 50);
    house.lineTo(21.5, 36);
    house.lineTo(18, 36);
    house.closeSubpath();
    p.setPen(outline(colour::blue_dark.darker(120), 1.6));
    p.setBrush(vertical(24, 50, colour::blue_light, colour::blue));
    p.drawPath(house);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(28.5, 40, 7, 10), 1, 1);
    p.restore();
}

// Four photo thumbnails: switch between the icon and details views.
void photo_items(QPainter& p) {
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const QRectF tile(5 + col * 29, 5 + row * 29, 25, 25);
            p.save();
            p.setPen(outline(colour::slate, 1.6));
            p.setBrush(Qt::white);
            p.drawRoundedRect(tile, 2.5, 2.5);
            const QRectF photo = tile.adjusted(3, 3, -3, -3);
            p.setClipRect(photo);
            p.setPen(Qt::NoPen);
            p.setBrush(vertical(photo.top(), photo.bottom(), colour::blue_light.lighter(110), colour::blue));
            p.drawRect(photo);
            p.setBrush(colour::amber);
            p.drawEllipse(QPointF(photo.right() - 5, photo.top() + 5), 3, 3);
            QPainterPath hills;
            hills.moveTo(photo.left(), photo.bottom());
            hills.lineTo(photo.left(), photo.bottom() - 6);
            hills.lineTo(photo.left() + 7, photo.top() + 7);
            hills.lineTo(photo.left() + 13, photo.bottom() - 7);
            hills.lineTo(photo.left() + 16, photo.bottom() - 10);
            hills.lineTo(photo.right(), photo.bottom() - 3);
            hills.lineTo(photo.right(), photo.bottom());
            hills.closeSubpath();
            p.setBrush(colour::green);
            p.drawPath(hills);
            p.restore();
        }
    }
}

// ---- larger pictures -------------------------------------------------------------

// The About window's background: the emblem, large and faint, in the top
// right corner, fading out towards the text on the left and below.
QImage about_background() {
    const int w = 230, h = 170;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Arcs like the tracks of a platter, centred beyond the corner.
    const QPointF c(w + 10, -20);
    for (int i = 0; i < 7; ++i) {
        const double r = 70 + i * 24;
        p.setPen(stroke(alpha(i % 2 ? colour::accent : colour::slate, i % 2 ? 40 : 22), 9 - i * 0.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r, r);
    }
    p.save();
    p.translate(w - 118, 14);
    p.scale(1.7, 1.7);
    p.setOpacity(0.3);
    shredder(p);
    p.restore();
    // Fade towards the left and the bottom.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient left(0, 0, w, 0);
    left.setColorAt(0, QColor(0, 0, 0, 0));
    left.setColorAt(0.45, QColor(0, 0, 0, 255));
    p.fillRect(image.rect(), left);
    QLinearGradient down(0, 0, 0, h);
    down.setColorAt(0.6, QColor(0, 0, 0, 255));
    down.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), down);
    return image;
}

// The application icon: the emblem on a dark rounded tile.
void app_icon(QPainter& p) {
    p.save();
    QRectF tile(2, 2, 60, 60);
    p.setPen(outline(colour::ink.darker(130), 1.2));
    p.setBrush(vertical(2, 62, colour::slate.lighter(115), colour::ink.darker(115)));
    p.drawRoundedRect(tile, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(4, 4, 56, 26), 10, 10);
    p.translate(32, 33);
    p.scale(0.84, 0.84);
    p.translate(-32, -32);
    shredder(p);
    p.restore();
}

// ---- output ------------------------------------------------------------------

bool failed = false;

QImage paint(int size, const std::function<void(QPainter&)>& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(size / 64.0, size / 64.0);
    draw(p);
    return image;
}

void save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        failed = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kdura_draw_images <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const char* sub : {"main", "fsel", "icons"}) {
        if (!out.mkpath(QString::fromLatin1(sub))) {
            std::fprintf(stderr, "cannot create %s/%s\n", argv[1], sub);
            return 1;
        }
    }
    const auto main_path = [&](const QString& name) { return out.filePath(QStringLiteral("main/") + name); };
    const auto fsel_path = [&](const QString& name) { return out.filePath(QStringLiteral("fsel/") + name); };

    // Menu and toolbar icons: drawn at the large toolbar size, shrunk by Qt
    // for the small toolbar and the menus.
    const int menu = 48;
    save(paint(menu, menu_files), main_path(QStringLiteral("menu_files.png")));
    save(paint(menu, menu_volume), main_path(QStringLiteral("menu_volume.png")));
    save(paint(menu, menu_clean), main_path(QStringLiteral("menu_clean.png")));
    save(paint(menu, menu_shield), main_path(QStringLiteral("menu_shield.png")));
    save(paint(menu, menu_log), main_path(QStringLiteral("menu_log.png")));
    save(paint(menu, menu_tools), main_path(QStringLiteral("menu_tools.png")));
    save(paint(menu, menu_help), main_path(QStringLiteral("menu_help.png")));
    save(paint(menu, menu_about), main_path(QStringLiteral("menu_about.png")));

    // The job panel's pictures, 64 by 64 like its picture label.
    save(paint(64, icon_start), main_path(QStringLiteral("icon_start64.png")));
    save(paint(64, icon_admin), main_path(QStringLiteral("icon_admin64.png")));
    save(paint(64, icon_pause), main_path(QStringLiteral("icon_pause64.png")));
    save(paint(64, icon_check), main_path(QStringLiteral("icon_check64.png")));
    save(paint(64, icon_warn), main_path(QStringLiteral("icon_warn64.png")));
    save(paint(64, icon_error), main_path(QStringLiteral("icon_error64.png")));
    save(paint(64, icon_shutdown), main_path(QStringLiteral("icon_shutdown64.png")));
    for (int i = 0; i < 8; ++i) {
        save(paint(64, [i](QPainter& p) { files_frame(p, i); }), main_path(QStringLiteral("files_idx%1.png").arg(i)));
        save(paint(64, [i](QPainter& p) { volume_frame(p, i); }), main_path(QStringLiteral("volume_idx%1.png").arg(i)));
    }
    for (int i = 0; i < 16; ++i)
        save(paint(64, [i](QPainter& p) { clean_frame(p, i); }), main_path(QStringLiteral("clean_idx%1.png").arg(i)));
    save(about_background(), main_path(QStringLiteral("about_background.png")));

    // The chooser's tool icons, shrunk by Qt to its tool button size.
    save(paint(64, left_arrow), fsel_path(QStringLiteral("left_arrow64.png")));
    save(paint(64, right_arrow), fsel_path(QStringLiteral("right_arrow64.png")));
    save(paint(64, up_arrow), fsel_path(QStringLiteral("up_arrow64.png")));
    save(paint(64, my_pc), fsel_path(QStringLiteral("my_pc64.png")));
    save(paint(64, home_folder), fsel_path(QStringLiteral("home_folder64.png")));
    save(paint(64, photo_items), fsel_path(QStringLiteral("photo_items64.png")));

    // The application icon for the desktop entry.
    for (int size : {48, 64, 128, 256})
        save(paint(size, app_icon), out.filePath(QStringLiteral("icons/kdura-%1.png").arg(size)));
    return failed ? 1 : 0;
}
