#pragma once
// Makes the kernel itself refuse or hold chosen system calls of one thread
// (a seccomp filter on a thread of its own), so that a test sees what a
// file system that refuses them does to the code, without a special mount.
#include <functional>
#include <vector>

namespace testutil {

// Runs `work` on a thread of its own on which each of `syscalls` fails with
// `err` without reaching the file system (as FAT through FUSE answers fchmod
// with ENOSYS). False when the filter cannot be set up here.
bool runWithSyscallsRefused(const std::vector<long>& syscalls, int err, const std::function<void()>& work);

// Runs `work` on a thread of its own; the first time it makes `syscall`,
// that call waits while `atCall` runs on the calling thread, then goes on
// as usual. False when the filter cannot be set up here or the call did not
// come within `timeoutMs`.
bool runHeldAtSyscall(long syscall, const std::function<void()>& work, const std::function<void()>& atCall,
                      int timeoutMs = 60000);

} // namespace testutil
