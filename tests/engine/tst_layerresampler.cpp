// The processor's composition of flat pictures: texels reproduced exactly where the pictures
// stand on them, the renderer's eight-bit filtering and blending where they don't, samples past
// the texels refused, and every variant built for a kind of processor the same, bit for bit, as
// the scalar reference.
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "layerresampler.h"

Q_DECLARE_METATYPE(const LayerResampler::Variant*)

namespace {

uint32_t pixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha)
{
    return blue | green << 8 | red << 16 | alpha << 24;
}

// A width x height picture; pixel (x, y) is B, G, R = x * 40 + y, 100 + y, 200 - x, opaque.
struct Gradient
{
    Gradient(int width, int height) : width(width), height(height)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                words.push_back(pixel(uint32_t(x * 40 + y) & 0xffu, uint32_t(100 + y), uint32_t(200 - x) & 0xffu, 255));
    }
    int width;
    int height;
    std::vector<uint32_t> words;
};

// A layer of the picture sampled from (uOrigin, vOrigin) by the steps, for an output of
// columns x rows (texel coordinates in the bordered picture); false when it samples past it.
bool layerOf(const std::vector<uint32_t>& words, int width, int height, double uOrigin, double uStep, double vOrigin,
             double vStep, int columns, int rows, FlatLayer& layer)
{
    layer.pixels = words.data();
    layer.width = width;
    layer.height = height;
    return LayerResampler::sample(uOrigin, uStep, columns, width + 2, layer.columnFirst, layer.columnWeight)
        && LayerResampler::sample(vOrigin, vStep, rows, height + 2, layer.rowFirst, layer.rowWeight);
}

std::vector<unsigned char> composed(const LayerResampler::Variant& variant, const FlatFrame& frame)
{
    std::vector<unsigned char> rgba(size_t(frame.width) * size_t(frame.height) * 4, 0xab);
    variant.composeRows(frame, 0, frame.height, rgba.data());
    return rgba;
}

// Output pixel (x, y)'s R, G, B, A.
std::vector<int> at(const std::vector<unsigned char>& rgba, int width, int x, int y)
{
    const size_t k = size_t(y * width + x) * 4;
    return {rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
}

// Deterministic detail in every channel, alpha included (seeded LCG).
std::vector<uint32_t> noise(int width, int height, uint32_t seed, bool opaque)
{
    std::vector<uint32_t> words(size_t(width) * size_t(height));
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t& word : words) {
        state = state * 1664525u + 1013904223u;
        word = opaque ? (state >> 8) | 0xff000000u : state;
    }
    return words;
}

} // namespace

class TestLayerResampler : public QObject
{
    Q_OBJECT

private slots:
    void texelCentresGiveTheTexels_data();
    void texelCentresGiveTheTexels();
    void betweenTexelsFiltersInEightBits_data();
    void betweenTexelsFiltersInEightBits();
    void blendedLayerOverOpaque_data();
    void blendedLayerOverOpaque();
    void samplesPastTheTexelsAreRefused();
    void everyVariantMatchesTheReference_data();
    void everyVariantMatchesTheReference();
    void randomFramesMatchTheReferenceInsideTheirRows();

private:
    // One row per variant that runs on this processor.
    static void addVariants();
};

void TestLayerResampler::addVariants()
{
    QTest::addColumn<const LayerResampler::Variant*>("variant");
    for (const LayerResampler::Variant& variant : LayerResampler::variants()) {
        if (variant.runsHere())
            QTest::newRow(variant.name) << &variant;
    }
}

void TestLayerResampler::texelCentresGiveTheTexels_data()
{
    addVariants();
}

void TestLayerResampler::texelCentresGiveTheTexels()
{
    QFETCH(const LayerResampler::Variant*, variant);
    // Odd widths leave pixels over after whole vectors; mirrored runs the columns backwards.
    for (const int width : {1, 5, 6, 13}) {
        for (const bool mirrored : {false, true}) {
            const int height = 3;
            const Gradient picture(width, height);
            FlatFrame frame;
            frame.width = width;
            frame.height = height;
            frame.layers.resize(1);
            // Pixel centres on texel centres: column x samples texel x + 1 (past the border), or
            // the picture's mirror image.
            QVERIFY(layerOf(picture.words, width, height, mirrored ? width + 0.5 : 1.5, mirrored ? -1.0 : 1.0, 1.5, 1.0,
                            width, height, frame.layers[0]));
            const std::vector<unsigned char> rgba = composed(*variant, frame);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int source = mirrored ? width - 1 - x : x;
                    QCOMPARE(at(rgba, width, x, y),
                             (std::vector<int>{(200 - source) & 0xff, 100 + y, (source * 40 + y) & 0xff, 255}));
                }
            }
        }
    }
}

void TestLayerResampler::betweenTexelsFiltersInEightBits_data()
{
    addVariants();
}

void TestLayerResampler::betweenTexelsFiltersInEightBits()
{
    QFETCH(const LayerResampler::Variant*, variant);
    const Gradient picture(4, 2);
    FlatFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.layers.resize(1);
    // Half way across between picture columns 0 and 1 (blue 0 and 40, red 200 and 199), on row 0.
    QVERIFY(layerOf(picture.words, 4, 2, 2.0, 1.0, 1.5, 1.0, 2, 2, frame.layers[0]));
    // (a x 128 + b x 128 + 128) / 256, truncated: 20 for blue, 199.5 rounds up to 200 for red.
    QCOMPARE(at(composed(*variant, frame), 2, 0, 0), (std::vector<int>{200, 100, 20, 255}));
    // Then a quarter of the way down to row 1 (green 100 and 101, blue 40 and 41), across at
    // weight 0 from column 1: blue (40 x 192 + 41 x 64 + 128) / 256 = 40, green 100.25 gives 100.
    frame.width = frame.height = 1;
    QVERIFY(layerOf(picture.words, 4, 2, 2.5, 1.0, 1.75, 1.0, 1, 1, frame.layers[0]));
    QCOMPARE(at(composed(*variant, frame), 1, 0, 0), (std::vector<int>{199, 100, 40, 255}));
}

void TestLayerResampler::blendedLayerOverOpaque_data()
{
    addVariants();
}

void TestLayerResampler::blendedLayerOverOpaque()
{
    QFETCH(const LayerResampler::Variant*, variant);
    // An opaque grey of 100 under a layer of 200 at alpha 127: 200 x 127 / 255 rounds to 100,
    // 100 x 128 / 255 to 50; alpha 127 x 127 / 255 to 63 and 255 x 128 / 255 to 128. Nine
    // pixels, so that whole vectors and the pixels after them both blend.
    const int width = 9;
    const std::vector<uint32_t> below(size_t(width), pixel(100, 100, 100, 255));
    const std::vector<uint32_t> above(size_t(width), pixel(200, 200, 200, 127));
    const std::vector<uint32_t> opaqueAbove(size_t(width), pixel(200, 200, 200, 255));
    FlatFrame frame;
    frame.width = width;
    frame.height = 1;
    frame.layers.resize(2);
    QVERIFY(layerOf(below, width, 1, 1.5, 1.0, 1.5, 1.0, width, 1, frame.layers[0]));
    QVERIFY(layerOf(above, width, 1, 1.5, 1.0, 1.5, 1.0, width, 1, frame.layers[1]));
    frame.layers[1].blended = true;
    QCOMPARE(at(composed(*variant, frame), width, width - 1, 0), (std::vector<int>{150, 150, 150, 191}));
    QCOMPARE(at(composed(*variant, frame), width, 0, 0), (std::vector<int>{150, 150, 150, 191}));

    // The same alpha given to the whole layer (a dissolve), and through a mask (a wipe).
    FlatLayer& over = frame.layers[1];
    QVERIFY(layerOf(opaqueAbove, width, 1, 1.5, 1.0, 1.5, 1.0, width, 1, over));
    over.alpha = FlatLayer::Alpha::Uniform;
    over.uniformAlpha = 127;
    QCOMPARE(at(composed(*variant, frame), width, width - 1, 0), (std::vector<int>{150, 150, 150, 191}));
    const std::vector<uint8_t> levels(size_t(width), 7);
    over.alpha = FlatLayer::Alpha::Mask;
    over.mask = levels.data();
    over.alphaOfLevel[7] = 127;
    QCOMPARE(at(composed(*variant, frame), width, width - 1, 0), (std::vector<int>{150, 150, 150, 191}));

    // An opaque layer replaces what is below it.
    QVERIFY(layerOf(above, width, 1, 1.5, 1.0, 1.5, 1.0, width, 1, over));
    over.blended = false;
    QCOMPARE(at(composed(*variant, frame), width, 0, 0), (std::vector<int>{200, 200, 200, 127}));
}

void TestLayerResampler::samplesPastTheTexelsAreRefused()
{
    std::vector<int> first;
    std::vector<uint16_t> weight;
    // Four texels and their border are six: a sample may start at the border's first texel's
    // centre, and at the last picture texel's (its partner the border's), not beyond either.
    QVERIFY(LayerResampler::sample(0.5, 1.0, 5, 6, first, weight));
    QCOMPARE(first, (std::vector<int>{0, 1, 2, 3, 4}));
    QCOMPARE(weight, (std::vector<uint16_t>(5, 0)));
    QVERIFY(!LayerResampler::sample(1.5, 1.0, 5, 6, first, weight));
    QVERIFY(!LayerResampler::sample(0.25, 1.0, 4, 6, first, weight));
}

void TestLayerResampler::everyVariantMatchesTheReference_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");       // output pixels per texel
    QTest::addColumn<bool>("mirrorX");
    QTest::addColumn<bool>("mirrorY");
    QTest::addColumn<int>("over");           // 0 none, 1 own alpha, 2 uniform alpha, 3 mask
    QTest::addColumn<bool>("overOpaque");

    QTest::newRow("1x1") << 1 << 1 << 1.0 << false << false << 0 << false;
    QTest::newRow("1x1 zoomed, blended") << 1 << 1 << 1.3 << false << false << 1 << false;
    QTest::newRow("2x3 mirrored") << 2 << 3 << 1.1 << true << false << 0 << false;
    QTest::newRow("odd width on texels") << 37 << 9 << 1.0 << false << false << 2 << false;
    QTest::newRow("odd width zoomed") << 37 << 9 << 1.27 << false << true << 1 << false;
    QTest::newRow("mirrored both, dissolve") << 41 << 17 << 1.05 << true << true << 2 << false;
    QTest::newRow("wipe") << 64 << 21 << 1.18 << false << false << 3 << false;
    QTest::newRow("opaque over opaque") << 29 << 7 << 1.4 << true << false << 0 << true;
    QTest::newRow("opaque layer over") << 29 << 7 << 1.4 << true << false << 1 << true;
    QTest::newRow("frame size, dissolve") << 720 << 540 << 1.09 << false << true << 2 << false;
    QTest::newRow("frame size, wipe mirrored") << 720 << 540 << 1.21 << true << false << 3 << false;
}

void TestLayerResampler::everyVariantMatchesTheReference()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QFETCH(bool, mirrorX);
    QFETCH(bool, mirrorY);
    QFETCH(int, over);
    QFETCH(bool, overOpaque);

    const std::vector<uint32_t> below = noise(width, height, 1, true);
    const std::vector<uint32_t> above = noise(width, height, 2, overOpaque);
    std::vector<uint8_t> levels(size_t(width) * size_t(height));
    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] = uint8_t(k * 37 % 256);
    FlatFrame frame;
    frame.width = width;
    frame.height = height;
    frame.layers.resize(over ? 2 : 1);
    // Zoomed about the centre, a little aside; mirrored runs from the far side. The bordered
    // picture's centre is at its middle plus the border.
    auto place = [&](FlatLayer& layer, const std::vector<uint32_t>& words, bool flipX, bool flipY, double shift) {
        const double uStep = (flipX ? -1.0 : 1.0) / scale;
        const double vStep = (flipY ? -1.0 : 1.0) / scale;
        const double uOrigin = 1.0 + width / 2.0 + shift - uStep * (width - 1) / 2.0;
        const double vOrigin = 1.0 + height / 2.0 - shift - vStep * (height - 1) / 2.0;
        return layerOf(words, width, height, uOrigin, uStep, vOrigin, vStep, width, height, layer);
    };
    QVERIFY(place(frame.layers[0], below, mirrorX, mirrorY, 0.0));
    if (over) {
        FlatLayer& layer = frame.layers[1];
        QVERIFY(place(layer, above, !mirrorX, mirrorY, scale > 1.0 ? 0.3 : 0.0));
        layer.blended = !overOpaque || over > 1;
        if (over == 2) {
            layer.alpha = FlatLayer::Alpha::Uniform;
            layer.uniformAlpha = 91;
        } else if (over == 3) {
            layer.alpha = FlatLayer::Alpha::Mask;
            layer.mask = levels.data();
            for (int level = 0; level < 256; ++level)
                layer.alphaOfLevel[size_t(level)] = uint8_t(level < 100 ? 0 : level < 160 ? (level - 100) * 4 : 255);
        }
    }

    const std::vector<LayerResampler::Variant>& variants = LayerResampler::variants();
    const std::vector<unsigned char> reference = composed(variants.front(), frame);
    QVERIFY(reference != std::vector<unsigned char>(reference.size(), 0xab));
    for (const LayerResampler::Variant& variant : variants) {
        if (!variant.runsHere())
            continue;
        const std::vector<unsigned char> rgba = composed(variant, frame);
        const auto differs = std::mismatch(rgba.begin(), rgba.end(), reference.begin());
        QVERIFY2(differs.first == rgba.end(),
                 qPrintable(QStringLiteral("%1: byte %2 is %3, the reference's %4")
                                .arg(variant.name)
                                .arg(differs.first - rgba.begin())
                                .arg(differs.first == rgba.end() ? 0 : *differs.first)
                                .arg(differs.first == rgba.end() ? 0 : *differs.second)));
        // Rows composed in parts, as a band at a time, give the same rows.
        std::vector<unsigned char> parts(rgba.size(), 0xab);
        for (int row = 0; row < height; row += 4)
            variant.composeRows(frame, row, std::min(height, row + 4), parts.data());
        QVERIFY2(parts == reference, variant.name);
    }
}

namespace {

// Bytes around the output and each of its rows that no variant may touch.
constexpr size_t kGuardBytes = 64;
constexpr unsigned char kGuard = 0x5a;

// One frame of random layers, with what it is made from.
struct RandomFrame
{
    FlatFrame frame;
    std::vector<std::vector<uint32_t>> pixels;
    std::vector<std::vector<uint8_t>> masks;
    QString description;
};

// Where count samples of step land inside a bordered picture of texels: at its first texel, at
// its last, or anywhere between, the step narrowed first when the samples would not fit.
bool placeAxis(std::mt19937& random, int count, int texels, double step, std::vector<int>& first,
               std::vector<uint16_t>& weight, QString& described)
{
    // Sample positions lie in [0.5, texels - 0.5), short of the end by less than a fixed-point
    // step; a little inside both ends, so that rounding of the steps keeps them there.
    const double room = texels - 1.0 - 0.01;
    if (count > 1 && std::abs(step) * (count - 1) > room)
        step = (step < 0 ? -room : room) / (count - 1);
    const double span = std::abs(step) * (count - 1);
    const double lowest = 0.5 + 0.001;
    const double highest = texels - 0.5 - 0.005 - span;
    double low = lowest;
    switch (random() % 3) {
    case 0: break;
    case 1: low = highest; break;
    default: low = lowest + (highest - lowest) * std::uniform_real_distribution<double>(0, 1)(random); break;
    }
    const double origin = step > 0 ? low : low + span;
    described += QStringLiteral(" origin %1 step %2").arg(origin, 0, 'g', 17).arg(step, 0, 'g', 17);
    return LayerResampler::sample(origin, step, count, texels, first, weight);
}

// Widths about the vectors' (2, 4 and 8 pixels or texels) and their borders, and others.
int randomWidth(std::mt19937& random)
{
    static const int nearVectors[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    return random() % 2 ? nearVectors[random() % std::size(nearVectors)] : 1 + int(random() % 90);
}

bool makeRandomFrame(std::mt19937& random, RandomFrame& made)
{
    FlatFrame& frame = made.frame;
    frame.width = randomWidth(random);
    frame.height = 1 + int(random() % 9);
    const int layers = 1 + int(random() % 4);
    frame.layers.resize(size_t(layers));
    made.pixels.resize(size_t(layers));
    made.masks.resize(size_t(layers));
    made.description = QStringLiteral("%1x%2").arg(frame.width).arg(frame.height);
    for (int i = 0; i < layers; ++i) {
        FlatLayer& layer = frame.layers[size_t(i)];
        // Pictures smaller and larger than the frame, seen from nearer and farther.
        layer.width = random() % 3 == 0 ? frame.width : randomWidth(random);
        layer.height = random() % 3 == 0 ? frame.height : 1 + int(random() % 12);
        made.pixels[size_t(i)] = noise(layer.width, layer.height, random(), random() % 2 == 0);
        layer.pixels = made.pixels[size_t(i)].data();
        layer.alpha = FlatLayer::Alpha(random() % 3);
        layer.uniformAlpha = uint8_t(random());
        made.masks[size_t(i)].resize(size_t(layer.width) * size_t(layer.height));
        for (uint8_t& level : made.masks[size_t(i)])
            level = uint8_t(random());
        layer.mask = made.masks[size_t(i)].data();
        for (uint8_t& alpha : layer.alphaOfLevel)
            alpha = uint8_t(random());
        // The first layer too: blended, it lies over nothing.
        layer.blended = random() % 2 == 0;
        std::uniform_real_distribution<double> scale(0.3, 3.0);
        const double across = (random() % 4 == 0 ? -1.0 : 1.0) / scale(random);
        const double down = (random() % 4 == 0 ? -1.0 : 1.0) / scale(random);
        made.description += QStringLiteral("; layer %1: %2x%3 alpha %4 blended %5,")
                                .arg(i).arg(layer.width).arg(layer.height).arg(int(layer.alpha)).arg(layer.blended);
        if (!placeAxis(random, frame.width, layer.width + 2, across, layer.columnFirst, layer.columnWeight,
                       made.description)
            || !placeAxis(random, frame.height, layer.height + 2, down, layer.rowFirst, layer.rowWeight,
                          made.description))
            return false;
    }
    return true;
}

// The output with guard bytes before and after it.
struct Guarded
{
    explicit Guarded(size_t bytes) : bytes(kGuardBytes * 2 + bytes, kGuard) {}
    unsigned char* output() { return bytes.data() + kGuardBytes; }
    // The first byte outside [from, to) of the output that is not a guard byte, or -1.
    qsizetype touchedOutside(size_t from, size_t to) const
    {
        for (size_t k = 0; k < bytes.size(); ++k) {
            const bool inside = k >= kGuardBytes + from && k < kGuardBytes + to;
            if (!inside && bytes[k] != kGuard)
                return qsizetype(k) - qsizetype(kGuardBytes);
        }
        return -1;
    }
    std::vector<unsigned char> bytes;
};

} // namespace

// Random frames about every border: of the pictures (samples on their first and last texels and
// the border beyond), of the vectors (widths just under and over theirs) and of the rows (each
// composed alone writes that row and nothing else). Every variant matches the reference byte for
// byte and writes nothing outside its output. The seed is printed; TESSALY_SEED repeats a run.
void TestLayerResampler::randomFramesMatchTheReferenceInsideTheirRows()
{
    bool seeded = false;
    const quint32 seed = qEnvironmentVariableIsSet("TESSALY_SEED")
                             ? quint32(qEnvironmentVariableIntValue("TESSALY_SEED", &seeded))
                             : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    std::mt19937 random(seed);
    const std::vector<LayerResampler::Variant>& variants = LayerResampler::variants();
    for (int n = 0; n < 400; ++n) {
        RandomFrame made;
        QVERIFY2(makeRandomFrame(random, made), qPrintable(QStringLiteral("seed %1, frame %2: %3 placed past its texels")
                                                               .arg(seed).arg(n).arg(made.description)));
        const FlatFrame& frame = made.frame;
        const size_t rowBytes = size_t(frame.width) * 4;
        const size_t bytes = rowBytes * size_t(frame.height);
        Guarded reference(bytes);
        variants.front().composeRows(frame, 0, frame.height, reference.output());
        // Called only on a failure: the message is the caller's to keep until QFAIL has shown it.
        const auto where = [&](const char* variant, const QString& what) {
            return QStringLiteral("seed %1, frame %2 (%3), %4: %5")
                .arg(seed).arg(n).arg(made.description, QLatin1String(variant), what).toLocal8Bit();
        };
        if (reference.touchedOutside(0, bytes) >= 0)
            QFAIL(where(variants.front().name, QStringLiteral("wrote outside")).constData());
        for (const LayerResampler::Variant& variant : variants) {
            if (!variant.runsHere())
                continue;
            Guarded whole(bytes);
            variant.composeRows(frame, 0, frame.height, whole.output());
            const qsizetype outside = whole.touchedOutside(0, bytes);
            if (outside >= 0)
                QFAIL(where(variant.name, QStringLiteral("wrote byte %1 outside").arg(outside)).constData());
            const auto differs = std::mismatch(whole.bytes.begin(), whole.bytes.end(), reference.bytes.begin());
            if (differs.first != whole.bytes.end())
                QFAIL(where(variant.name, QStringLiteral("byte %1 is %2, the reference's %3")
                                              .arg(qsizetype(differs.first - whole.bytes.begin()) - qsizetype(kGuardBytes))
                                              .arg(*differs.first)
                                              .arg(*differs.second))
                          .constData());
            for (int y = 0; y < frame.height; ++y) {
                Guarded alone(bytes);
                variant.composeRows(frame, y, y + 1, alone.output());
                const size_t from = rowBytes * size_t(y);
                const qsizetype touched = alone.touchedOutside(from, from + rowBytes);
                if (touched >= 0)
                    QFAIL(where(variant.name, QStringLiteral("row %1 wrote byte %2").arg(y).arg(touched)).constData());
                if (!std::equal(alone.output() + from, alone.output() + from + rowBytes, reference.output() + from))
                    QFAIL(where(variant.name, QStringLiteral("row %1 alone differs").arg(y)).constData());
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestLayerResampler)
#include "tst_layerresampler.moc"
