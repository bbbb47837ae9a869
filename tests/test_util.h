#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kovalix::test {

inline std::filesystem::path Utf8Path(const std::string& Path) {
    return std::filesystem::path(std::u8string(Path.begin(), Path.end()));
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTempDir {
public:
    TTempDir() {
        static std::atomic<unsigned> Counter{0};
        const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        FPath = std::filesystem::temp_directory_path() /
                ("kovalix-test-" + std::to_string(Stamp) + "-" + std::to_string(Counter++));
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // UTF-8 path of a file in the folder.
    std::string Path(const std::string& Name) const {
        const auto P = (FPath / Utf8Path(Name)).u8string();
        return std::string(P.begin(), P.end());
    }

private:
    std::filesystem::path FPath;
};

// A fixture file that could not be written whole (a full disk) fails the test here, not later as a
// puzzling parse error.
inline void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Utf8Path(Path), std::ios::binary);
    Out << Bytes;
    Out.close();
    if (!Out) throw std::runtime_error("cannot write the test file " + Path);
}

inline std::string ReadFile(const std::string& Path) {
    std::ifstream In(Utf8Path(Path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// An SQLite URI that opens the file read-only.
inline std::string ReadOnlyUri(std::string Path) {
    for (char& C : Path)
        if (C == '\\') C = '/';
    return (Path.size() > 1 && Path[1] == ':' ? "file:///" : "file://") + Path + "?mode=ro";
}

}  // namespace kovalix::test
