/*
 * Tests the Linux machine lock, alone and behind a TMultiSync arbiter: the lock is a file named
 * after the lock plus '.lock' in a given folder, held by the open file rather than by the process.
 * Ownership must pass on when the owner is destroyed or killed, the file must get a fixed mode,
 * and anything but a regular file under the lock's name must be refused. Each test uses its own
 * temporary folder, and besides the generous timeouts a separate 10-second check catches hangs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/exception.h"
#include "core/multi_sync.h"
#include "core/multi_sync_test_util.h"
#include "test_util.h"

namespace kovalix {
namespace {

using namespace std::chrono_literals;
using test::TTempDir;
using test::WaitUntilActive;

// Start only begins the wait for ownership; callers poll Active or WaitUntilActive.
std::unique_ptr<TMultiSync> StartArbiter(const TTempDir& Dir) {
    auto Sync = std::make_unique<TMultiSync>(TMachineLock::CreatePlatform("KovalixTest", Dir.Path("")));
    Sync->Start();
    return Sync;
}

TEST(MultiSyncLinuxTest, ASingleInstanceBecomesActiveAtOnce) {
    TTempDir Dir;
    const auto Start = std::chrono::steady_clock::now();
    auto Sync = StartArbiter(Dir);
    ASSERT_TRUE(WaitUntilActive(*Sync, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);  // only a hang reaches it
    EXPECT_TRUE(std::filesystem::is_regular_file(Dir.Path("KovalixTest.lock")));
}

// Two arbiters of one process exclude each other: the lock belongs to the open file, not the process.
TEST(MultiSyncLinuxTest, ASecondInstanceWaitsAndTakesOverWhenTheOwnerIsDestroyed) {
    TTempDir Dir;
    auto First = StartArbiter(Dir);
    ASSERT_TRUE(WaitUntilActive(*First, 60s));
    auto Second = StartArbiter(Dir);
    // A second owner can only be ruled out by waiting; 200 ms gives a wrongly granted lock time to
    // show.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(Second->Active());

    First.reset();
    const auto Released = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntilActive(*Second, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - Released, 10s);  // only a hang reaches it
}

TEST(MultiSyncLinuxTest, DestroyingAnInstanceThatNeverBecameActiveReturnsAtOnce) {
    TTempDir Dir;
    auto Owner = StartArbiter(Dir);
    ASSERT_TRUE(WaitUntilActive(*Owner, 60s));
    auto Waiting = StartArbiter(Dir);
    std::this_thread::sleep_for(120ms);

    const auto Start = std::chrono::steady_clock::now();
    // The arbiter is still blocked in its wait, which destruction must interrupt instead of
    // waiting for the owner to let go.
    Waiting.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 10s);  // only a hang reaches it
    EXPECT_TRUE(Owner->Active());
}

// The owner is killed without any chance to clean up: the kernel drops its lock with its descriptors.
TEST(MultiSyncLinuxTest, KillingTheOwningProcessHandsTheLockToTheWaitingOne) {
    TTempDir Dir;
    const std::string Folder = Dir.Path("");
    int Ready[2];
    // The child reports ownership by writing one byte into this pipe.
    ASSERT_EQ(pipe2(Ready, O_CLOEXEC), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // Only the lock itself here: no threads in a child forked from a threaded process.
        close(Ready[0]);
        try {
            auto Lock = TMachineLock::CreatePlatform("KovalixTest", Folder);
            // _exit skips the exit handlers inherited from the parent; the codes only mark where
            // the child stopped.
            if (!Lock->WaitOwnOrStop()) _exit(2);
            const char Byte = 1;
            if (write(Ready[1], &Byte, 1) != 1) _exit(3);
            // Holds the lock until the parent's SIGKILL.
            for (;;) pause();
        } catch (...) {
            _exit(4);
        }
    }
    // With the write end closed here too, a child that dies early makes read return 0 instead of
    // blocking.
    close(Ready[1]);
    pollfd Poll{Ready[0], POLLIN, 0};
    char Byte = 0;
    const bool ChildOwns = poll(&Poll, 1, 10000) == 1 && read(Ready[0], &Byte, 1) == 1;
    close(Ready[0]);
    // Kill and reap the child so it cannot keep holding the lock once the test has failed.
    if (!ChildOwns) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        FAIL() << "the child did not take the lock";
    }

    auto Sync = StartArbiter(Dir);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(Sync->Active());

    ASSERT_EQ(kill(Child, SIGKILL), 0);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // Confirms the child died of the signal, not by one of its own exit codes.
    EXPECT_TRUE(WIFSIGNALED(Status));
    const auto Killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntilActive(*Sync, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - Killed, 10s);  // only a hang reaches it
}

TEST(MultiSyncLinuxTest, TheLockFileIsReadableByEveryAccountWhateverTheUmask) {
    TTempDir Dir;
    // Under umask 077 a plain create with 0644 would give 0600, so the expected 0644 shows the
    // mode is set whatever the umask; the old umask is restored before any ASSERT can return.
    const mode_t Saved = umask(077);
    auto Lock = TMachineLock::CreatePlatform("KovalixTest", Dir.Path(""));
    umask(Saved);
    struct stat Info {};
    ASSERT_EQ(stat(Dir.Path("KovalixTest.lock").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0644u);
}

// Whatever is planted under the lock's name, creation fails with the system's reason instead of
// following it elsewhere or hanging on it.
TEST(MultiSyncLinuxTest, ALockNameHeldByAnythingButAFileRaisesTheSystemError) {
    TTempDir Dir;
    test::WriteFile(Dir.Path("target"), "");
    // The final check reads target to show nothing was written through the link.
    ASSERT_EQ(symlink(Dir.Path("target").c_str(), Dir.Path("Link.lock").c_str()), 0);
    ASSERT_EQ(mkfifo(Dir.Path("Fifo.lock").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(Dir.Path("Folder.lock").c_str(), 0755), 0);
    struct TCase {
        const char* Name;
        std::string Folder;
        const char* Reason;
    };
    const TCase Cases[] = {
        {"Link", Dir.Path(""), "Too many levels of symbolic links"},
        {"Fifo", Dir.Path(""), "Invalid argument"},
        {"Folder", Dir.Path(""), "Is a directory"},
        {"KovalixTest", Dir.Path("missing"), "No such file or directory"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        try {
            // The returned lock is dropped at once; only the thrown message matters.
            TMachineLock::CreatePlatform(Case.Name, Case.Folder);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& Error) {
            // The reasons are matched as parts of the message, which carries the system's error
            // text.
            EXPECT_NE(Error.Message().find(Case.Reason), std::string::npos) << Error.Message();
        }
    }
    EXPECT_EQ(test::ReadFile(Dir.Path("target")), "");
}

TEST(MultiSyncLinuxTest, WithoutAFolderTheLockLivesInTheSharedRunFolder) {
    auto Lock = TMachineLock::CreatePlatform("KovalixTestDefaultFolder");
    // Mirrors the default choice: /run/lock when this account may write and search it, otherwise
    // /tmp.
    const std::string Folder = access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock" : "/tmp";
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder + "/KovalixTestDefaultFolder.lock"));
}

}  // namespace
}  // namespace kovalix
