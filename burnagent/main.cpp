// burnagent: one drive or disc operation per run on the disc-recording service, reported as text
// lines that the burn engine parses.
#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "agentoutput.h"
#include "agentstate.h"
#include "appfolder.h"
#include "audioburn.h"
#include "databurn.h"
#include "discsettings.h"
#include "drivequery.h"
#include "programlocale.h"

namespace {

// A failed burn or erase; the engine takes any exit status but 0 as a failed run.
constexpr int kExitFailed = 2;

void openService()
{
    const DiscRecording::Settings settings = DiscRecording::Settings::load(AppFolder::path().toStdString());
    std::string error;
    std::unique_ptr<DiscRecording::Backend> backend = DiscRecording::openBackend(settings, &error);
    if (!backend)
        err("\ndisc recording service not available: %s\n", error.c_str());
    else
        backend->setProblemReporter([](const std::string& problem) { err("%s\n", problem.c_str()); });
    setAgentBackend(std::move(backend), error);
}

int burnResult(int result)
{
    return result == 0 ? 0 : kExitFailed;
}

} // namespace

// The speed factor of a "-speed=" argument; -1 (the drive's default) without one or below 0.1.
float get_burn_speed_num(const char* argument)
{
    const char* speed = argument ? std::strstr(argument, "-speed=") : nullptr;
    if (!speed)
        return -1;
    const double factor = std::strtod(speed + std::strlen("-speed="), nullptr);
    // Written so that a value that is not a number also falls back to the default.
    if (!(factor >= 0.1))
        return -1;
    return float(std::min(factor, double(std::numeric_limits<float>::max())));
}

int main(int argc, char** argv)
{
    // Taken before the application object sees the command line.
    const std::vector<std::string> args(argv, argv + argc);
    QCoreApplication application(argc, argv);
    std::atexit(flushOutput);
    // Speeds are read and printed with a decimal point under every locale.
    ProgramLocale::keepCNumbers();

    const int count = int(args.size());
    if (count < 2) {
        out("\nno parameter\n");
        return 0;
    }
    const std::string& option = args[1];
    auto arg = [&args](int i) { return args[size_t(i)].c_str(); };

    int status = 0;
    BurnState state;
    if (option == "-scanbus") {
        openService();
        std::vector<CDROMINFOMINI> records;
        OrviBurnerGetCdromsInfo_New(records);
    } else if (option == "-minfo") {
        if (count < 3) {
            out("\nminfo error parameter\n");
            return 0;
        }
        openService();
        OrviGetDiscInfo_New(arg(2));
    } else if (option == "-burniso") {
        if (count < 4) {
            out("\nfailed.\n");
            return 0;
        }
        if (count > 4)
            state.speedFactor = get_burn_speed_num(arg(4));
        openService();
        status = burnResult(DuplaBurnIsoWork(arg(3), arg(2), state));
    } else if (option == "-burnermem") {
        if (count < 4) {
            out("\nburnermem error parameter.\n");
            return 0;
        }
        if (count > 4)
            state.speedFactor = get_burn_speed_num(arg(4));
        openService();
        status = burnResult(DuplaBurnMemIsoWork(arg(3), arg(2), state));
    } else if (option == "-erase") {
        if (count < 3) {
            out("\nerase error parameter\n");
            return 0;
        }
        openService();
        status = burnResult(EraseBurner(arg(2), state));
    } else if (option == "-eject" || option == "-load") {
        if (count < 3) {
            out(option == "-eject" ? "\neject error parameter\n" : "\nload error parameter\n");
            return 0;
        }
        openService();
        OrviBurnerEject(arg(2), option == "-eject" ? 2 : 3);
    } else if (option == "-bsdname") {
        if (count < 3) {
            out("\nbsdname error parameter\n");
            return 0;
        }
        openService();
        GetBSDNameDevice(arg(2));
    } else if (option == "-audio") {
        if (count < 3) {
            out("\nburner audio error parameter.\n");
            return 0;
        }
        // The WAV paths run up to the first argument that begins with "-", the speed.
        std::vector<std::string> wavPaths;
        int i = 3;
        for (; i < count && arg(i)[0] != '-'; ++i)
            wavPaths.push_back(args[size_t(i)]);
        if (i < count)
            state.speedFactor = get_burn_speed_num(arg(i));
        openService();
        const int result = OrviBurnAudio(arg(2), wavPaths, state);
        status = result == kAudioFilesRefused ? kAudioFilesRefused : burnResult(result);
    } else {
        out("\nerror parameter.\n");
    }
    setAgentBackend(nullptr);
    return status;
}
