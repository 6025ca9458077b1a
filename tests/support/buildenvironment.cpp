// Built into every test: a test started by hand, outside CTest, gets the settings CTest gives it
// (the build's stage and source folders, the platform, the locale) where its environment lacks them,
// so that it runs the build's own programs and not ones the system has under the same names.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct BuildEnvironment {
    BuildEnvironment()
    {
        std::ifstream settings(TESSALY_TEST_ENVIRONMENT_FILE);
        if (!settings) {
            std::fprintf(stderr, "%s is missing: TESSALY_STAGE_DIR and TESSALY_SOURCE_DIR must be set by hand\n",
                         TESSALY_TEST_ENVIRONMENT_FILE);
            return;
        }
        for (std::string line; std::getline(settings, line);) {
            const std::string::size_type equals = line.find('=');
            if (equals != std::string::npos && equals > 0)
                ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 0);
        }
    }
};

const BuildEnvironment kBuildEnvironment;

} // namespace
