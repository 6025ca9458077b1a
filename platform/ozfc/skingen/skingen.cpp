// Draws the default skin: every picture the program and its style sheet name, and the style sheet.
// Usage: ozfc_skingen <output folder>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QtMath>

#include <cstdio>
#include <functional>

#include "gifwriter.h"

namespace {

const QColor kInk(0x3a, 0x44, 0x50);
const QColor kAccent(0x2f, 0x6f, 0xb0);
const QColor kAccentLight(0xc9, 0xdc, 0xf0);
const QColor kGreen(0x2e, 0x9e, 0x4f);
const QColor kRed(0xc8, 0x3a, 0x32);
const QColor kGrey(0xa8, 0xb0, 0xb8);

QString g_folder;
// Set when a write fails and turned into exit status 1 by main. The run goes on meanwhile, so the
// other failures are reported as well.
bool g_failed = false;

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before shapes with transparent
    // surroundings are painted on it.
    image.fill(Qt::transparent);
    return image;
}

void savePng(const QImage& image, const QString& name)
{
    if (!image.save(g_folder + QLatin1Char('/') + name, "PNG")) {
        std::fprintf(stderr, "ozfc_skingen: cannot write %s\n", qPrintable(name));
        g_failed = true;
    }
}

// `delay` is in hundredths of a second per frame. writeGif also fails for an empty list or for
// frames of differing sizes, which ends in the same message.
void saveGif(const QList<QImage>& frames, const QString& name, int delay)
{
    if (!writeGif(g_folder + QLatin1Char('/') + name, frames, delay)) {
        std::fprintf(stderr, "ozfc_skingen: cannot write %s\n", qPrintable(name));
        g_failed = true;
    }
}

// A painter on `image` with a coordinate system of `units` by `units`, antialiased.
struct Pen {
    Pen(QImage& image, qreal units)
        : painter(&image)
    {
        painter.setRenderHint(QPainter::Antialiasing);
        // Glyphs keep their units at whatever size they are drawn: a 48 pixel button with 24 units
        // gets a scale of 2, which doubles line widths too.
        painter.scale(image.width() / units, image.height() / units);
    }
    QPainter painter;
};

// Round caps add half the width at both ends: a line from 5 to 19 at width 3.2 covers 3.4 to 20.6.
// Leave that margin at the picture's edge.
QPen stroke(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void fillPolygon(QPainter& p, const QColor& colour, std::initializer_list<QPointF> points)
{
    // The painter keeps this state afterwards: photo and the next button go on to draw shapes
    // without an outline and rely on the pen still being off.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

// An arrow of shaft and head along the line from `from` to `to`.
void arrow(QPainter& p, const QColor& colour, QPointF from, QPointF to, qreal width = 2.4)
{
    // QLineF::angle counts anticlockwise with y upwards, while the picture's y grows downwards.
    // Hence the opposite signs in `back`, the unit vector pointing from the tip towards the tail.
    const QLineF line(from, to);
    const qreal angle = qDegreesToRadians(line.angle());
    const QPointF back(-std::cos(angle), std::sin(angle));
    const QPointF side(-back.y(), back.x());
    const qreal head = 5.0;
    p.setPen(stroke(colour, width));
    // The shaft stops 3 units short of the tip so that its round end stays hidden under the head.
    // From (4, 12) to (20, 12) it ends at x = 17, while the head's base lies at x = 15 with
    // corners at y = 8.5 and 15.5.
    p.drawLine(from, to + back * (head * 0.6));
    fillPolygon(p, colour, {to, to + back * head + side * (head * 0.7), to + back * head - side * (head * 0.7)});
}

// A circular arrow around (cx, cy): `span` degrees from `start`, head at the end.
void circularArrow(QPainter& p, const QColor& colour, QPointF centre, qreal radius, qreal start, qreal span)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Without this move the path would begin with a straight line from the origin to the arc.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, span);
    p.setPen(stroke(colour, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    const qreal end = qDegreesToRadians(start + span);
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // The head points along the arc's direction of travel.
    const qreal direction = span >= 0 ? 1.0 : -1.0;
    // The derivative of the point on the circle, with y downwards: at 0 degrees a positive span
    // gives (0, -1), straight up, and a negative span turns it round.
    const QPointF tangent(-std::sin(end) * direction, -std::cos(end) * direction);
    const QPointF normal(-tangent.y(), tangent.x());
    // The head starts where the arc ends and reaches 4 units past it, so the visible arrow covers
    // somewhat more than `span`.
    fillPolygon(p, colour, {tip + tangent * 4.0, tip - normal * 3.6, tip + normal * 3.6});
}

void speaker(QPainter& p)
{
    fillPolygon(p, kInk, {{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}});
}

// The import buttons draw this last, so it covers their lower right corner. Centre 18 plus radius
// 5.2 ends at 23.2, inside the 24 units.
void plusBadge(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(18, 18), 5.2, 5.2);
    p.setPen(stroke(Qt::white, 1.8));
    p.drawLine(QPointF(18, 15), QPointF(18, 21));
    p.drawLine(QPointF(15, 18), QPointF(21, 18));
}

void photo(QPainter& p, const QRectF& frame)
{
    p.setPen(stroke(kInk, 1.6));
    p.setBrush(Qt::white);
    p.drawRoundedRect(frame, 1.5, 1.5);
    const QRectF inner = frame.adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentLight);
    p.drawRect(inner);
    // The hills and the sun are placed by fractions of the inner area, so the same drawing serves
    // frames from 9 by 7 up to 24 by 18.
    fillPolygon(p, kAccent,
                {inner.bottomLeft(), {inner.left() + inner.width() * 0.4, inner.top() + inner.height() * 0.35},
                 {inner.left() + inner.width() * 0.65, inner.top() + inner.height() * 0.7},
                 {inner.left() + inner.width() * 0.8, inner.top() + inner.height() * 0.5}, inner.bottomRight()});
    // No pen is set here because fillPolygon has left it off. Both radii come from the height,
    // which keeps the sun round in a wide frame.
    p.setBrush(QColor(0xf2, 0xc2, 0x3c));
    p.drawEllipse(QPointF(inner.right() - inner.width() * 0.2, inner.top() + inner.height() * 0.25),
                  inner.height() * 0.14, inner.height() * 0.14);
}

// Draws at its own scale and puts the caller's transform, pen and brush back afterwards. The line
// width scales as well: 1.6 becomes 6.4 at scale 4.
void note(QPainter& p, QPointF base, qreal scale, const QColor& colour)
{
    p.save();
    p.translate(base);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // This inner pair limits the tilt to the note's head; the stem must stay upright.
    p.save();
    p.translate(3.5, 15);
    p.rotate(-20);
    p.drawEllipse(QPointF(0, 0), 3.6, 2.6);
    p.restore();
    p.setPen(stroke(colour, 1.6));
    p.drawLine(QPointF(6.4, 14.5), QPointF(6.4, 2));
    p.drawLine(QPointF(6.4, 2), QPointF(11.5, 5));
    p.restore();
}

void folder(QPainter& p)
{
    QPainterPath shape;
    shape.moveTo(2, 6);
    shape.lineTo(8, 6);
    shape.lineTo(10, 8);
    shape.lineTo(19, 8);
    shape.lineTo(19, 19);
    shape.lineTo(2, 19);
    shape.closeSubpath();
    p.setPen(stroke(kInk, 1.4));
    p.setBrush(QColor(0xf0, 0xc8, 0x60));
    p.drawPath(shape);
}

void bracket(QPainter& p, bool opening, qreal x)
{
    // `x` is the position of the upright, and the arms point inwards: an opening bracket at 3.5
    // reaches 7.5, a closing one at 20.5 reaches back to 16.5, which leaves room for the triangle
    // of playSegment.
    const qreal arm = opening ? 4 : -4;
    p.setPen(stroke(kInk, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{x + arm, 5}, {x, 5}, {x, 19}, {x + arm, 19}}));
}

// A filled shape and its outlined mirror image on either side of a dashed axis.
void mirrorGlyph(QPainter& p)
{
    // The outlined triangle has the same corners with x replaced by 24 - x, so 10.5 becomes 13.5
    // and 3 becomes 21. Change both together.
    fillPolygon(p, kInk, {{10.5, 5}, {10.5, 19}, {3, 19}});
    p.setPen(stroke(kInk, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({{13.5, 5}, {13.5, 19}, {21, 19}}));
    p.setPen(QPen(kAccent, 1.2, Qt::DashLine));
    p.drawLine(QPointF(12, 2), QPointF(12, 22));
}

using Glyph = std::function<void(QPainter&)>;

// One tool button of the skin. The object name becomes the selector in the style sheet, and the
// file name is used both to save the picture and to refer to it, so the two outputs stay in step.
struct Button {
    const char* objectName;
    const char* file;
    // Side length in pixels, for the picture and for the icon size in the style sheet. The glyph
    // is drawn in 24 units whatever this is.
    int size;
    // Empty when another entry draws the same file, as with delete_2 and btn_delete.png. The style
    // sheet still gets a rule for such an entry.
    Glyph draw;
};

// Every tool button of the main window and of the Edit Audio dialog gets its picture from here.
const QList<Button>& buttons()
{
    // Built once, on the first call, and then shared by main and writeStyleSheet.
    static const QList<Button> list = {
        {"play", "btn_play.png", 24, [](QPainter& p) { fillPolygon(p, kInk, {{7, 4.5}, {19.5, 12}, {7, 19.5}}); }},
        {"pause", "btn_pause.png", 24,
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawRoundedRect(QRectF(6, 5, 4.2, 14), 1, 1);
             p.drawRoundedRect(QRectF(13.8, 5, 4.2, 14), 1, 1);
         }},
        {"stop", "btn_stop.png", 24,
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
         }},
        {"previous", "btn_previous.png", 24,
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(kInk);
             p.drawRect(QRectF(5, 6, 2.6, 12));
             fillPolygon(p, kInk, {{19, 6}, {8.5, 12}, {19, 18}});
         }},
        {"next", "btn_next.png", 24,
         [](QPainter& p) {
             fillPolygon(p, kInk, {{5, 6}, {15.5, 12}, {5, 18}});
             p.setBrush(kInk);
             p.drawRect(QRectF(16.4, 6, 2.6, 12));
         }},
        {"mute", "btn_mute.png", 24,
         [](QPainter& p) {
             speaker(p);
             p.setPen(stroke(kRed, 2));
             p.drawLine(QPointF(15, 9), QPointF(21, 15));
             p.drawLine(QPointF(21, 9), QPointF(15, 15));
         }},
        {"unmute", "btn_unmute.png", 24,
         [](QPainter& p) {
             speaker(p);
             p.setPen(stroke(kInk, 1.8));
             p.setBrush(Qt::NoBrush);
             // drawArc takes sixteenths of a degree, counted anticlockwise from three o'clock:
             // both waves run from 50 degrees below the horizontal to 50 above it.
             p.drawArc(QRectF(9, 8, 8, 8), -50 * 16, 100 * 16);
             p.drawArc(QRectF(7, 5, 14, 14), -50 * 16, 100 * 16);
         }},
        {"importPicture", "btn_import_photo.png", 24,
         [](QPainter& p) {
             photo(p, QRectF(2, 4, 16, 13));
             plusBadge(p);
         }},
        {"importPictureDir", "btn_import_folder.png", 24,
         [](QPainter& p) {
             folder(p);
             plusBadge(p);
         }},
        {"importAudio", "btn_import_audio.png", 24,
         [](QPainter& p) {
             note(p, {3, 2}, 1.0, kInk);
             plusBadge(p);
         }},
        {"deleteClip", "btn_delete.png", 24,
         [](QPainter& p) {
             p.setPen(stroke(kRed, 3));
             p.drawLine(QPointF(6, 6), QPointF(18, 18));
             p.drawLine(QPointF(18, 6), QPointF(6, 18));
         }},
        {"turnLeft", "btn_turn_left.png", 24, [](QPainter& p) { circularArrow(p, kInk, {12, 13}, 7, -60, 270); }},
        {"turnRight", "btn_turn_right.png", 24, [](QPainter& p) { circularArrow(p, kInk, {12, 13}, 7, 240, -270); }},
        {"mirror", "btn_mirror.png", 24, [](QPainter& p) { mirrorGlyph(p); }},
        {"flip", "btn_flip.png", 24,
         [](QPainter& p) {
             // The mirror turned a quarter: the axis lies across.
             p.translate(12, 12);
             // Rotating between the two shifts turns the glyph about its centre (12, 12) and not
             // about the corner. Point (10.5, 5) lands on (19, 10.5), so the filled half comes out
             // on top.
             p.rotate(90);
             p.translate(-12, -12);
             mirrorGlyph(p);
         }},
        {"autoRotate", "btn_auto_rotate.png", 24,
         [](QPainter& p) {
             photo(p, QRectF(7.5, 8.5, 9, 7));
             // Two arcs of 140 degrees leave equal gaps of 40: one runs from 100 to 240, the other
             // from 280 to 420, which is 60 again. The arrowheads reach into those gaps.
             circularArrow(p, kAccent, {12, 12}, 9, 100, 140);
             circularArrow(p, kAccent, {12, 12}, 9, 280, 140);
         }},
        {"restore", "btn_restore.png", 24,
         [](QPainter& p) {
             QPainterPath path;
             path.moveTo(7, 10);
             path.cubicTo(QPointF(11, 5), QPointF(20, 7), QPointF(19, 14));
             path.cubicTo(QPointF(18.5, 18), QPointF(15, 20), QPointF(11, 19.5));
             p.setPen(stroke(kInk, 2.2));
             p.setBrush(Qt::NoBrush);
             p.drawPath(path);
             fillPolygon(p, kInk, {{4, 6}, {10.5, 7}, {6, 13}});
         }},
        {"moveLeft", "btn_move_left.png", 24, [](QPainter& p) { arrow(p, kInk, {20, 12}, {4, 12}); }},
        {"moveRight", "btn_move_right.png", 24, [](QPainter& p) { arrow(p, kInk, {4, 12}, {20, 12}); }},
        {"moveUp", "btn_move_up.png", 24, [](QPainter& p) { arrow(p, kInk, {12, 20}, {12, 4}); }},
        {"moveDown", "btn_move_down.png", 24, [](QPainter& p) { arrow(p, kInk, {12, 4}, {12, 20}); }},
        {"add", "btn_add.png", 24,
         [](QPainter& p) {
             p.setPen(stroke(kGreen, 3.2));
             p.drawLine(QPointF(12, 5), QPointF(12, 19));
             p.drawLine(QPointF(5, 12), QPointF(19, 12));
         }},
        {"delete_2", "btn_delete.png", 24, nullptr},
        {"playSegment", "btn_play_segment.png", 24,
         [](QPainter& p) {
             bracket(p, true, 3.5);
             bracket(p, false, 20.5);
             fillPolygon(p, kInk, {{9, 7.5}, {16, 12}, {9, 16.5}});
         }},
        {"setInPoint", "btn_set_in.png", 24,
         [](QPainter& p) {
             bracket(p, true, 6);
             arrow(p, kAccent, {21, 12}, {10, 12}, 2.0);
         }},
        {"setOutPoint", "btn_set_out.png", 24,
         [](QPainter& p) {
             bracket(p, false, 18);
             arrow(p, kAccent, {3, 12}, {14, 12}, 2.0);
         }},
        {"syncAlbum", "btn_sync.png", 24,
         [](QPainter& p) {
             // Starts 180 degrees apart make the arrows chase each other. The arcs of 150 degrees
             // leave 30 degrees between them for the heads.
             circularArrow(p, kAccent, {12, 12}, 7.5, 20, 150);
             circularArrow(p, kAccent, {12, 12}, 7.5, 200, 150);
         }},
        {"burn", "btn_burn.png", 48,
         [](QPainter& p) {
             // The gradient's centre sits up and left of the disc's centre (12, 12), which puts
             // the highlight there. The coordinates are still in 24 units although this picture is
             // 48 pixels wide.
             QRadialGradient shine(QPointF(9, 9), 14);
             shine.setColorAt(0, QColor(0xf4, 0xf7, 0xfb));
             shine.setColorAt(0.6, QColor(0xb8, 0xc8, 0xdc));
             shine.setColorAt(1, QColor(0x8a, 0x9c, 0xb4));
             p.setPen(stroke(kInk, 0.7));
             p.setBrush(shine);
             p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
             p.setBrush(QColor(0xe6, 0xec, 0xf3));
             p.drawEllipse(QPointF(12, 12), 3.4, 3.4);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(12, 12), 1.4, 1.4);
             p.setPen(Qt::NoPen);
             p.setBrush(kRed);
             p.drawEllipse(QPointF(18.5, 18.5), 4, 4);
         }},
    };
    return list;
}

// Needs an entry with a `draw` function; calling an empty one throws std::bad_function_call, so
// main tests for it first.
QImage drawButton(const Button& button)
{
    QImage image = canvas(button.size, button.size);
    Pen pen(image, 24);
    button.draw(pen.painter);
    return image;
}

// Photo strip: the transition item between two photos (shown at 36 by 27).
QImage drawTransition()
{
    QImage image = canvas(72, 54);
    Pen pen(image, 72);
    QPainter& p = pen.painter;
    p.setPen(stroke(kGrey, 2));
    p.setBrush(QColor(0xf4, 0xf6, 0xf9));
    p.drawRoundedRect(QRectF(2, 2, 68, 50), 6, 6);
    p.setPen(Qt::NoPen);
    // The alpha of 170 lets the first card show through where the second overlaps it, from 32 to
    // 38 across.
    p.setBrush(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 170));
    p.drawRoundedRect(QRectF(12, 12, 26, 20), 3, 3);
    p.setBrush(QColor(0xf2, 0xa2, 0x3c, 170));
    p.drawRoundedRect(QRectF(32, 22, 26, 20), 3, 3);
    arrow(p, kInk, {18, 44}, {54, 44}, 2.4);
    return image;
}

// Audio strip: the clip head (stretched to the clip's height) and the tiled clip body. The clip's
// text starts 30 pixels in, right of the head.
QImage drawAudioHead()
{
    QImage image = canvas(28, 26);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 26);
    fill.setColorAt(0, kAccent.lighter(120));
    fill.setColorAt(1, kAccent.darker(115));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Six units wider than the canvas, so the rounded right corners are cut off and the head ends
    // in a straight edge against the body.
    p.drawRoundedRect(QRectF(0, 0, 34, 26), 5, 5);
    note(p, {6, 4}, 0.9, Qt::white);
    return image;
}

QImage drawAudioBody()
{
    QImage image(16, 26, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xdd, 0xe9, 0xf6));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb4, 0xcb, 0xe6));
    // A few bars of a waveform; the tile repeats every 16 pixels.
    const int heights[] = {6, 12, 8, 16, 10, 14, 7, 11};
    // Bars are one pixel wide with a one-pixel gap, centred on y = 13, half the tile's height. The
    // last one starts at 14, so column 15 stays free and the pattern continues evenly in the next
    // tile.
    for (int i = 0; i < 8; ++i)
        p.drawRect(QRectF(i * 2, 13 - heights[i] / 2.0, 1, heights[i]));
    return image;
}

QImage drawStripLabel(int height, bool photos)
{
    QImage image = canvas(40, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The symbol is square, at most 32 pixels, with at least 2 pixels spare above and below.
    // Heights of 72 and 36 both give 32, and the shift then puts its corner at (4, 20) or (4, 2).
    const qreal side = qMin(32, height - 4);
    p.translate((40 - side) / 2, (height - side) / 2);
    p.scale(side / 24, side / 24);
    if (photos)
        photo(p, QRectF(1, 4, 22, 16));
    else
        note(p, {5, 2}, 1.1, kAccent);
    return image;
}

QImage drawGettingStarted()
{
    QImage image(480, 360, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 360);
    back.setColorAt(0, QColor(0x24, 0x2c, 0x36));
    back.setColorAt(1, QColor(0x10, 0x14, 0x1a));
    p.fillRect(image.rect(), back);
    // Both photos get their own save and restore, otherwise the second would inherit the tilt and
    // scale of the first. The second is painted later and so lies on top where they overlap.
    p.save();
    p.translate(120, 70);
    p.rotate(-8);
    p.scale(6, 6);
    photo(p, QRectF(0, 0, 24, 18));
    p.restore();
    p.save();
    p.translate(230, 95);
    p.rotate(6);
    p.scale(6.5, 6.5);
    photo(p, QRectF(0, 0, 24, 18));
    p.restore();
    note(p, {330, 40}, 4.0, kAccentLight);
    // Pointing down to the import buttons below the strips.
    p.scale(4, 4);
    // In pixels this runs from (240, 232) to (240, 336) with a shaft 12 wide, as the scale also
    // applies to the line width and the head.
    arrow(p, kAccentLight, {60, 58}, {60, 84}, 3.0);
    return image;
}

// The row icons of the progress dialog: 16 by 16, animated while working. GIF keeps 216 colours,
// so they are drawn in colours it holds exactly.
const QColor kGifGrey(153, 153, 153);
// Channels of the colour cube are multiples of 51, here 1, 2 and 4 times. A value in between would
// be rounded by the GIF writer.
const QColor kGifBlue(51, 102, 204);
const QColor kGifPaleBlue(153, 204, 255);

QImage drawStepIcon(const std::function<void(QPainter&)>& draw)
{
    QImage image = canvas(16, 16);
    Pen pen(image, 16);
    draw(pen.painter);
    return image;
}

void drawStepIcons()
{
    // With a single frame writeGif leaves out the loop block, so the delay of 0 has nothing to
    // time.
    saveGif({drawStepIcon([](QPainter& p) {
                p.setPen(stroke(kGifGrey, 1.6));
                p.setBrush(Qt::white);
                p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
            })},
            QStringLiteral("idle.gif"), 0);
    saveGif({drawStepIcon([](QPainter& p) {
                p.setPen(Qt::NoPen);
                // This one is not a cube colour: (46, 158, 79) is stored as (51, 153, 102).
                p.setBrush(kGreen);
                p.drawEllipse(QPointF(8, 8), 7.5, 7.5);
                p.setPen(stroke(Qt::white, 2.2));
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(QPolygonF({{4.5, 8.5}, {7, 11}, {11.5, 5.5}}));
            })},
            QStringLiteral("success.gif"), 0);
    saveGif({drawStepIcon([](QPainter& p) {
                p.setPen(Qt::NoPen);
                // Rounded as well: (200, 58, 50) is stored as (204, 51, 51).
                p.setBrush(kRed);
                p.drawEllipse(QPointF(8, 8), 7.5, 7.5);
                p.setPen(stroke(Qt::white, 2.2));
                p.drawLine(QPointF(5, 5), QPointF(11, 11));
                p.drawLine(QPointF(11, 5), QPointF(5, 11));
            })},
            QStringLiteral("fail.gif"), 0);
    // Eight frames of a spinner: a bright dot travelling round a ring of dim ones.
    QList<QImage> frames;
    for (int frame = 0; frame < 8; ++frame) {
        frames.append(drawStepIcon([frame](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (int dot = 0; dot < 8; ++dot) {
                const qreal angle = qDegreesToRadians(dot * 45.0);
                // Counts how many frames ago the bright dot was here; adding 8 keeps the remainder
                // from going negative. In frame 0, dot 0 has age 0 and is bright, while dots 7 and
                // 6 have ages 1 and 2 and form the pale tail.
                const int age = (frame - dot + 8) % 8;
                p.setBrush(age == 0 ? kGifBlue : age < 3 ? kGifPaleBlue : kGifGrey);
                // Sine for x and minus cosine for y put dot 0 at the top and number the dots
                // clockwise.
                p.drawEllipse(QPointF(8 + 5.5 * std::sin(angle), 8 - 5.5 * std::cos(angle)), 1.9, 1.9);
            }
        }));
    }
    // Eight frames of 10 hundredths of a second make one turn last 0.8 seconds.
    saveGif(frames, QStringLiteral("work.gif"), 10);
}

// The clip slider of the Edit Audio dialog (30 pixels high): track and band keep borders of 2, 3,
// 2, 3 pixels when stretched.
void drawSlider()
{
    auto bar = [](const QColor& top, const QColor& bottom, const QColor& edge) {
        QImage image = canvas(32, 8);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, 8);
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        // The half-pixel offset puts the one-pixel outline on whole pixels, which keeps the
        // straight edges sharp. With a radius of 2.5 the corners stay within 3 pixels of the ends,
        // the part that is not stretched.
        p.drawRoundedRect(QRectF(0.5, 0.5, 31, 7), 2.5, 2.5);
        return image;
    };
    savePng(bar(QColor(0xd4, 0xd9, 0xdf), QColor(0xee, 0xf1, 0xf4), QColor(0x98, 0xa2, 0xad)),
            QStringLiteral("slider_fore.png"));
    savePng(bar(kAccent.lighter(130), kAccent, kAccent.darker(130)), QStringLiteral("slider_clip.png"));
    savePng(bar(QColor(0xc4, 0xcc, 0xd6), QColor(0xb0, 0xba, 0xc6), QColor(0x98, 0xa2, 0xad)),
            QStringLiteral("slider_clip_disabled.png"));

    auto tag = [](bool start) {
        QImage image = canvas(8, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (!start) {
            // Maps x to 8 - x, so the end tag is the mirror image of the start tag and leans on
            // the range with its left edge.
            p.translate(8, 0);
            p.scale(-1, 1);
        }
        // The start tag stands left of the range and leans on it with its right edge.
        fillPolygon(p, kAccent.darker(120), {{5.5, 0}, {8, 0}, {8, 16}, {5.5, 16}});
        fillPolygon(p, kAccent.darker(120), {{5.5, 0}, {0, 0}, {0, 3}, {5.5, 6}});
        return image;
    };
    savePng(tag(true), QStringLiteral("slider_clip_start.png"));
    savePng(tag(false), QStringLiteral("slider_clip_end.png"));

    // The enabled and disabled thumbs differ only in `edge`, the colour of the outline and the
    // grip line; the fill is the same.
    auto thumb = [](const QColor& edge) {
        QImage image = canvas(12, 20);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 12, 0);
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor(0xd8, 0xde, 0xe5));
        p.setPen(QPen(edge, 1.2));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 1, 10, 18), 3, 3);
        p.setPen(QPen(edge, 1));
        p.drawLine(QPointF(6, 6), QPointF(6, 14));
        return image;
    };
    savePng(thumb(kInk), QStringLiteral("slider_thumb.png"));
    savePng(thumb(kGrey), QStringLiteral("slider_thumb_disabled.png"));
}

void writeStyleSheet()
{
    QFile file(g_folder + QStringLiteral("/tessaly.qss"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "ozfc_skingen: cannot write tessaly.qss\n");
        g_failed = true;
        return;
    }
    QTextStream out(&file);
    // The tops go with the picture heights, so that the parts are centred on y = 15 of the 30
    // pixel slider: 11 + 8 / 2, 7 + 16 / 2 and 5 + 20 / 2. When a height changes in drawSlider,
    // its top must follow.
    out << "/* Default skin. \"skin:\" is the skin's folder; the framework sets it before applying this. */\n"
           "OzSliderBar {\n"
           "    qproperty-horiMargin: 8;\n"
           "    qproperty-foreTop: 11;\n"
           "    qproperty-fore: \"skin:slider_fore.png\";\n"
           "    qproperty-clipForeTop: 11;\n"
           "    qproperty-clipFore: \"skin:slider_clip.png\";\n"
           "    qproperty-clipForeSelected: \"skin:slider_clip.png\";\n"
           "    qproperty-diableclipFore: \"skin:slider_clip_disabled.png\";\n"
           "    qproperty-clipTagTop: 7;\n"
           "    qproperty-clipStart: \"skin:slider_clip_start.png\";\n"
           "    qproperty-clipEnd: \"skin:slider_clip_end.png\";\n"
           "    qproperty-thumbTop: 5;\n"
           "    qproperty-thumb: \"skin:slider_thumb.png\";\n"
           "    qproperty-disableThumb: \"skin:slider_thumb_disabled.png\";\n"
           "}\n";
    for (const Button& button : buttons()) {
        // The play entry, for example, gives QToolButton#play the picture skin:btn_play.png and an
        // icon size of 24px 24px.
        out << "QToolButton#" << button.objectName << " { qproperty-icon: url(skin:" << button.file
            << "); qproperty-iconSize: " << button.size << "px " << button.size << "px; }\n";
    }
    // These file names must match the ones main saves the pictures under.
    out << "QLabel#gettingStart { qproperty-pixmap: url(skin:getting_start.png); }\n"
           "QLabel#label_album { qproperty-pixmap: url(skin:strip_photo.png); }\n"
           "QLabel#label_audio { qproperty-pixmap: url(skin:strip_audio.png); }\n";
    if (!file.flush())
        g_failed = true;
}

} // namespace

// Writes the whole skin into the folder given as the single argument. The exit status is 2 for
// wrong usage and 1 when the folder cannot be made or g_failed was set. No QGuiApplication is
// created, so the drawings must keep to shapes on a QImage; text or a QPixmap would need one.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ozfc_skingen <output folder>\n");
        return 2;
    }
    g_folder = QFile::decodeName(argv[1]);
    // mkpath also succeeds when the folder is already there, so the tool can run again over an
    // earlier skin. This has to come first, as saving a picture does not create folders.
    if (!QDir().mkpath(g_folder)) {
        std::fprintf(stderr, "ozfc_skingen: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const Button& button : buttons()) {
        if (button.draw)
            savePng(drawButton(button), QString::fromLatin1(button.file));
    }
    // Unlike the strip labels and the slider parts, this picture, head.png and body.png are not
    // named in the style sheet.
    savePng(drawTransition(), QStringLiteral("transition.png"));
    savePng(drawAudioHead(), QStringLiteral("head.png"));
    savePng(drawAudioBody(), QStringLiteral("body.png"));
    savePng(drawStripLabel(72, true), QStringLiteral("strip_photo.png"));
    savePng(drawStripLabel(36, false), QStringLiteral("strip_audio.png"));
    savePng(drawGettingStarted(), QStringLiteral("getting_start.png"));
    drawStepIcons();
    drawSlider();
    writeStyleSheet();
    return g_failed ? 1 : 0;
}
