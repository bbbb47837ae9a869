#pragma once

// Linux tests only: the SMTP and HTTPS peers of tests/data/email/smtp_peer.py, started as child processes
// on loopback, and the test CA the script makes with openssl.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"
#include "tests/test_util.h"

namespace kovalix::test {

// Debian's interpreter: aiosmtpd comes from apt, not from whatever python3 is first on PATH.
inline constexpr const char* PeerPython = "/usr/bin/python3";

inline std::string PeerScript() { return std::string(KOVALIX_TEST_DATA_DIR) + "/email/smtp_peer.py"; }

// Empty when the peers can run here; else why not (the caller skips).
inline std::string PeerUnavailable() {
    static const std::string Reason = [] {
        if (std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
            return std::string("python3-aiosmtpd is not installed");
        if (std::system("openssl version >/dev/null 2>&1") != 0) return std::string("openssl is not installed");
        return std::string();
    }();
    return Reason;
}

// The test CA and its certificates (ca.pem; server.*, wronghost.*, selfsigned.*), made once per run.
inline const std::string& TestCertificates() {
    static TTempDir Dir;
    static const std::string Folder = [] {
        const std::string Path = Dir.Path("certs");
        const std::string Command = std::string(PeerPython) + " " + PeerScript() + " certs " + Path;
        return std::system(Command.c_str()) == 0 ? Path : std::string();
    }();
    return Folder;
}

// One peer process. It serves until this object dies (its stdin closes), and is killed if it lingers.
class TMailPeer {
public:
    TMailPeer() = default;
    ~TMailPeer() { Stop(); }
    TMailPeer(const TMailPeer&) = delete;
    TMailPeer& operator=(const TMailPeer&) = delete;

    // Starts "smtp_peer.py Args... --out <folder>" and waits for its port; false when it did not start.
    bool Start(const std::vector<std::string>& Args) {
        int In[2], Out[2];
        if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> Line = {PeerPython, PeerScript()};
        Line.insert(Line.end(), Args.begin(), Args.end());
        Line.insert(Line.end(), {"--out", Folder()});
        FPid = fork();
        if (FPid == 0) {
            dup2(In[0], 0);
            dup2(Out[1], 1);
            std::vector<char*> Argv;
            for (std::string& A : Line) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            execv(PeerPython, Argv.data());
            _exit(127);
        }
        close(In[0]);
        close(Out[1]);
        FStdin = In[1];
        std::string Ready;
        pollfd P{Out[0], POLLIN, 0};
        char C;
        while (Ready.find('\n') == std::string::npos && poll(&P, 1, 15000) > 0 && read(Out[0], &C, 1) == 1) Ready += C;
        close(Out[0]);
        if (Ready.rfind("READY ", 0) != 0) return false;
        FPort = static_cast<uint16_t>(std::atoi(Ready.c_str() + 6));
        return FPort != 0;
    }

    uint16_t Port() const { return FPort; }
    std::string Folder() const { return FDir.Path("out"); }
    std::string Events() const { return ReadFile(FDir.Path("out/events.txt")); }
    // The N-th message (from 1) as the peer's parser read it; null when there is none.
    nlohmann::json Received(int N = 1, const char* Prefix = "message-") const {
        const std::string Text = ReadFile(FDir.Path("out/" + std::string(Prefix) + std::to_string(N) + ".json"));
        return Text.empty() ? nlohmann::json() : nlohmann::json::parse(Text);
    }

    void Stop() {
        if (FStdin >= 0) close(FStdin);
        FStdin = -1;
        if (FPid <= 0) return;
        for (int Attempt = 0; Attempt < 100; ++Attempt) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    TTempDir FDir;
    pid_t FPid = -1;
    int FStdin = -1;
    uint16_t FPort = 0;
};

}  // namespace kovalix::test
