// Writes the seed images of one disc-image fuzzer: platterseeds <extension> <folder>. Every layout
// the reader knows, made by the test generator from a small genisoimage ISO.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include "imagegenerator.h"
#include "platterfixture.h"

// The exit code is 2 for a wrong call or an extension without a branch below, 1 when the ISO
// cannot be made or a seed cannot be written, and 0 once the whole set is in the folder.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: platterseeds <extension> <folder>\n");
        return 2;
    }
    const QString extension = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    // Needed for building the ISO alone: its bytes are held in memory from then on, and the
    // temporary folder goes when main returns.
    QTemporaryDir work;
    const QByteArray iso = imagegen::makeIso(work.path(), nullptr, 12);
    if (iso.isEmpty())
        return 1;
    using imagegen::Subchannel;
    // Stays empty when no branch matches, which the last line turns into exit code 2.
    QList<QByteArray> seeds;
    // The smallest volume of UDF alone: its anchor lies at sector 256.
    const QByteArray udf = imagegen::udfOnlyDisc(300);
    // The comparison respects case, so "NRG" matches no branch.
    if (extension == "nrg") {
        // Without a footer: a plain ISO, from its start or after the pregap.
        seeds = {imagegen::nrg(iso, false), imagegen::nrg(iso, true), imagegen::nrg(iso, false, true),
                 imagegen::nrg(iso, true, true), iso, QByteArray(150 * 2048, '\0') + iso, imagegen::nrg(udf, true)};
    } else if (extension == "mdf") {
        seeds = {iso, imagegen::rawSectors(iso, 0, false, Subchannel::None),
                 imagegen::rawSectors(iso, 0, false, Subchannel::Interleaved96),
                 imagegen::audioSectors2448(iso)};
    } else if (extension == "bin") {
        seeds = {imagegen::rawSectors(iso, 0, false, Subchannel::None),
                 imagegen::rawSectors(iso, 0, true, Subchannel::None), imagegen::mode2Sectors2336(iso),
                 imagegen::rawSectors(udf, 0, false, Subchannel::None)};
    } else if (extension == "img") {
        seeds = {iso, imagegen::rawSectors(iso, 0, false, Subchannel::None),
                 imagegen::rawSectors(iso, 0, true, Subchannel::None)};
    } else if (extension == "cdi") {
        // The order of the sizes sets the file names: seed0.cdi has sectors of 2048 bytes,
        // seed3.cdi of 2448.
        for (int sectorSize : {2048, 2352, 2368, 2448})
            seeds.append(imagegen::cdi(iso, sectorSize));
    } else if (extension == "pdi") {
        seeds = {imagegen::pdi(iso, true), imagegen::pdi(iso, false)};
    } else if (extension == "b5i") {
        seeds = {imagegen::b5i(iso, true, true), imagegen::b5i(iso, true, false),
                 imagegen::b5i(iso, false, false)};
    } else if (extension == "dmg") {
        // These options go into the second image alone. The first has the generator's defaults, so
        // the two give the reader different layouts of the same ISO.
        imagegen::DmgOptions options;
        options.chunkSectors = 16;
        options.emptyPartitionFirst = true;
        options.arrayWithoutDataFirst = true;
        seeds = {imagegen::dmg(iso), imagegen::dmg(iso, options), imagegen::dmg(udf),
                 imagegen::dmgOfRepeatedDescriptors(iso, 64)};
    }
    // Seeds are numbered from 0 in list order, such as seed0.nrg. The first failed write ends the
    // run and leaves the files already written.
    for (int i = 0; i < seeds.size(); ++i) {
        if (!platterfixture::writeFile(folder.filePath(QString("seed%1.%2").arg(i).arg(extension)), seeds[i]))
            return 1;
    }
    return seeds.isEmpty() ? 2 : 0;
}
