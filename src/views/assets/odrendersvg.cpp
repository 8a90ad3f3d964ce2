// Build tool: draws the interface's SVG pictures as PNG files at the five
// resolutions the interface picks from (scale 1, 1.25, 1.5, 2 and 4 of the
// drawing's own size), or the frames of a turning animation at each of them.
//
//   od-render-svg picture <in.svg> <out-base>   writes <out-base>_x<scale>.png
//   od-render-svg frames  <in.svg> <out-base>   writes <out-base>_x<scale>_<nn>.png

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cmath>

namespace {

// Parallel arrays: kScaleNames[s] is the file-name suffix for kScales[s], and main() walks exactly
// five entries of both.
const char* const kScaleNames[] = {"1", "1.25", "1.5", "2", "4"};
const double kScales[] = {1.0, 1.25, 1.5, 2.0, 4.0};
// Frames per full turn: frame n is rotated 360*n/12 degrees, so frame 3 is at 90.
constexpr int kFrameCount = 12;

// Renders into a transparent image of the drawing's default size times the scale, rounded to whole
// pixels: a 24x24 drawing gives 30x30 at 1.25 and 36x36 at 1.5.
QImage draw(QSvgRenderer& renderer, double scale, double degrees)
{
    const QSize base = renderer.defaultSize();
    QImage image(int(std::lround(base.width() * scale)), int(std::lround(base.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Turns about the image's centre, so each frame spins in place rather than around the top-left
    // corner.
    if (degrees != 0.0) {
        painter.translate(image.width() / 2.0, image.height() / 2.0);
        painter.rotate(degrees);
        painter.translate(-image.width() / 2.0, -image.height() / 2.0);
    }
    renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // A fixed 96 dpi and the offscreen platform make the tool need no display. Both must be set
    // before the application object is created.
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList args = application.arguments();
    // Exit code 2 means wrong usage; 1 means a drawing that cannot be read or a file that cannot
    // be written.
    if (args.size() != 4 || (args[1] != QLatin1String("picture") && args[1] != QLatin1String("frames"))) {
        err << "usage: od-render-svg picture|frames <in.svg> <out-base>\n";
        return 2;
    }
    QSvgRenderer renderer(args[2]);
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) {
        err << "cannot read the drawing " << args[2] << "\n";
        return 1;
    }
    for (int s = 0; s < 5; ++s) {
        const QString base = args[3] + QStringLiteral("_x") + QLatin1String(kScaleNames[s]);
        if (args[1] == QLatin1String("picture")) {
            if (!draw(renderer, kScales[s], 0.0).save(base + QStringLiteral(".png"))) {
                err << "cannot write " << base << ".png\n";
                return 1;
            }
            continue;
        }
        for (int frame = 0; frame < kFrameCount; ++frame) {
            // Frame numbers are padded to two digits, for example icon_x1.5_07.png.
            const QString path = base + QStringLiteral("_%1.png").arg(frame, 2, 10, QLatin1Char('0'));
            if (!draw(renderer, kScales[s], 360.0 * frame / kFrameCount).save(path)) {
                err << "cannot write " << path << "\n";
                return 1;
            }
        }
    }
    return 0;
}
