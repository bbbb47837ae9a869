#pragma once

// Linux's own interface counters, read from a /proc/net/dev file: the native tests read the calling
// thread's (so a thread inside a network namespace sees that namespace's), the Windows tests under wine
// read the same file through the Z: drive. Another road to the kernel's numbers than the code under test.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kovalix::test {

struct TKernelCounters {
    uint64_t RxBytes = 0, RxPackets = 0, TxBytes = 0, TxPackets = 0;
};

// Every interface's counters by name; empty when the file cannot be read.
inline std::map<std::string, TKernelCounters> ReadProcNetDev(const std::string& Path) {
    std::map<std::string, TKernelCounters> Result;
    std::ifstream In(Path, std::ios::binary);
    std::string Line;
    while (std::getline(In, Line)) {
        // "name: " then received bytes, packets and six more fields, then sent bytes and packets; the two
        // heading lines have no colon.
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos) continue;
        std::string Name = Line.substr(0, Colon);
        Name.erase(0, Name.find_first_not_of(' '));
        std::istringstream Fields(Line.substr(Colon + 1));
        TKernelCounters C;
        uint64_t Skip;
        Fields >> C.RxBytes >> C.RxPackets >> Skip >> Skip >> Skip >> Skip >> Skip >> Skip >> C.TxBytes >> C.TxPackets;
        Result[Name] = C;
    }
    return Result;
}

}  // namespace kovalix::test
