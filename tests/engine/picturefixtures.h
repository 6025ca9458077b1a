#pragma once

#include <QImage>
#include <QString>

// Colours and checks shared by the picture tests.
namespace PictureFixtures {

inline constexpr QRgb kRed = 0xffff0000;
inline constexpr QRgb kGreen = 0xff00ff00;
inline constexpr QRgb kBlue = 0xff0000ff;
inline constexpr QRgb kWhite = 0xffffffff;
inline constexpr QRgb kBlack = 0xff000000;
inline constexpr QRgb kMagenta = 0xffff00ff;
inline constexpr QRgb kGrey = 0xff808080;

// Top left red, top right green, bottom left blue, bottom right white: every turn and mirror
// of it looks different.
inline QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.setPixel(x, y, bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
        }
    }
    return image;
}

inline QString describe(QRgb colour)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)).arg(qAlpha(colour));
}

// Red, green and blue each within tolerance; alpha is not compared.
inline bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance
        && qAbs(qGreen(actual) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

} // namespace PictureFixtures

#define COMPARE_NEAR(actual, expected, tolerance)                                                  \
    QVERIFY2(PictureFixtures::near((actual), (expected), (tolerance)),                              \
             qPrintable(PictureFixtures::describe(actual) + QStringLiteral(" != ")                  \
                        + PictureFixtures::describe(expected)))
