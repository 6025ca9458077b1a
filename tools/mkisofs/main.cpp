// mkisofs: makes an ISO-9660 image of a folder (a path list) or a project with genisoimage and writes
// it into a shared ISO stream for the burn engine.

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "isostreamwriter.h"
#include "programlocale.h"

namespace {

constexpr int kUsageExit = 2;

// Stops the stream too, when its name is known, so its reader does not wait for an image.
int usage(const QString& problem, const QString& streamName)
{
    printProblem(problem);
    if (!streamName.isEmpty())
        stopImageStream(streamName);
    std::fprintf(stderr,
                 "usage: mkisofs [-UDF] [-iso-level 1..4] [-volid LABEL]\n"
                 "               (--path-list FILE | -project FILE) -conduitfile STREAM\n");
    return kUsageExit;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ProgramLocale::keepCNumbers();
    const QStringList args = app.arguments().mid(1);
    const int streamAt = args.indexOf(QStringLiteral("-conduitfile"));
    const QString streamName = streamAt >= 0 ? args.value(streamAt + 1) : QString();

    IsoImageOptions options;
    QString pathList;
    QString project;
    for (int i = 0; i < args.size(); ++i) {
        const QString& option = args.at(i);
        if (option == QLatin1String("-UDF")) {
            // UDF holds the whole size of files of 4 GiB and more.
            options.udf = true;
            options.allowLimitedSize = true;
            continue;
        }
        if (option != QLatin1String("-iso-level") && option != QLatin1String("-volid")
            && option != QLatin1String("--path-list") && option != QLatin1String("-project")
            && option != QLatin1String("-conduitfile"))
            return usage(QStringLiteral("unknown option %1").arg(option), streamName);
        if (i + 1 >= args.size())
            return usage(QStringLiteral("%1 needs a value").arg(option), streamName);
        const QString value = args.at(++i);
        if (option == QLatin1String("-iso-level")) {
            bool ok = false;
            options.isoLevel = value.toInt(&ok);
            if (!ok || options.isoLevel < 1 || options.isoLevel > 4)
                return usage(QStringLiteral("-iso-level takes 1 to 4, not %1").arg(value), streamName);
        } else if (option == QLatin1String("-volid")) {
            options.volumeId = value;
        } else if (option == QLatin1String("--path-list")) {
            pathList = value;
        } else if (option == QLatin1String("-project")) {
            project = value;
        }
    }
    if (streamName.isEmpty())
        return usage(QStringLiteral("-conduitfile is missing"), streamName);
    if (pathList.isEmpty() == project.isEmpty())
        return usage(QStringLiteral("give one of --path-list and -project"), streamName);

    QList<ImageEntry> entries;
    QString problem;
    const bool read = pathList.isEmpty() ? ImageSources::readProjectFile(project, entries, problem)
                                         : ImageSources::readPathList(pathList, entries, problem);
    if (!read) {
        printProblem(problem);
        stopImageStream(streamName);
        return 1;
    }
    return writeImageIntoStream(entries, options, streamName);
}
