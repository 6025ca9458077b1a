#include "agentstate.h"

namespace {

std::unique_ptr<DiscRecording::Backend> g_backend;

} // namespace

DiscRecording::Backend* agentBackend()
{
    return g_backend.get();
}

void setAgentBackend(std::unique_ptr<DiscRecording::Backend> backend)
{
    g_backend = std::move(backend);
}
