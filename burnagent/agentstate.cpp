/*
 * Owns the run's single backend and lends it out as a raw pointer, good until another is set, with
 * the error text beside it.
 */
#include "agentstate.h"

namespace {

std::unique_ptr<DiscRecording::Backend> g_backend;
std::string g_serviceError;

} // namespace

DiscRecording::Backend* agentBackend()
{
    return g_backend.get();
}

void setAgentBackend(std::unique_ptr<DiscRecording::Backend> backend, const std::string& error)
{
    g_backend = std::move(backend);
    g_serviceError = error;
}

std::string serviceUnavailableReason()
{
    return "disc recording service not available: " + g_serviceError;
}
