#include <windows.h>

#include <vector>

#include "base/utf.h"
#include "core/net/own_process.h"

namespace kovalix {

const TOwnProcess& OwnProcess() {
    static const TOwnProcess Own = [] {
        TOwnProcess Result;
        Result.PID = GetCurrentProcessId();
        // Long-path aware: the buffer holds the longest path the system can give.
        std::vector<wchar_t> Buffer(32768);
        const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Length > 0 && Length < Buffer.size()) Result.Path = WideToUtf8(std::wstring_view(Buffer.data(), Length));
        return Result;
    }();
    return Own;
}

}  // namespace kovalix
