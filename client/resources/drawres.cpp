// corvane_drawres: draws the client's pictures at build time.
//
//   corvane_drawres <images.txt> <resource-folder> <program-folder>
//
// Every line of images.txt names one picture (prefix, path, size, glyph, colours); the picture
// is drawn with QPainter and written under <resource-folder>/<prefix>/<path>, or under
// <program-folder>/<path> for the prefix "bin". GIF pictures are written by a small encoder of
// our own (Qt has no GIF writer). The output is the same on every run.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// One parsed line of the list. An invalid bg means that no background is painted, and Draw also
// uses that to choose the glyph's size.
struct Entry {
  QString prefix, path, glyph;
  int w = 0, h = 0;
  QColor fg, bg;
};

// The width is in painter units and scales with the glyph: 7 units in a 50-pixel picture without
// background give 3.5 pixels. Round caps reach half the width beyond each end point, so strokes
// near the edge of the box need that much room.
QPen Stroke(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Glyphs are drawn in a 100 x 100 box centred on (0, 0).
void DrawCamera(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 7));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(-40, -22, 56, 44), 8, 8);
  QPainterPath lens;
  lens.moveTo(20, -6);
  lens.lineTo(40, -18);
  lens.lineTo(40, 18);
  lens.lineTo(20, 6);
  lens.closeSubpath();
  p.drawPath(lens);
}

void DrawMic(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 7));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(-12, -40, 24, 48), 12, 12);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From 200
  // over 140 degrees is the lower bow; its lowest point is y = -22 + 46 = 24, where the stem
  // starts.
  p.drawArc(QRectF(-26, -22, 52, 46), 200 * 16, 140 * 16);
  p.drawLine(QPointF(0, 24), QPointF(0, 38));
  p.drawLine(QPointF(-14, 38), QPointF(14, 38));
}

void DrawSlash(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 8));
  p.drawLine(QPointF(-38, -38), QPointF(38, 38));
}

void DrawDesk(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 7));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(-40, -32, 80, 50), 5, 5);
  p.drawLine(QPointF(0, 18), QPointF(0, 32));
  p.drawLine(QPointF(-20, 34), QPointF(20, 34));
}

// Leaves the painter without a pen, so a caller that adds lines afterwards has to set one again.
void DrawPerson(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(0, -14), 18, 18);
  QPainterPath body;
  body.moveTo(-34, 40);
  body.cubicTo(-34, 8, 34, 8, 34, 40);
  body.closeSubpath();
  p.drawPath(body);
}

void DrawCalendar(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 6));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(-36, -30, 72, 66), 6, 6);
  p.drawLine(QPointF(-36, -12), QPointF(36, -12));
  p.drawLine(QPointF(-18, -40), QPointF(-18, -22));
  p.drawLine(QPointF(18, -40), QPointF(18, -22));
}

void DrawTick(QPainter& p, const QColor& c, double scale = 1.0) {
  p.setPen(Stroke(c, 9 * scale));
  QPainterPath t;
  t.moveTo(-26 * scale, 2 * scale);
  t.lineTo(-8 * scale, 20 * scale);
  t.lineTo(28 * scale, -18 * scale);
  p.setBrush(Qt::NoBrush);
  p.drawPath(t);
}

// The shape points right at angle 0. With y pointing down, positive angles turn clockwise, so 90
// moves the tip from (12, 0) to (0, 12). Save and restore keep the rotation from reaching later
// drawing.
void DrawChevron(QPainter& p, const QColor& c, double angle) {
  p.save();
  p.rotate(angle);
  p.setPen(Stroke(c, 9));
  p.drawLine(QPointF(-10, -22), QPointF(12, 0));
  p.drawLine(QPointF(12, 0), QPointF(-10, 22));
  p.restore();
}

// Expects the origin at the centre of the picture and the scale already set by Draw. A name that
// matches no branch draws nothing and raises no error, so the picture is still written with just
// its background.
void DrawGlyph(QPainter& p, const QString& g, const QColor& c, const QColor& bg) {
  // Draw leaves the background brush set; without this reset the outlined shapes would be filled
  // with it.
  p.setBrush(Qt::NoBrush);
  if (g == "plus") {
    p.setPen(Stroke(c, 9));
    p.drawLine(QPointF(-28, 0), QPointF(28, 0));
    p.drawLine(QPointF(0, -28), QPointF(0, 28));
  } else if (g == "minus") {
    p.setPen(Stroke(c, 8));
    p.drawLine(QPointF(-26, 0), QPointF(26, 0));
  } else if (g == "close") {
    p.setPen(Stroke(c, 8));
    p.drawLine(QPointF(-24, -24), QPointF(24, 24));
    p.drawLine(QPointF(24, -24), QPointF(-24, 24));
  } else if (g == "tick") {
    DrawTick(p, c);
  } else if (g == "chevron_right") {
    DrawChevron(p, c, 0);
  } else if (g == "chevron_left") {
    DrawChevron(p, c, 180);
  } else if (g == "chevron_down") {
    DrawChevron(p, c, 90);
  } else if (g == "triangle_up") {
    QPainterPath t;
    t.moveTo(-50, 50);
    t.lineTo(0, -50);
    t.lineTo(50, 50);
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(t);
  } else if (g == "camera") {
    DrawCamera(p, c);
  } else if (g == "camera_slash") {
    DrawCamera(p, c);
    DrawSlash(p, c);
  } else if (g == "camera_plus" || g == "camera_minus") {
    // Shrinks and shifts the camera to free the upper right corner for the sign: x from -40..40
    // becomes -40..24, and the body's top edge moves from -22 to -11.6.
    p.save();
    p.translate(-8, 6);
    p.scale(0.8, 0.8);
    DrawCamera(p, c);
    p.restore();
    p.setPen(Stroke(c, 7));
    p.drawLine(QPointF(22, -32), QPointF(42, -32));
    if (g == "camera_plus") p.drawLine(QPointF(32, -42), QPointF(32, -22));
  } else if (g == "mic") {
    DrawMic(p, c);
  } else if (g == "mic_slash") {
    DrawMic(p, c);
    DrawSlash(p, c);
  } else if (g == "trash") {
    p.setPen(Stroke(c, 7));
    p.drawLine(QPointF(-32, -26), QPointF(32, -26));
    p.drawLine(QPointF(-10, -36), QPointF(10, -36));
    p.drawRoundedRect(QRectF(-24, -18, 48, 56), 5, 5);
    p.drawLine(QPointF(-8, -6), QPointF(-8, 26));
    p.drawLine(QPointF(8, -6), QPointF(8, 26));
  } else if (g == "pencil") {
    p.save();
    // Turned 45 degrees clockwise, the tip at (0, 38) ends up at the lower left, near (-27, 27).
    p.rotate(45);
    p.setPen(Stroke(c, 7));
    p.drawRect(QRectF(-10, -38, 20, 56));
    QPainterPath tip;
    tip.moveTo(-10, 18);
    tip.lineTo(0, 38);
    tip.lineTo(10, 18);
    p.drawPath(tip);
    p.restore();
  } else if (g == "eraser") {
    p.save();
    p.rotate(-35);
    p.setPen(Stroke(c, 7));
    p.drawRoundedRect(QRectF(-34, -16, 68, 32), 6, 6);
    p.drawLine(QPointF(-4, -16), QPointF(-4, 16));
    p.restore();
  } else if (g == "face") {
    p.setPen(Stroke(c, 6));
    p.drawEllipse(QPointF(0, 0), 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(-12, -8), 5, 5);
    p.drawEllipse(QPointF(12, -8), 5, 5);
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-18, -6, 36, 28), 200 * 16, 140 * 16);
  } else if (g == "host") {
    DrawPerson(p, c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath crown;
    crown.moveTo(-18, -40);
    crown.lineTo(-10, -48);
    crown.lineTo(0, -40);
    crown.lineTo(10, -48);
    crown.lineTo(18, -40);
    crown.closeSubpath();
    p.drawPath(crown);
  } else if (g == "person") {
    DrawPerson(p, c);
  } else if (g == "grid") {
    p.setPen(Stroke(c, 6));
    // The squares span -34..-4 and 4..34 on both axes. The 8-unit gap, less the 6-unit stroke,
    // leaves 2 units visible between them.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        p.drawRoundedRect(QRectF(-34 + i * 38, -34 + j * 38, 30, 30), 4, 4);
  } else if (g == "exit") {
    p.setPen(Stroke(c, 7));
    p.drawLine(QPointF(-6, -36), QPointF(-36, -36));
    p.drawLine(QPointF(-36, -36), QPointF(-36, 36));
    p.drawLine(QPointF(-36, 36), QPointF(-6, 36));
    p.drawLine(QPointF(-14, 0), QPointF(36, 0));
    p.drawLine(QPointF(22, -14), QPointF(36, 0));
    p.drawLine(QPointF(22, 14), QPointF(36, 0));
  } else if (g == "dots") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = -1; i <= 1; ++i)
      p.drawEllipse(QPointF(i * 26, 0), 8, 8);
  } else if (g == "minus_circle") {
    p.setPen(Stroke(c, 6));
    p.drawEllipse(QPointF(0, 0), 36, 36);
    p.drawLine(QPointF(-18, 0), QPointF(18, 0));
  } else if (g == "share") {
    DrawDesk(p, c);
    p.setPen(Stroke(c, 6));
    p.drawLine(QPointF(0, 8), QPointF(0, -20));
    p.drawLine(QPointF(-10, -10), QPointF(0, -20));
    p.drawLine(QPointF(10, -10), QPointF(0, -20));
  } else if (g == "invite") {
    DrawPerson(p, c);
    p.setPen(Stroke(bg.isValid() ? bg : QColor("#467cff"), 7));
    p.drawLine(QPointF(24, -34), QPointF(44, -34));
    p.drawLine(QPointF(34, -44), QPointF(34, -24));
  } else if (g == "calendar") {
    DrawCalendar(p, c);
  } else if (g == "calendar_tick") {
    DrawCalendar(p, c);
    p.save();
    // Moves the tick below the calendar's header line at y = -12: its highest point is -18 * 0.6 +
    // 12 = 1.2.
    p.translate(0, 12);
    DrawTick(p, c, 0.6);
    p.restore();
  } else if (g == "chat") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(-34, -28, 68, 50));
    QPainterPath tail;
    tail.moveTo(-18, 14);
    tail.lineTo(-26, 34);
    tail.lineTo(0, 20);
    tail.closeSubpath();
    p.drawPath(tail);
  } else if (g == "lock") {
    p.setPen(Stroke(c, 7));
    p.drawRoundedRect(QRectF(-28, -6, 56, 42), 6, 6);
    // The upper half of an ellipse centred at y = -14. It ends at (-18, -14) and (18, -14), where
    // the two short lines take over down to the body at y = -6.
    p.drawArc(QRectF(-18, -36, 36, 44), 0, 180 * 16);
    p.drawLine(QPointF(-18, -14), QPointF(-18, -6));
    p.drawLine(QPointF(18, -14), QPointF(18, -6));
  } else if (g == "gear") {
    p.setPen(Stroke(c, 7));
    p.drawEllipse(QPointF(0, 0), 14, 14);
    p.drawEllipse(QPointF(0, 0), 30, 30);
    // Eight teeth, 45 degrees apart, each running from the outer ring at radius 30 out to 42.
    for (int i = 0; i < 8; ++i) {
      const double a = i * M_PI / 4;
      p.drawLine(QPointF(30 * std::cos(a), 30 * std::sin(a)), QPointF(42 * std::cos(a), 42 * std::sin(a)));
    }
  } else if (g == "speaker") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath s;
    s.moveTo(-36, -12);
    s.lineTo(-18, -12);
    s.lineTo(4, -32);
    s.lineTo(4, 32);
    s.lineTo(-18, 12);
    s.lineTo(-36, 12);
    s.closeSubpath();
    p.drawPath(s);
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    // Both waves cover 60 degrees on either side of three o'clock, so they open away from the
    // cone.
    p.drawArc(QRectF(-8, -20, 36, 40), -60 * 16, 120 * 16);
    p.drawArc(QRectF(-12, -34, 56, 68), -60 * 16, 120 * 16);
  } else if (g == "desk") {
    DrawDesk(p, c);
  } else if (g == "dot") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0, 0), 46, 46);
  } else if (g == "hand") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Fingers are 10 wide at a step of 13, which leaves gaps of 3. The outer two start 8 lower,
    // and all four reach past y = -4 into the palm drawn next, so no seam shows.
    for (int i = 0; i < 4; ++i)
      p.drawRoundedRect(QRectF(-26 + i * 13, -40 + (i == 0 || i == 3 ? 8 : 0), 10, 44), 5, 5);
    p.drawRoundedRect(QRectF(-26, -4, 50, 42), 14, 14);
    p.save();
    p.translate(26, 4);
    p.rotate(-35);
    p.drawRoundedRect(QRectF(-5, -22, 10, 30), 5, 5);
    p.restore();
  } else if (g == "mouse") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath m;
    m.moveTo(-18, -36);
    m.lineTo(-18, 24);
    m.lineTo(-4, 10);
    m.lineTo(8, 36);
    m.lineTo(16, 32);
    m.lineTo(4, 6);
    m.lineTo(22, 6);
    m.closeSubpath();
    p.drawPath(m);
  } else if (g == "box" || g == "box_tick") {
    p.setPen(Stroke(c, 6));
    if (g == "box") p.drawRoundedRect(QRectF(-38, -38, 76, 76), 8, 8);
    if (g == "box_tick") DrawTick(p, c);
  } else if (g == "sliders") {
    p.setPen(Stroke(c, 6));
    // One counter sets both the row and the knob, which puts the knobs on a diagonal: (-16, -26),
    // (0, 0) and (16, 26).
    for (int i = -1; i <= 1; ++i) {
      p.drawLine(QPointF(-34, i * 26), QPointF(34, i * 26));
      p.setBrush(c);
      p.drawEllipse(QPointF(i * 16, i * 26), 7, 7);
      p.setBrush(Qt::NoBrush);
    }
  } else if (g == "logo") {
    p.setPen(Stroke(c, 9));
    // Starting at 45 and sweeping 270 degrees leaves the ring open for 90 degrees on the right.
    p.drawArc(QRectF(-34, -34, 68, 68), 45 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0, 0), 10, 10);
  }
}

// Each frame turns the ring back by 45 degrees, so frame 8 would equal frame 0 and the eight
// frames drawn by main loop without a jump.
void DrawSpinnerFrame(QPainter& p, const QColor& c, int frame) {
  for (int i = 0; i < 8; ++i) {
    const double a = (i - frame) * M_PI / 4;
    QColor dot = c;
    // The opacity runs from 0.15 for i = 0 to about 0.89 for i = 1, then falls step by step to
    // about 0.26 for i = 7. The brightest dot therefore leads and the others fade behind it.
    dot.setAlphaF(0.15 + 0.85 * ((8 - i) % 8) / 8.0);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QPointF(32 * std::cos(a), 32 * std::sin(a)), 8, 8);
  }
}

// Glyphs that depend on the real picture size are drawn in pixels and return early. The rest share
// the centred 100-unit box set up at the end. The frame number matters to "spinner" alone.
QImage Draw(const Entry& e, int frame = 0) {
  QImage img(e.w, e.h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
  // it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF full(0, 0, e.w, e.h);
  const double side = std::min(e.w, e.h);
  if (e.glyph == "switch_off" || e.glyph == "switch_on") {
    const bool on = e.glyph == "switch_on";
    // Insets of 12 percent above and below and 2 pixels at the sides. For 100 x 50 the track is 38
    // high and spans x = 2..98, the knob radius is 19 - 4 = 15, and the knob's centre lies at x =
    // 79 when on and 21 when off.
    const QRectF track = full.adjusted(2, e.h * 0.12, -2, -e.h * 0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(e.bg);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    p.setBrush(e.fg);
    const double r = track.height() / 2 - 4;
    p.drawEllipse(QPointF(on ? track.right() - r - 4 : track.left() + r + 4, track.center().y()), r, r);
    return img;
  }
  if (e.glyph == "banner") {
    QLinearGradient grad(0, 0, e.w, e.h);
    grad.setColorAt(0, e.bg);
    grad.setColorAt(1, e.bg.lighter(160));
    p.fillRect(full, grad);
    p.setPen(QColor(255, 255, 255, 40));
    // Each circle moves right by 8 percent of the width and grows by 30 pixels, from radius 60 to
    // 210. What leaves the picture is clipped.
    for (int i = 0; i < 6; ++i)
      p.drawEllipse(QPointF(e.w * (0.55 + i * 0.08), e.h * 0.9), 60.0 + i * 30, 60.0 + i * 30);
    return img;
  }
  if (e.glyph == "groove") {
    p.setPen(Qt::NoPen);
    p.setBrush(e.fg);
    // The bar takes the middle half of the height with fully round ends: a height of 20 gives y =
    // 5..15 and a radius of 5.
    p.drawRoundedRect(QRectF(0, e.h * 0.25, e.w, e.h * 0.5), e.h * 0.25, e.h * 0.25);
    return img;
  }
  if (e.glyph == "handle") {
    p.setPen(Qt::NoPen);
    p.setBrush(e.bg);
    p.drawRoundedRect(full.adjusted(1, 1, -1, -1), 4, 4);
    p.setPen(Stroke(e.fg, 2));
    p.drawLine(QPointF(e.w / 2.0, e.h * 0.3), QPointF(e.w / 2.0, e.h * 0.7));
    return img;
  }
  if (e.glyph == "swatch" || e.glyph == "swatch_ring") {
    const bool ring = e.glyph == "swatch_ring";
    p.setPen(QPen(QColor("#9aa3ad"), 2));
    p.setBrush(e.fg);
    // The ring variant shrinks the dot to make room. For a side of 40 its radius is 11 instead of
    // 16, its border ends at 12, and the ring covers 15 to 19, which leaves a gap of 3 pixels.
    p.drawEllipse(full.center(), side / 2 - (ring ? 9 : 4), side / 2 - (ring ? 9 : 4));
    if (ring) {
      p.setPen(QPen(QColor("#1e476a"), 4));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(full.center(), side / 2 - 3, side / 2 - 3);
    }
    return img;
  }
  if (e.glyph == "placeholder") {
    // A full picture: the glyph small in the middle of a plain background.
    p.fillRect(full, e.bg);
    p.translate(full.center());
    // The 100-unit glyph box takes a quarter of the shorter side: 75 pixels in a 400 x 300
    // picture.
    p.scale(side / 400.0, side / 400.0);
    DrawGlyph(p, "camera_slash", e.fg, e.bg);
    return img;
  }
  if (e.bg.isValid()) {
    p.setPen(Qt::NoPen);
    p.setBrush(e.bg);
    p.drawRoundedRect(full, side * 0.2, side * 0.2);
  }
  p.translate(full.center());
  // The shorter side decides, so glyphs are not distorted in oblong pictures. On a background the
  // box shrinks to 80 percent, which leaves a margin of a tenth of that side at its edges.
  p.scale(side / 100.0 * (e.bg.isValid() ? 0.8 : 1.0), side / 100.0 * (e.bg.isValid() ? 0.8 : 1.0));
  if (e.glyph == "spinner") {
    DrawSpinnerFrame(p, e.fg, frame);
  } else {
    DrawGlyph(p, e.glyph, e.fg, e.bg);
  }
  return img;
}

// A GIF89a writer for small looping animations. The picture data is stored as literal LZW codes
// with a clear code before the table would grow past 9 bits, which every decoder reads.
class GifWriter {
 public:
  // Maps the frames onto one shared palette, builds the file in memory and writes it last, so
  // running out of colours leaves no partial file. The size is taken from the first frame and the
  // others must match it. Returns false for no frames, too many colours, or a file that cannot be
  // opened or fully written.
  bool Write(const QString& path, const QVector<QImage>& frames, int delayCs) {
    if (frames.isEmpty()) return false;
    const int w = frames[0].width(), h = frames[0].height();
    QVector<QRgb> palette;
    palette.append(qRgb(255, 255, 255));  // index 0: transparent
    QVector<QImage> indexed;
    for (const QImage& f : frames) {
      QImage out(w, h, QImage::Format_Indexed8);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const QRgb px = f.pixel(x, y);
          int idx = 0;
          // The format has no partial transparency: pixels below a quarter opacity become index 0,
          // the others fully opaque.
          if (qAlpha(px) >= 64) {
            // Dropping the low four bits merges the many shades of smoothed edges; 70, 124, 255
            // becomes 64, 112, 240. The mask clears the alpha byte too, so even white differs from
            // entry 0 and cannot be taken for transparent.
            const QRgb opaque = qRgb(qRed(px), qGreen(px), qBlue(px)) & 0xF0F0F0;
            idx = palette.indexOf(opaque);
            if (idx < 0) {
              // Entry 0 is reserved, so the frames together may use 255 colours. Beyond that the
              // writer gives up and does not pick a near match.
              if (palette.size() >= 256) return false;
              palette.append(opaque);
              idx = palette.size() - 1;
            }
          }
          out.scanLine(y)[x] = static_cast<uchar>(idx);
        }
      }
      indexed.append(out);
    }
    // The header written below announces a full table, so the unused entries must be present as
    // well.
    while (palette.size() < 256)
      palette.append(qRgb(0, 0, 0));
    QByteArray b("GIF89a");
    Put16(b, w);
    Put16(b, h);
    b.append(char(0xF7));  // global table of 256 entries
    b.append(char(0));
    b.append(char(0));
    for (QRgb c : palette) {
      b.append(char(qRed(c)));
      b.append(char(qGreen(c)));
      b.append(char(qBlue(c)));
    }
    // The explicit length is needed because the text contains zero bytes, at which a plain append
    // would stop. The loop count in it is zero, which repeats the animation without end.
    b.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& f : indexed) {
      b.append("\x21\xF9\x04", 3);
      b.append(char(0x09));  // restore to background, transparent colour
      // The delay is in hundredths of a second: the 10 passed by main makes a turn of eight frames
      // last 0.8 seconds.
      Put16(b, delayCs);
      b.append(char(0));  // transparent index
      b.append(char(0));
      b.append(char(0x2C));
      Put16(b, 0);
      Put16(b, 0);
      Put16(b, w);
      Put16(b, h);
      b.append(char(0));
      b.append(char(8));  // LZW minimum code size
      QByteArray data;
      uint32_t acc = 0;
      int bits = 0;
      // Packs 9-bit codes with the lowest bit first. Fewer than 8 bits remain after each call, so
      // the accumulator holds at most 16. The opening 256 emits byte 0 and keeps a single 1 bit; a
      // following code 0 then emits byte 1 and keeps two bits.
      auto put = [&](int code) {
        acc |= static_cast<uint32_t>(code) << bits;
        bits += 9;
        while (bits >= 8) {
          data.append(char(acc & 0xFF));
          acc >>= 8;
          bits -= 8;
        }
      };
      int sinceClear = 0;
      put(256);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // A decoder adds a table entry for each code after the first since the last clear,
          // starting at 258. With 250 codes that is 249 entries, up to 506, still below 512. Going
          // past that would make the decoder switch to 10-bit codes and misread the rest.
          if (sinceClear == 250) {
            put(256);
            sinceClear = 0;
          }
          put(f.constScanLine(y)[x]);
          ++sinceClear;
        }
      }
      put(257);
      // The last bits go out as one byte padded with zeros; without it the end code could be cut
      // off.
      if (bits > 0) data.append(char(acc & 0xFF));
      // Image data travels in blocks of at most 255 bytes, each led by its length: 600 bytes
      // become 255, 255 and 90. The zero byte after the loop ends the sequence.
      for (int off = 0; off < data.size(); off += 255) {
        const int n = std::min(255, static_cast<int>(data.size()) - off);
        b.append(char(n));
        b.append(data.mid(off, n));
      }
      b.append(char(0));
    }
    b.append(char(0x3B));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(b) == b.size();
  }

 private:
  // Low byte first, as the format requires: 300 is stored as 44, 1. Values must fit 16 bits, which
  // main's limit of 4096 ensures for the sizes.
  static void Put16(QByteArray& b, int v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object exists, so that the tool also runs on a build
  // machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: corvane_drawres <images.txt> <resource-folder> <program-folder>\n");
    return 2;
  }
  QFile list(QString::fromLocal8Bit(argv[1]));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "corvane_drawres: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString resDir = QString::fromLocal8Bit(argv[2]);
  const QString binDir = QString::fromLocal8Bit(argv[3]);
  QTextStream in(&list);
  in.setCodec("UTF-8");
  int count = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList f = line.split('|');
    // Empty fields still count, so a line needs exactly six separators.
    if (f.size() != 7) {
      std::fprintf(stderr, "corvane_drawres: bad line: %s\n", qPrintable(line));
      return 1;
    }
    Entry e;
    e.prefix = f[0];
    e.path = f[1];
    // toInt gives 0 for text that is not a number, so the size check below catches that as well.
    e.w = f[2].toInt();
    e.h = f[3].toInt();
    e.glyph = f[4];
    e.fg = QColor(f[5]);
    if (f[6] != "-") e.bg = QColor(f[6]);
    if (e.w <= 0 || e.h <= 0 || e.w > 4096 || e.h > 4096 || !e.fg.isValid()) {
      std::fprintf(stderr, "corvane_drawres: bad size or colour: %s\n", qPrintable(line));
      return 1;
    }
    // With the path "a.png", the prefix "bin" gives <program-folder>/a.png and "main" gives
    // <resource-folder>/main/a.png.
    const QString out = (e.prefix == "bin" ? binDir : resDir + "/" + e.prefix) + "/" + e.path;
    QDir().mkpath(QFileInfo(out).absolutePath());
    bool ok;
    // The ending of the path picks the format, and anything other than ".gif" or ".bmp" is saved
    // as PNG. A GIF always gets eight frames, which are identical unless the glyph is "spinner".
    if (out.endsWith(".gif")) {
      QVector<QImage> frames;
      for (int i = 0; i < 8; ++i)
        frames.append(Draw(e, i));
      ok = GifWriter().Write(out, frames, 10);
    } else if (out.endsWith(".bmp")) {
      ok = Draw(e).convertToFormat(QImage::Format_RGB888).save(out, "BMP");
    } else {
      ok = Draw(e).save(out, "PNG");
    }
    // The first failure ends the run with a non-zero code, so the build step can notice it.
    // Pictures already written stay in place.
    if (!ok) {
      std::fprintf(stderr, "corvane_drawres: cannot write %s\n", qPrintable(out));
      return 1;
    }
    ++count;
  }
  std::printf("corvane_drawres: %d pictures\n", count);
  return 0;
}
