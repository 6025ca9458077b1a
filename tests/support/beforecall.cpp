/*
 * Runs the living BeforeCall's callback ahead of a wrapped call, found through one global pointer
 * that the constructor sets and the destructor clears. Calls made by the callback itself or in a
 * forked child, which inherits the pointer, skip it.
 */
#include "testsupport.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<const BeforeCall*> g_living{nullptr};
// Set while a step runs on this thread: its own calls go straight through.
thread_local bool t_stepping = false;

} // namespace

BeforeCall::BeforeCall(Step before) : m_before(std::move(before)), m_process(::getpid())
{
    g_living = this;
}

BeforeCall::~BeforeCall()
{
    g_living = nullptr;
}

void BeforeCall::step(const char* call, int folderFd, const char* name)
{
    const BeforeCall* living = g_living;
    if (!living || t_stepping || ::getpid() != living->m_process)
        return;
    t_stepping = true;
    living->m_before(call, folderFd, name);
    t_stepping = false;
}

bool isFolder(int folderFd, const QString& path)
{
    struct stat open {};
    struct stat named {};
    // Inode numbers are unique only within a device, so both must match.
    return ::fstat(folderFd, &open) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
