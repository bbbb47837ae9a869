/*
 * Reads the process id and the /proc/self/exe link once, on the first call; an unreadable link
 * leaves the path empty while the id is still set.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/net/own_process.h"

namespace kovalix {

const TOwnProcess& OwnProcess() {
    static const TOwnProcess Own = [] {
        TOwnProcess Result;
        Result.PID = static_cast<uint32_t>(getpid());
        std::error_code Error;
        const std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Error);
        if (!Error) Result.Path = Exe.string();
        return Result;
    }();
    return Own;
}

}  // namespace kovalix
