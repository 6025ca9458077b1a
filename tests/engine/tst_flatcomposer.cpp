// The processor's composition of flat pictures: texels reproduced exactly where the pictures
// stand on them, the renderer's eight-bit filtering and blending where they don't, and nothing
// written for a layer that would sample past its texels.
#include <QTest>

#include <cstdint>
#include <vector>

#include "flatcomposer.h"

namespace {

// A picture of width x height pixels inside a border of opaque black, as the drawer keeps it;
// pixel (x, y) is B, G, R = x * 40 + y, 100 + y, 200 - x, opaque.
struct Texels
{
    Texels(int width, int height) : columns(width + 2), rows(height + 2), words(size_t(columns * rows), 0xff000000u)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                words[size_t((y + 1) * columns + x + 1)] = pixel(uint32_t(x * 40 + y), uint32_t(100 + y), uint32_t(200 - x), 255);
    }
    static uint32_t pixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha)
    {
        return blue | green << 8 | red << 16 | alpha << 24;
    }
    FlatComposer::Layer layer(double uOrigin, double uStep, double vOrigin, double vStep) const
    {
        FlatComposer::Layer layer;
        layer.texels = words.data();
        layer.columns = columns;
        layer.rows = rows;
        layer.uOrigin = uOrigin;
        layer.uStep = uStep;
        layer.vOrigin = vOrigin;
        layer.vStep = vStep;
        return layer;
    }
    int columns;
    int rows;
    std::vector<uint32_t> words;
};

// Output pixel (x, y)'s R, G, B, A.
std::vector<int> at(const std::vector<unsigned char>& rgba, int width, int x, int y)
{
    const size_t k = size_t(y * width + x) * 4;
    return {rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
}

} // namespace

class TestFlatComposer : public QObject
{
    Q_OBJECT

private slots:
    void texelCentresGiveTheTexels_data();
    void texelCentresGiveTheTexels();
    void betweenTexelsFiltersInEightBits();
    void blendedLayerOverOpaque();
    void layerPastItsTexelsWritesNothing();
};

void TestFlatComposer::texelCentresGiveTheTexels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("mirrored");
    // An odd width leaves the last pixel without a partner.
    QTest::newRow("even") << 6 << false;
    QTest::newRow("odd") << 5 << false;
    QTest::newRow("mirrored") << 5 << true;
}

void TestFlatComposer::texelCentresGiveTheTexels()
{
    QFETCH(int, width);
    QFETCH(bool, mirrored);
    const int height = 3;
    const Texels texels(width, height);
    // Pixel centres on texel centres: column x samples texel x + 1 (past the border), or the
    // picture's mirror image.
    const std::vector<FlatComposer::Layer> layers = {
        mirrored ? texels.layer(width + 0.5, -1.0, 1.5, 1.0) : texels.layer(1.5, 1.0, 1.5, 1.0)};
    std::vector<unsigned char> rgba(size_t(width * height) * 4);
    FlatComposer composer;
    QVERIFY(composer.compose(layers, width, height, rgba.data()));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int source = mirrored ? width - 1 - x : x;
            QCOMPARE(at(rgba, width, x, y), (std::vector<int>{200 - source, 100 + y, source * 40 + y, 255}));
        }
    }
}

void TestFlatComposer::betweenTexelsFiltersInEightBits()
{
    const Texels texels(4, 2);
    FlatComposer composer;
    std::vector<unsigned char> rgba(4 * 4);
    // Half way across between picture columns 0 and 1 (blue 0 and 40, red 200 and 199), on row 0;
    // then a quarter of the way down to row 1 (green 100 and 101, blue 40 and 41).
    QVERIFY(composer.compose({texels.layer(2.0, 1.0, 1.5, 1.0)}, 2, 2, rgba.data()));
    // (a x 128 + b x 128 + 128) / 256, truncated: 20 for blue, 199.5 rounds up to 200 for red.
    QCOMPARE(at(rgba, 2, 0, 0), (std::vector<int>{200, 100, 20, 255}));
    QVERIFY(composer.compose({texels.layer(2.5, 1.0, 1.75, 1.0)}, 1, 1, rgba.data()));
    // Down first: blue 40 and 41 at a quarter (64 / 256) give (40 x 192 + 41 x 64 + 128) / 256 = 40,
    // green 100.25 gives 100; then across at weight 0 from column 1.
    QCOMPARE(at(rgba, 1, 0, 0), (std::vector<int>{199, 100, 40, 255}));
}

void TestFlatComposer::blendedLayerOverOpaque()
{
    // An opaque grey of 100 under a layer of 200 at alpha 127: 200 x 127 / 255 rounds to 100,
    // 100 x 128 / 255 to 50; alpha 127 x 127 / 255 to 63 and 255 x 128 / 255 to 128.
    std::vector<uint32_t> below(9, Texels::pixel(100, 100, 100, 255));
    std::vector<uint32_t> above(9, Texels::pixel(200, 200, 200, 127));
    FlatComposer::Layer under;
    under.texels = below.data();
    under.columns = under.rows = 3;
    under.uOrigin = under.vOrigin = 1.5;
    FlatComposer::Layer over = under;
    over.texels = above.data();
    over.blended = true;
    std::vector<unsigned char> rgba(4);
    FlatComposer composer;
    QVERIFY(composer.compose({under, over}, 1, 1, rgba.data()));
    QCOMPARE(at(rgba, 1, 0, 0), (std::vector<int>{150, 150, 150, 191}));
    // An opaque layer replaces what is below it.
    over.blended = false;
    QVERIFY(composer.compose({under, over}, 1, 1, rgba.data()));
    QCOMPARE(at(rgba, 1, 0, 0), (std::vector<int>{200, 200, 200, 127}));
}

void TestFlatComposer::layerPastItsTexelsWritesNothing()
{
    const Texels texels(4, 3);
    FlatComposer composer;
    // The last column's centre past the last texel's, the first row's before the first one's.
    for (const FlatComposer::Layer& layer : {texels.layer(2.0, 1.0, 1.5, 1.0), texels.layer(1.5, 1.0, 0.25, 1.0)}) {
        std::vector<unsigned char> rgba(size_t(5 * 3) * 4, 0xab);
        QVERIFY(!composer.compose({texels.layer(1.5, 1.0, 1.5, 1.0), layer}, 5, 3, rgba.data()));
        QCOMPARE(rgba, std::vector<unsigned char>(rgba.size(), 0xab));
    }
}

QTEST_APPLESS_MAIN(TestFlatComposer)
#include "tst_flatcomposer.moc"
