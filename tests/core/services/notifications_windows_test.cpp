// The run-file action's Windows side: a real program started through CreateProcess with its words
// quoted back, and sound files that cannot play leaving the program alone.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/utf.h"
#include "core/services/notifications.h"
#include "test_util.h"

namespace kovalix {
namespace {

std::string SystemFolder() {
    wchar_t Buffer[MAX_PATH] = {};
    GetSystemDirectoryW(Buffer, MAX_PATH);
    return WideToUtf8(Buffer);
}

TEST(NotifySystemWindowsTest, AProgramStartsWithItsQuotedArgumentsAndIsNotWaitedFor) {
    test::TTempDir Dir;
    const std::string Out = Dir.Path("out file.txt");
    const auto System = TNotifySystem::CreatePlatform();
    // cmd.exe keeps the quotes of a path that holds a blank, so "copy" creates exactly that file.
    System->StartProgram(SystemFolder() + "\\cmd.exe", {"/c", "copy", "nul", Out});
    bool Exists = false;
    for (int I = 0; I < 1000 && !Exists; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Exists = std::filesystem::exists(Utf8Path(Out));
    }
    EXPECT_TRUE(Exists) << Out;

    // Nothing to start or play: no error, no wait.
    EXPECT_NO_THROW(System->StartProgram(Dir.Path("missing.exe"), {}));
    EXPECT_NO_THROW(System->PlayWave(Dir.Path("missing.wav")));
    EXPECT_NO_THROW(System->PlayMedia(Dir.Path("missing.mp3")));
}

}  // namespace
}  // namespace kovalix
