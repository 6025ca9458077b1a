#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "discrecording.h"

// The backends behind openBackend; nothing outside this folder calls them.
namespace DiscRecording {

struct Settings;

// The one background run of a burn or an erase. Its owner joins it before the members the run
// uses go away.
class OperationThread {
public:
    ~OperationThread() { join(); }

    // False when the operation already ran.
    bool start(std::function<void()> work)
    {
        if (m_thread.joinable())
            return false;
        m_thread = std::thread(std::move(work));
        return true;
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

std::unique_ptr<Backend> openSimulatedBackend(const Settings& settings, std::string* error);
std::unique_ptr<Backend> openLibburnBackend(const Settings& settings, std::string* error);

} // namespace DiscRecording
