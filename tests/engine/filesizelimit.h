#pragma once

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

// Makes this process's files stop growing at a size, as a full disk would: writes past it fail
// (EFBIG) rather than raising SIGXFSZ. The old limit is back at the end of the scope.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }

    // A limit `bytes` past the end of this program's own log, which may be a file that must go on
    // growing.
    static rlim_t pastOwnLog(rlim_t bytes)
    {
        const off_t logEnd = std::max(::lseek(STDOUT_FILENO, 0, SEEK_CUR), ::lseek(STDERR_FILENO, 0, SEEK_CUR));
        return rlim_t(std::max<off_t>(logEnd, 0)) + bytes;
    }

private:
    rlimit m_saved = {};
    void (*m_savedHandler)(int) = SIG_DFL;
    bool m_set = false;
};
