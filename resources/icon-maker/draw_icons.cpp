// Draws the program's icons. Run once after changing a drawing and commit the
// result: draw_icons <resources/image directory>.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using draw_fn = std::function<void(QPainter&, const QColor&)>;

// Each drawing uses a 32 by 32 coordinate space. Scaling by size/32 maps it onto the image, so at
// size 64 every coordinate and pen width doubles.
QImage render(int size, const QColor& ink, const draw_fn& draw)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    draw(p, ink);
    return img;
}

// Round caps and round joins give line ends and corners a soft shape at 32 pixels.
QPen pen(const QColor& c, double w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Roof and walls are two open paths, so no line closes the floor or the top of the walls. The door
// is the only filled shape and uses the ink colour.
void home(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath roof;
    roof.moveTo(4, 16);
    roof.lineTo(16, 5);
    roof.lineTo(28, 16);
    p.drawPath(roof);
    QPainterPath body;
    body.moveTo(8, 14);
    body.lineTo(8, 27);
    body.lineTo(24, 27);
    body.lineTo(24, 14);
    p.drawPath(body);
    p.setBrush(c);
    p.drawRect(QRectF(14, 19, 4, 8));
}

// The plus uses a thicker pen than the ring so its strokes stand out inside it.
void add(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 24, 24));
    p.setPen(pen(c, 3));
    p.drawLine(QPointF(16, 10), QPointF(16, 22));
    p.drawLine(QPointF(10, 16), QPointF(22, 16));
}

// Leaves the ink pen and an empty brush set; import_icon and export_icon draw their arrows with
// that state.
void tray(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath t;
    t.moveTo(5, 19);
    t.lineTo(5, 27);
    t.lineTo(27, 27);
    t.lineTo(27, 19);
    p.drawPath(t);
}

// The arrow points down into the tray: the shaft runs from y 4 to 20 and the head has its tip at
// (16, 20).
void import_icon(QPainter& p, const QColor& c)
{
    tray(p, c);
    p.drawLine(QPointF(16, 4), QPointF(16, 20));
    QPainterPath head;
    head.moveTo(10, 14);
    head.lineTo(16, 20);
    head.lineTo(22, 14);
    p.drawPath(head);
}

// Same tray and shaft as import_icon, but the head has its tip at (16, 4), so the arrow points up
// out of the tray.
void export_icon(QPainter& p, const QColor& c)
{
    tray(p, c);
    p.drawLine(QPointF(16, 20), QPointF(16, 4));
    QPainterPath head;
    head.moveTo(10, 10);
    head.lineTo(16, 4);
    head.lineTo(22, 10);
    p.drawPath(head);
}

// Lid line, handle, then a can that narrows from 16 units wide at the top to 12 at the bottom,
// with two ribs inside.
void delete_icon(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(6, 8), QPointF(26, 8));
    p.drawLine(QPointF(13, 8), QPointF(13, 5));
    p.drawLine(QPointF(13, 5), QPointF(19, 5));
    p.drawLine(QPointF(19, 5), QPointF(19, 8));
    QPainterPath can;
    can.moveTo(8, 8);
    can.lineTo(10, 28);
    can.lineTo(22, 28);
    can.lineTo(24, 8);
    p.drawPath(can);
    p.drawLine(QPointF(13.5, 12), QPointF(14, 24));
    p.drawLine(QPointF(18.5, 12), QPointF(18, 24));
}

// A bench supply front: display window and two terminals.
void device(QPainter& p, const QColor& c)
{
    // Only the frame and the two small terminals follow the ink; the window and the red terminal
    // keep fixed colours. The pen is cleared before the fills so they get no outline.
    p.setPen(pen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 7, 26, 19), 2.5, 2.5);
    p.setBrush(QColor(0x4c, 0xc2, 0xff));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(6, 10, 12, 7));
    p.setBrush(QColor(0xe0, 0x40, 0x40));
    p.drawEllipse(QPointF(22, 21), 2.2, 2.2);
    p.setBrush(c);
    p.drawEllipse(QPointF(9, 21.5), 2, 2);
    p.drawEllipse(QPointF(15, 21.5), 2, 2);
}

// Three linked nodes.
void network(QPainter& p, const QColor& c)
{
    // The links are drawn before the boxes, so the boxes cover the line ends. The pen is still set
    // when the boxes are filled, which gives them an ink outline.
    p.setPen(pen(c, 2));
    p.drawLine(QPointF(16, 9), QPointF(16, 16));
    p.drawLine(QPointF(7, 16), QPointF(25, 16));
    p.drawLine(QPointF(7, 16), QPointF(7, 21));
    p.drawLine(QPointF(25, 16), QPointF(25, 21));
    p.setBrush(QColor(0x4c, 0xc2, 0xff));
    p.drawRoundedRect(QRectF(11, 3, 10, 7), 1.5, 1.5);
    p.setBrush(QColor(0x7a, 0xd1, 0x5a));
    p.drawRoundedRect(QRectF(2, 21, 10, 7), 1.5, 1.5);
    p.drawRoundedRect(QRectF(20, 21, 10, 7), 1.5, 1.5);
}

// When up is true the point is at (16, 12), so the chevron points up; otherwise the point is at
// (16, 20).
void chevron(QPainter& p, const QColor& c, bool up)
{
    p.setPen(pen(c, 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    if (up) {
        v.moveTo(8, 20);
        v.lineTo(16, 12);
        v.lineTo(24, 20);
    } else {
        v.moveTo(8, 12);
        v.lineTo(16, 20);
        v.lineTo(24, 12);
    }
    p.drawPath(v);
}

// Application mark: a rounded tile with a lightning bolt over a plus/minus pair.
void app(QPainter& p, const QColor&)
{
    // The ink colour is ignored here. The gradient runs down the full 32 units, so after scaling
    // it still spans the whole tile.
    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, QColor(0x2b, 0x7f, 0xd0));
    g.setColorAt(1, QColor(0x12, 0x3c, 0x78));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    QPainterPath bolt;
    bolt.moveTo(18, 4);
    bolt.lineTo(8, 18);
    bolt.lineTo(15, 18);
    bolt.lineTo(13, 28);
    bolt.lineTo(24, 13);
    bolt.lineTo(17, 13);
    // closeSubpath joins (17, 13) back to (18, 4), so the bolt fills as one polygon.
    bolt.closeSubpath();
    p.setBrush(QColor(0xff, 0xd2, 0x3f));
    p.drawPath(bolt);
}

bool save(const QString& path, const QImage& img)
{
    // QImageWriter chooses the format from the file suffix, so the same image can be written as
    // .png or .ico.
    QImageWriter w(path);
    if (!w.write(img)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(w.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Created before any drawing or writing. It also removes Qt's own command-line options from
    // argc and argv before they are checked.
    QGuiApplication app_obj(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_icons <image directory>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QColor white(0xf0, 0xf0, 0xf0);
    const QColor gray(0x80, 0x80, 0x80);
    struct item_t {
        const char* name;
        draw_fn fn;
        bool has_gray;
    };
    // custom_network reuses the network drawing. Only the first five items also get a gray_ copy.
    const item_t items[] = {
        {"home", home, true},
        {"add", add, true},
        {"import", import_icon, true},
        {"export", export_icon, true},
        {"delete", delete_icon, true},
        {"device", device, false},
        {"network", network, false},
        {"custom_network", network, false},
        {"fold", [](QPainter& p, const QColor& c) { chevron(p, c, true); }, false},
        {"unfold", [](QPainter& p, const QColor& c) { chevron(p, c, false); }, false},
    };
    // ok is combined with &=, so a failed write does not stop the other files, and the exit status
    // is 1 if any write failed.
    bool ok = true;
    for (const item_t& it : items) {
        // Every item is rendered at 32 pixels in the white ink.
        ok &= save(dir.filePath(QString("%1.png").arg(it.name)), render(32, white, it.fn));
        if (it.has_gray) {
            ok &= save(dir.filePath(QString("gray_%1.png").arg(it.name)), render(32, gray, it.fn));
        }
    }
    // The device drawing is saved again under the custom_device names, in white at 32 pixels.
    ok &= save(dir.filePath("custom_device.ico"), render(32, white, device));
    // PNG twins of the icons: PNG needs no image plugin, which keeps start-up short.
    ok &= save(dir.filePath("custom_device.png"), render(32, white, device));
    // app ignores the ink, so white has no effect here; these two are the only images drawn at 64
    // pixels.
    ok &= save(dir.filePath("Arbelcraft.ico"), render(64, white, app));
    ok &= save(dir.filePath("Arbelcraft.png"), render(64, white, app));
    return ok ? 0 : 1;
}
