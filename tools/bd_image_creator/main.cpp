// bd_image_creator: makes a UDF image of the Blu-ray folder named by a job file and writes it into
// the shared ISO stream the job names.

#include <QCoreApplication>

#include <cstdio>

#include "bdjob.h"
#include "isostreamwriter.h"
#include "programlocale.h"

namespace {

constexpr int kRefusedExit = 2;

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ProgramLocale::keepCNumbers();
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bd_image_creator JOBFILE\n");
        return kRefusedExit;
    }

    BdJob job;
    QString problem;
    if (!readBdJob(args.at(1), job, problem)) {
        printProblem(problem);
        if (!job.outputName.isEmpty())
            stopImageStream(job.outputName);
        return kRefusedExit;
    }

    // Stream files of a Blu-ray folder pass 4 GiB: level 3 splits them in ISO-9660, and UDF
    // carries their whole size.
    IsoImageOptions options;
    options.udf = true;
    options.isoLevel = 3;
    options.allowLimitedSize = true;
    options.volumeId = job.volume;
    return writeImageIntoStream({ImageEntry{QStringLiteral("/"), job.inputFolder, true}}, options,
                                job.outputName);
}
