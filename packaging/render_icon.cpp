// Renders the application's SVG icon into the PNG sizes of the hicolor
// theme: render_icon <icon.svg> <output directory> <size>...
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Needs the SVG, the output directory and at least one size. Exit code 2 marks bad arguments,
    // 1 an unreadable SVG or an unwritable file.
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icon icon.svg outdir size...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi gives 0 for text that is not a number, so such text fails this range too. Images
        // already written for earlier sizes stay on disk.
        if (size < 8 || size > 1024)
            return 2;
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The SVG is drawn over the whole square image, on top of the transparent fill.
        svg.render(&p);
        p.end();
        // For example, size 48 and directory "out" give "out/48.png".
        const QString out = QString::fromLocal8Bit(argv[2]) + QString("/%1.png").arg(size);
        if (!img.save(out)) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
