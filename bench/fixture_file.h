#pragma once

// A benchmark's data file, made once in the working folder and kept for later runs. Make writes the
// file at the path it is given: a name of this process's own beside File, renamed into place when done,
// so that another benchmark process never opens a half-made file (two that make it at once each rename
// a whole file over the other's).
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace kovalix::bench {

inline void MakeFileOnce(const std::string& File, const std::function<void(const std::string& Part)>& Make) {
    if (std::filesystem::exists(std::filesystem::u8path(File))) return;
    const std::string Part = File + ".part-" + std::to_string(std::random_device{}());
    std::filesystem::remove(std::filesystem::u8path(Part));
    Make(Part);
    std::filesystem::rename(std::filesystem::u8path(Part), std::filesystem::u8path(File));
}

}  // namespace kovalix::bench
