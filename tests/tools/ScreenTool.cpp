// A small tool for scripts that show Pebblewax on a virtual display:
//   pw_screen_tool photos <folder>      writes a shoot of generated photos
//                                       (card photos with QR codes, and the
//                                       photos that follow them), already coded
//   pw_screen_tool grab <file.png> [w]  saves the screen of $DISPLAY, cut to
//                                       what is not black (the windows), and
//                                       scaled to at most w pixels wide
#include "TestPhotos.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

int writePhotos(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return 1;
    // Two subjects, a photo before the first card, and a photo still to be sorted.
    struct Shot {
        const char* name;
        const char* code; // the card's code, or none
        std::uint32_t seed;
    };
    const Shot shots[] = {
        {"DSC_0101.JPG", nullptr, 11},
        {"A77_DSC_0102-qrcode.JPG", "A77", 12},
        {"A77_DSC_0103.JPG", nullptr, 13},
        {"A77_DSC_0104.JPG", nullptr, 14},
        {"A77_DSC_0105.JPG", nullptr, 15},
        {"B88_DSC_0106-qrcode.JPG", "B88", 16},
        {"B88_DSC_0107.JPG", nullptr, 17},
        {"B88_DSC_0108.JPG", nullptr, 18},
    };
    int minute = 0;
    for (const Shot& shot : shots) {
        testphotos::PhotoRecipe recipe =
            shot.code ? testphotos::cardPhoto(shot.code, 1200, 800) : testphotos::PhotoRecipe{};
        recipe.width = 1200;
        recipe.height = 800;
        recipe.seed = shot.seed;
        recipe.make = QStringLiteral("NIKON CORPORATION");
        recipe.dateTimeOriginal = QStringLiteral("2026:12:17 10:%1:00").arg(minute++, 2, 10, QLatin1Char('0'));
        if (!testphotos::writePhoto(folder + QLatin1Char('/') + QString::fromLatin1(shot.name), recipe))
            return 1;
    }
    return 0;
}

int grab(const QString& out, int maxWidth)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // The root window of the virtual display is black: keep what is drawn on it.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right >= left && bottom >= top)
        image = image.copy(left, top, right - left + 1, bottom - top + 1);
    if (maxWidth > 0 && image.width() > maxWidth)
        image = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    return image.save(out, "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "photos") == 0) {
        QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return writePhotos(QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 3 && qstrcmp(argv[1], "grab") == 0) {
        QGuiApplication app(argc, argv);
        return grab(QString::fromLocal8Bit(argv[2]), argc >= 4 ? QByteArray(argv[3]).toInt() : 0);
    }
    std::fprintf(stderr, "usage: %s photos <folder> | grab <file.png> [max width]\n", argc > 0 ? argv[0] : "pw_screen_tool");
    return 2;
}
