#pragma once

// Linux tests only: a private network of two namespaces joined by a veth pair, with documentation
// addresses, so tests can ping and resolve without any traffic leaving the machine.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace kovalix::test {

// Removes the namespaces ("kvx…") that tests of a process which is gone left behind: a shard killed at
// its time limit never runs its destructors. Every such name holds its maker's process id as its
// longest run of digits; a namespace of a live process (another test run beside this one) stays.
inline void RemoveOrphanNamespaces() {
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator("/run/netns", Ignored)) {
        const std::string Name = Entry.path().filename().string();
        if (Name.compare(0, 3, "kvx") != 0) continue;
        std::string Pid, Digits;
        for (const char C : Name + ' ') {
            if (C >= '0' && C <= '9') {
                Digits += C;
            } else {
                if (Digits.size() > Pid.size()) Pid = Digits;
                Digits.clear();
            }
        }
        if (Pid.empty() || Pid.size() > 9) continue;
        if (kill(static_cast<pid_t>(std::stol(Pid)), 0) != 0 && errno == ESRCH)
            (void)std::system(("ip netns del " + Name + " >/dev/null 2>&1").c_str());
    }
}

// "near" is the test's side (192.0.2.1, 2001:db8::1), "far" the peer (192.0.2.2, 2001:db8::2).
class TNetworkPair {
public:
    static constexpr const char* NearIPv4 = "192.0.2.1";
    static constexpr const char* FarIPv4 = "192.0.2.2";
    static constexpr const char* NearIPv6 = "2001:db8::1";
    static constexpr const char* FarIPv6 = "2001:db8::2";

    TNetworkPair() {
        const std::string Id = std::to_string(getpid());
        FNear = "kvx-near-" + Id;
        FFar = "kvx-far-" + Id;
        FNearLink = "kvxn" + Id;
        FFarLink = "kvxf" + Id;
    }
    ~TNetworkPair() { Destroy(); }
    TNetworkPair(const TNetworkPair&) = delete;
    TNetworkPair& operator=(const TNetworkPair&) = delete;

    // Empty when the network stands; else why it could not be built (the caller skips).
    std::string Create() {
        if (geteuid() != 0) return "needs root to create network namespaces";
        RemoveOrphanNamespaces();
        RemoveNamespaces();  // leftovers of a crashed run that had the same process id
        FCreated = true;
        const std::string N = " -n " + FNear + " ", F = " -n " + FFar + " ";
        const std::string Commands[] = {
            "ip netns add " + FNear,
            "ip netns add " + FFar,
            "ip link add " + FNearLink + " netns " + FNear + " type veth peer name " + FFarLink + " netns " + FFar,
            "ip" + N + "addr add 192.0.2.1/24 dev " + FNearLink,
            "ip" + N + "addr add 2001:db8::1/64 dev " + FNearLink + " nodad",
            "ip" + F + "addr add 192.0.2.2/24 dev " + FFarLink,
            "ip" + F + "addr add 2001:db8::2/64 dev " + FFarLink + " nodad",
            "ip" + N + "link set lo up",
            "ip" + F + "link set lo up",
            "ip" + N + "link set " + FNearLink + " up",
            "ip" + F + "link set " + FFarLink + " up",
        };
        for (const std::string& Command : Commands)
            if (!Run(Command)) return "network namespaces are unavailable here (" + Command + " failed)";
        // The kernel turns a new link's carrier on up to a second later (more on a busy machine); packets
        // sent before are lost.
        for (int Attempt = 0; Attempt < 600; ++Attempt) {
            if (Output("ip" + N + "-o link show dev " + FNearLink).find("LOWER_UP") != std::string::npos &&
                Output("ip" + F + "-o link show dev " + FFarLink).find("LOWER_UP") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Deleting a namespace also deletes its end of the veth pair, and with it the other end.
    void Destroy() {
        if (!FCreated) return;
        RemoveNamespaces();
        FCreated = false;
    }

    // A setting under /proc/sys inside one side, e.g. Sysctl(false, "net/ipv4/icmp_echo_ignore_all", "1").
    bool Sysctl(bool Near, const std::string& Key, const std::string& Value) const {
        return Run("ip netns exec " + (Near ? FNear : FFar) + " sh -c 'echo \"" + Value + "\" > /proc/sys/" + Key +
                   "'");
    }

    // An "ip" command inside one side, e.g. Ip(true, "neigh add 192.0.2.88 dev " + NearLink() + " nud incomplete").
    bool Ip(bool Near, const std::string& Arguments) const {
        return Run("ip -n " + (Near ? FNear : FFar) + " " + Arguments);
    }
    const std::string& NearLink() const { return FNearLink; }
    // The namespace file of one side, for setns (e.g. in a forked child).
    std::string NamespacePath(bool Near) const { return "/var/run/netns/" + (Near ? FNear : FFar); }
    const std::string& FarLink() const { return FFarLink; }
    const std::string& FarNamespace() const { return FFar; }

    // The far end's hardware address as "aa:bb:cc:dd:ee:ff".
    std::string FarHardwareAddress() const {
        return Output("ip netns exec " + FFar + " cat /sys/class/net/" + FFarLink + "/address");
    }

    // Runs Body on a thread of this process that has entered one side's namespace; sockets it opens
    // live there, and the process id stays the test's. Returns false when the thread cannot enter.
    bool RunIn(bool Near, const std::function<void()>& Body) const {
        bool Entered = false;
        const std::string Path = "/var/run/netns/" + (Near ? FNear : FFar);
        std::thread Worker([&] {
            const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
            if (Fd < 0) return;
            Entered = setns(Fd, CLONE_NEWNET) == 0;
            close(Fd);
            if (Entered) Body();
        });
        Worker.join();
        return Entered;
    }

private:
    void RemoveNamespaces() const {
        Run("ip netns del " + FNear);
        Run("ip netns del " + FFar);
    }

    static bool Run(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

    static std::string Output(const std::string& Command) {
        std::string Result;
        if (FILE* Pipe = popen(Command.c_str(), "r")) {
            char Buffer[256];
            while (std::fgets(Buffer, sizeof Buffer, Pipe)) Result += Buffer;
            pclose(Pipe);
        }
        while (!Result.empty() && (Result.back() == '\n' || Result.back() == ' ')) Result.pop_back();
        return Result;
    }

    std::string FNear, FFar, FNearLink, FFarLink;
    bool FCreated = false;
};

}  // namespace kovalix::test
