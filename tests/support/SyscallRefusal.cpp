#include "SyscallRefusal.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutil {

namespace {

// A filter that answers each of `syscalls` with `action` and lets all else through.
std::vector<sock_filter> filterFor(const std::vector<long>& syscalls, unsigned action)
{
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long nr : syscalls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return code;
}

// Installs the filter on the calling thread; the listener descriptor (with
// SECCOMP_FILTER_FLAG_NEW_LISTENER), 0, or -1 on failure.
int installFilter(std::vector<sock_filter>& code, unsigned flags)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

} // namespace

bool runWithSyscallsRefused(const std::vector<long>& syscalls, int err, const std::function<void()>& work)
{
    bool installed = false;
    std::thread thread([&] {
        auto code = filterFor(syscalls, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA));
        installed = installFilter(code, 0) == 0;
        if (installed)
            work();
    });
    thread.join();
    return installed;
}

bool runHeldAtSyscall(long syscall, const std::function<void()>& work, const std::function<void()>& atCall,
                      int timeoutMs)
{
    std::promise<int> listener;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        auto code = filterFor({syscall}, SECCOMP_RET_USER_NOTIF);
        const int fd = installFilter(code, SECCOMP_FILTER_FLAG_NEW_LISTENER);
        listener.set_value(fd);
        if (fd >= 0)
            work();
        done = true;
    });
    const int fd = listener.get_future().get();
    if (fd < 0) {
        thread.join();
        return false;
    }
    bool held = false;
    int waitedMs = 0;
    // Serves every call of the thread until its work is done: the first one
    // waits for `atCall`, the others go on at once.
    while (!done.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            waitedMs += 50;
            if (!held && waitedMs > timeoutMs)
                break;
            continue;
        }
        seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue;
        if (!held) {
            held = true;
            atCall();
        }
        seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    // Closing the listener lets a thread that never made the call finish.
    ::close(fd);
    thread.join();
    return held;
}

} // namespace testutil
