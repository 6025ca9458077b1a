#include "agentstate.h"

namespace {

std::unique_ptr<DiscRecording::Backend> g_backend;

} // namespace

float g_speedFactor = -1;
std::atomic<bool> g_isDVDMedia{false};
std::atomic<bool> g_erasing{false};
std::atomic<bool> g_stopRequest{false};
std::atomic<bool> g_stopped{false};
std::atomic<DiscRecording::Burn*> g_runningBurn{nullptr};
std::atomic<uint64_t> g_totalHandedOver{0};

DiscRecording::Backend* agentBackend()
{
    return g_backend.get();
}

void setAgentBackend(std::unique_ptr<DiscRecording::Backend> backend)
{
    g_backend = std::move(backend);
}
