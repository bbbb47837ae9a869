/*
 * Checks the platform side of process lookup: OpenFileLocation builds the explorer path from the
 * Windows folder, and StartProgramDetached reports whether a program given by full path could be
 * started.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "shell/process_lookup.h"

namespace kovalix {
namespace {

std::string WindowsFolder() {
    wchar_t Folder[MAX_PATH] = {};
    // The returned length trims the buffer to the folder's own characters.
    const UINT Length = GetWindowsDirectoryW(Folder, MAX_PATH);
    return WideToUtf8(std::wstring(Folder, Length));
}

TEST(ProcessLookupWindowsTest, OpenFileLocationStartsExplorerFromTheWindowsFolder) {
    struct TStart {
        std::string Application, Parameters;
    };
    std::vector<TStart> Started;
    const TProcessLookup Lookup([](const std::string&) { return true; },
                                [&](const std::string& Application, const std::string& Parameters) {
                                    Started.push_back({Application, Parameters});
                                    return true;
                                });
    EXPECT_TRUE(Lookup.OpenFileLocation("C:\\Program Files\\a \"b\".exe"));
    ASSERT_EQ(Started.size(), 1u);
    EXPECT_EQ(Started[0].Application, WindowsFolder() + "\\explorer.exe");
    // The quotes inside the file name are doubled within the quoted path.
    EXPECT_EQ(Started[0].Parameters, "/select,\"C:\\Program Files\\a \"\"b\"\".exe\"");
}

TEST(ProcessLookupWindowsTest, AProgramIsStartedByFullPathWithoutWaiting) {
    const std::string Cmd = WindowsFolder() + "\\system32\\cmd.exe";
    // /c exit 0 makes cmd quit at once; a missing program gives false.
    EXPECT_TRUE(StartProgramDetached(Cmd, "/c exit 0"));
    EXPECT_FALSE(StartProgramDetached(WindowsFolder() + "\\no-such-program.exe", ""));
}

}  // namespace
}  // namespace kovalix
