/*
 * Answers the kernel's FUSE requests from a worker thread, serving a tree of folders held in
 * memory. The constructor opens the device, makes a stop pipe, mounts and then starts the thread.
 * There serve() waits for requests, answer() picks the response by opcode and reply() writes it
 * back to the device. The node table is used only by that thread once it runs, so it has no lock.
 * The destructor unmounts, wakes and joins the thread, and closes the descriptors last.
 */
#include "fusefolder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr uint64_t kRootNode = FUSE_ROOT_ID;
constexpr uint32_t kMaxWrite = 64 * 1024;
// The kernel wants room for a whole write and its header in every read of the device.
constexpr size_t kRequestBuffer = kMaxWrite + 8192;
// The oldest minor version whose replies have the sizes the structures have now.
constexpr uint32_t kLeastMinor = 23;

// The root keeps parent 0, which is no node's id, so it never counts as anyone's child.
struct Node {
    uint64_t parent = 0;
    std::string name;
};

} // namespace

struct FuseFolder::Server {
    Kind kind;
    mode_t mode;
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    int device = -1;
    // Descriptors start at -1 so that the destructor can tell which were opened when construction
    // stops halfway.
    int stop[2] = {-1, -1};
    // Ids count up from 2 and are not reused after a removal, so a stale id cannot come to mean
    // another folder.
    uint64_t nextNode = kRootNode + 1;
    std::map<uint64_t, Node> nodes{{kRootNode, Node{}}};
    std::thread thread;

    Server(Kind k, mode_t m) : kind(k), mode(m) {}

    // Waits on the device and the stop pipe together, since a blocking read of the device alone
    // could not be woken by the destructor.
    void serve()
    {
        std::vector<char> buffer(kRequestBuffer);
        for (;;) {
            pollfd ends[2] = {{device, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(ends, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The stop pipe is looked at first, so pending requests do not delay the end.
            if (ends[1].revents)
                return;
            // Each read of the device yields one whole request. ENOENT means that the request was
            // withdrawn before it was read, so the loop goes on; other errors, such as ENODEV
            // after the unmount, end the thread.
            const ssize_t length = ::read(device, buffer.data(), buffer.size());
            if (length < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            if (length < ssize_t(sizeof(fuse_in_header)))
                return;
            answer(buffer.data(), size_t(length));
        }
    }

    // The kernel matches a reply to its request by `unique` and checks that `len` equals the bytes
    // written. An error goes out negated and without payload, so ENOENT becomes a bare 16-byte
    // header with -ENOENT.
    void reply(uint64_t unique, int error, const void* payload = nullptr, size_t size = 0)
    {
        fuse_out_header header {};
        header.len = uint32_t(sizeof header + (error ? 0 : size));
        header.error = -error;
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(payload), error ? 0 : size}};
        (void)::writev(device, parts, payload && !error ? 2 : 1);
    }

    // The id is not looked up: every folder gets the same mode, owner and size, and only the inode
    // number differs.
    fuse_attr attributes(uint64_t node) const
    {
        fuse_attr attr {};
        attr.ino = node;
        attr.mode = S_IFDIR | mode;
        attr.nlink = 2;
        attr.uid = owner;
        attr.gid = group;
        attr.blksize = 4096;
        attr.size = 4096;
        return attr;
    }

    // The validity times stay zero, so the kernel does not rely on cached names or attributes and
    // asks again.
    fuse_entry_out entry(uint64_t node) const
    {
        fuse_entry_out out {};
        out.nodeid = node;
        out.attr = attributes(node);
        return out;
    }

    // Returns 0 when there is no such child; no node has that id.
    uint64_t childNamed(uint64_t parent, const char* name) const
    {
        for (const auto& [id, node] : nodes) {
            if (id != kRootNode && node.parent == parent && node.name == name)
                return id;
        }
        return 0;
    }

    void answer(const char* request, size_t length)
    {
        fuse_in_header in {};
        std::memcpy(&in, request, sizeof in);
        const char* body = request + sizeof in;
        const size_t bodyLength = length - sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init {};
            // The size of this structure differs between kernels. Only the part that both sides
            // have is copied, and the rest stays zero.
            std::memcpy(&init, body, std::min(bodyLength, sizeof init));
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            // The lower minor version is agreed on: a kernel at 31 with headers at 38 gives 31.
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_write = kMaxWrite;
            if (init.major != FUSE_KERNEL_VERSION || init.minor < kLeastMinor)
                return reply(in.unique, EPROTO);
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            // FORGET requests must get no reply, and INTERRUPT may go without one. Nodes live
            // until RMDIR, so forgetting needs no work here.
            return;
        case FUSE_LOOKUP: {
            // For LOOKUP and RMDIR the body is just the NUL-terminated name.
            const uint64_t node = childNamed(in.nodeid, body);
            if (!node)
                return reply(in.unique, ENOENT);
            const fuse_entry_out out = entry(node);
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_GETATTR:
        case FUSE_SETATTR: {
            // A chmod is taken and changes nothing, as on a mount that fixes modes.
            fuse_attr_out out {};
            out.attr = attributes(in.nodeid);
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_MKDIR: {
            // The name follows the fixed part of the request. The mode asked for in that part is
            // ignored, as attributes() shows the mount's own.
            const char* name = body + sizeof(fuse_mkdir_in);
            if (kind != FixedModes)
                return reply(in.unique, EROFS);
            if (childNamed(in.nodeid, name))
                return reply(in.unique, EEXIST);
            const uint64_t node = nextNode++;
            nodes[node] = Node{in.nodeid, name};
            const fuse_entry_out out = entry(node);
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_RMDIR: {
            const uint64_t node = childNamed(in.nodeid, body);
            if (!node)
                return reply(in.unique, ENOENT);
            // Removing a folder that still has children would leave nodes with a parent that no
            // longer exists.
            if (std::any_of(nodes.begin(), nodes.end(), [node](const auto& n) { return n.second.parent == node; }))
                return reply(in.unique, ENOTEMPTY);
            nodes.erase(node);
            return reply(in.unique, 0);
        }
        case FUSE_STATFS: {
            fuse_statfs_out out {};
            // Reports 1048576 blocks of 4096 bytes, which is 4 GiB, all of them free.
            out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
            out.st.files = out.st.ffree = 1 << 10;
            out.st.bsize = out.st.frsize = 4096;
            out.st.namelen = 255;
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_GETXATTR:
        case FUSE_LISTXATTR:
            return reply(in.unique, ENODATA);
        case FUSE_OPENDIR: {
            // The handle stays 0 because nothing is kept per open folder; READDIR goes by node id
            // and offset.
            const fuse_open_out out {};
            return reply(in.unique, 0, &out, sizeof out);
        }
        case FUSE_READDIR:
            // Opening has already succeeded by now, so an Unlistable folder fails only when its
            // entries are read.
            return kind == Unlistable ? reply(in.unique, EIO) : listing(in, body);
        case FUSE_RELEASEDIR:
        case FUSE_FSYNCDIR:
        case FUSE_ACCESS:
            return reply(in.unique, 0);
        default:
            return reply(in.unique, ENOSYS);
        }
    }

    // Fills one reply with as many entries as fit and resumes at the offset the kernel sends back.
    // The map's order by id keeps positions steady between calls.
    void listing(const fuse_in_header& in, const char* body)
    {
        fuse_read_in read {};
        std::memcpy(&read, body, sizeof read);
        std::vector<char> out;
        uint64_t index = 0;
        for (const auto& [id, node] : nodes) {
            // `index` rises only for children of this folder, as the earlier conditions cut the
            // test short. With offset 1, the first child is skipped and the second goes out with
            // `off` 2, where the next read resumes.
            if (id == kRootNode || node.parent != in.nodeid || index++ < read.offset)
                continue;
            // Records are padded to 8 bytes: a 4-letter name after the 24-byte fixed part takes
            // 32.
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + node.name.size());
            if (out.size() + size > read.size)
                break;
            std::vector<char> record(size, '\0');
            auto* dirent = reinterpret_cast<fuse_dirent*>(record.data());
            dirent->ino = id;
            dirent->off = index;
            dirent->namelen = uint32_t(node.name.size());
            dirent->type = DT_DIR;
            std::memcpy(record.data() + FUSE_NAME_OFFSET, node.name.data(), node.name.size());
            out.insert(out.end(), record.begin(), record.end());
        }
        // With no entries left, the reply is a bare header, which the kernel takes as the end of
        // the folder.
        reply(in.unique, 0, out.data(), out.size());
    }
};

// Each failure stores its reason and returns with m_mounted false; the destructor still closes
// whatever was opened.
FuseFolder::FuseFolder(const QString& folder, Kind kind, mode_t mode)
    : m_folder(folder)
    , m_server(std::make_unique<Server>(kind, mode))
{
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot make ") + folder;
        return;
    }
    m_server->device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_server->device < 0 || ::pipe2(m_server->stop, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // `fd` ties the mount to the opened device, and rootmode is octal for a directory.
    // default_permissions has the kernel check the mode bits itself, and allow_other lets users
    // other than the mounting one in.
    const QByteArray options = "fd=" + QByteArray::number(m_server->device) + ",rootmode=40000,user_id="
        + QByteArray::number(m_server->owner) + ",group_id=" + QByteArray::number(m_server->group)
        + ",default_permissions,allow_other";
    if (::mount("tessaly-test", QFile::encodeName(folder).constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
    // mount() does not wait for the first request to be answered, so the thread can start after
    // it. The raw pointer stays good because the destructor joins before m_server goes.
    m_server->thread = std::thread([server = m_server.get()] { server->serve(); });
}

FuseFolder::~FuseFolder()
{
    // Detached, so that a descriptor still open somewhere does not keep the mount; closing the
    // device then ends the file system for it.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    // The thread exists only after a successful mount. It must be joined before the descriptors
    // are closed, or it could poll a number already reused elsewhere.
    if (m_server->thread.joinable()) {
        (void)::write(m_server->stop[1], "", 1);
        m_server->thread.join();
    }
    for (const int fd : {m_server->device, m_server->stop[0], m_server->stop[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}
