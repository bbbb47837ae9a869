// Linux twin of the machine lock: flock on a lock file in a folder every account shares, and an
// eventfd as the stop signal.
//
// Traps:
// - flock, not fcntl record locks: fcntl locks belong to the process, so two arbiters in one process
//   would both "own" one lock, and closing any descriptor of the file drops it. flock locks belong to
//   the open file description: each TPlatformMachineLock opens its own, and the kernel drops the lock
//   when the last descriptor of it closes, which includes the owner being killed.
// - O_CLOEXEC: a program we start must not inherit the descriptor and keep the lock after we end.
// - The lock file is never deleted: a waiter would keep waiting on the old inode while a newcomer
//   created and locked a new one, and both would become active.
// - flock cannot wait for two things at once, so the wait takes the lock without blocking and sleeps
//   on the stop signal between tries: stopping is immediate, taking over within RetryMs.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/multi_sync.h"
#include "core/os_util.h"

namespace kovalix {

namespace {

constexpr int RetryMs = 50;

EOSError LockError(const std::string& What, int Code) {
    return EOSError(What + ": " + std::error_code(Code, std::generic_category()).message(),
                    static_cast<uint32_t>(Code));
}

// Shared by all accounts: /run/lock is world-writable with the sticky bit on Debian and most others.
std::string DefaultLockFolder() {
    if (access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
    return "/tmp";
}

// Opens the lock file, creating it when missing. Read-only is enough for flock, and lets every account
// use a file that another one created.
int OpenLockFile(const std::string& Path) {
    constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    for (int Attempt = 0; Attempt < 16; ++Attempt) {
        // Opening an existing file first, without O_CREAT: in a sticky world-writable folder the kernel
        // refuses O_CREAT on another account's file (fs.protected_regular).
        int File = open(Path.c_str(), Flags);
        if (File >= 0) return File;
        if (errno != ENOENT) return -1;
        File = open(Path.c_str(), Flags | O_CREAT | O_EXCL, 0644);
        if (File >= 0) {
            // Readable by every account whatever our umask; we own the new file, so this cannot fail
            // for want of rights, and an unreadable file only shuts out other accounts.
            (void)fchmod(File, 0644);
            return File;
        }
        if (errno != EEXIST) return -1;
        // Created by someone else between the two opens: open theirs.
    }
    errno = EAGAIN;
    return -1;
}

class TPlatformMachineLock : public TMachineLock {
public:
    TPlatformMachineLock(const std::string& Name, const std::string& Folder) {
        CheckName(Name);
        const std::string Path = (Folder.empty() ? DefaultLockFolder() : Folder) + "/" + Name + ".lock";
        if (Path.find('\0') != std::string::npos) throw LockError("Invalid lock folder", EINVAL);
        // O_NOFOLLOW and O_NONBLOCK: a symbolic link or a FIFO planted under the name must not redirect
        // the lock elsewhere or hang the open; only a regular file is accepted.
        FFile = OpenLockFile(Path);
        if (FFile < 0) {
            const int OpenError = errno;
            throw LockError("Cannot open the instance lock file " + Path, OpenError);
        }
        struct stat Info {};
        int Error = 0;
        if (fstat(FFile, &Info) != 0)
            Error = errno;
        else if (S_ISDIR(Info.st_mode))
            Error = EISDIR;
        else if (!S_ISREG(Info.st_mode))
            Error = EINVAL;
        if (Error != 0) {
            close(FFile);
            throw LockError("Cannot use " + Path + " as the instance lock file", Error);
        }
        FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FStop < 0) {
            Error = errno;
            close(FFile);
            throw LockError("Cannot create the arbiter's stop event", Error);
        }
    }

    ~TPlatformMachineLock() override {
        close(FStop);
        close(FFile);  // drops the lock if Release did not
    }

    bool WaitOwnOrStop() override {
        for (int TimeoutMs = 0;; TimeoutMs = RetryMs) {
            if (TakeStop(TimeoutMs)) return false;
            if (flock(FFile, LOCK_EX | LOCK_NB) == 0) return true;
            const int Error = errno;
            if (Error != EWOULDBLOCK && Error != EINTR) throw LockError("Cannot lock the instance lock file", Error);
        }
    }

    void WaitStop() override {
        while (!TakeStop(-1)) {}
    }

    void Release() override {
        if (flock(FFile, LOCK_UN) != 0) {
            const int Error = errno;
            throw LockError("Cannot unlock the instance lock file", Error);
        }
    }

    void SignalStop() noexcept override {
        const uint64_t One = 1;
        // Only a counter at its maximum refuses, and then the signal is pending anyway.
        (void)!write(FStop, &One, sizeof One);
    }

private:
    // Waits up to TimeoutMs (-1: no limit) for the stop signal and consumes it; false on time-out or
    // an interrupted wait (the caller tries again).
    bool TakeStop(int TimeoutMs) {
        pollfd Poll{FStop, POLLIN, 0};
        const int Ready = poll(&Poll, 1, TimeoutMs);
        if (Ready < 0) {
            const int Error = errno;
            if (Error == EINTR) return false;
            throw LockError("Waiting for the arbiter's stop event failed", Error);
        }
        if (Ready == 0) return false;
        if (!(Poll.revents & POLLIN)) throw LockError("Waiting for the arbiter's stop event failed", EBADF);
        uint64_t Count;
        // Reading resets the counter: several signals collapse into one, as with an auto-reset event.
        return read(FStop, &Count, sizeof Count) == static_cast<ssize_t>(sizeof Count);
    }

    int FFile = -1;
    int FStop = -1;
};

}  // namespace

std::unique_ptr<TMachineLock> TMachineLock::CreatePlatform(const std::string& Name, const std::string& Folder) {
    return std::make_unique<TPlatformMachineLock>(Name, Folder);
}

}  // namespace kovalix
