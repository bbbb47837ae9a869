// The run-file action in the native build: programs through posix_spawnp; sounds are not played (the
// native build has no sound output, and the product is the Windows program).
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/services/notifications.h"

extern char** environ;

namespace kovalix {

namespace {

class TLinuxNotifySystem final : public TNotifySystem {
public:
    void PlayWave(const std::string&) override {}
    void PlayMedia(const std::string&) override {}

    void StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) override {
        std::vector<std::string> Words{Program};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> Argv;
        for (std::string& W : Words) Argv.push_back(W.data());
        Argv.push_back(nullptr);
        pid_t Pid = 0;
        if (posix_spawnp(&Pid, Program.c_str(), nullptr, nullptr, Argv.data(), environ) != 0) return;
        // Not waited for by the caller; a thread of its own collects the exit so no zombie stays.
        std::thread([Pid] { waitpid(Pid, nullptr, 0); }).detach();
    }
};

}  // namespace

std::unique_ptr<TNotifySystem> TNotifySystem::CreatePlatform() { return std::make_unique<TLinuxNotifySystem>(); }

}  // namespace kovalix
