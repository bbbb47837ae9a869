#pragma once

// Tests only: an HTTP/1.1 server with keep-alive on loopback, one thread per connection, that streams
// bodies of any size without keeping them. Paths:
//   GET  /bytes?n=N    N zero bytes
//   GET  /short?n=N    announces N bytes, sends half and closes
//   GET  /trickle      announces 1000 bytes, sends 10 and then nothing until the server stops
//   GET  /silent       reads the request and never answers
//   GET  /status?n=N   an empty reply with status N
//   POST /sink         reads the body, answers with its length in decimal
//   GET  a path given to SetFile: that body
// and, as a small measuring service for the speed test: /meta and /locations (JSON), /__down?bytes=N
// (N zero bytes; with TrickleDownloads as /trickle) and POST /__up (as /sink).
// It records each request's connection number and the body bytes it read. Portable over BSD sockets and
// Winsock, so native and wine tests share it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/net/fake_http.h"

namespace kovalix::test {

// A client that went away must fail the send, not end the test program with SIGPIPE.
#ifdef _WIN32
inline constexpr int NoSignal = 0;
#else
inline constexpr int NoSignal = MSG_NOSIGNAL;
#endif

struct TPeerRequest {
    int Connection = 0;  // 1 for the first connection accepted, and so on
    std::string Method, Path;
    uint64_t BodyBytes = 0;
};

class THttpPeer {
public:
    THttpPeer() { StartSockets(); }
    ~THttpPeer() { Stop(); }
    THttpPeer(const THttpPeer&) = delete;
    THttpPeer& operator=(const THttpPeer&) = delete;

    uint16_t Start() {
        FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (FListener == NoSocket) return 0;
        // On the listener, so that the connections it accepts offer a small window from the handshake on.
        if (ReceiveBufferBytes > 0)
            setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&ReceiveBufferBytes),
                       sizeof ReceiveBufferBytes);
        sockaddr_in Local{};
        Local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &Local.sin_addr);
        socklen_t Size = sizeof Local;
        if (bind(FListener, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0 || listen(FListener, 16) != 0 ||
            getsockname(FListener, reinterpret_cast<sockaddr*>(&Local), &Size) != 0)
            return 0;
        FPort = ntohs(Local.sin_port);
        FThread = std::thread([this] { Accept(); });
        return FPort;
    }

    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        {
            std::lock_guard<std::mutex> Guard(FLock);
            for (TSocketHandle Client : FClients) shutdown(Client, 2);
        }
        for (std::thread& Worker : FWorkers) Worker.join();
        FWorkers.clear();
        if (FListener != NoSocket) CloseSocketHandle(FListener);
        FListener = NoSocket;
    }

    // Every /__down answers as /trickle does (set before the download starts).
    std::atomic<bool> TrickleDownloads{false};
    // Bodies in both directions move no faster than this many bytes a second (0: as fast as they go),
    // so that a pass over a fast loopback still spans several of the speed test's one-second buckets.
    std::atomic<uint64_t> BytesPerSecond{0};
    // While set, a request's head is read but not a byte of its body, so the client's socket fills up.
    std::atomic<bool> HoldBodies{false};
    // The receive buffer of every connection (set before Start; 0 keeps the system's).
    int ReceiveBufferBytes = 0;
    // Body bytes read from the sockets so far, over all requests, and reply body bytes sent.
    std::atomic<uint64_t> BodyBytesRead{0}, ReplyBytesSent{0};

    // GET Path answers Body from then on (a file of the test's own).
    void SetFile(const std::string& Path, std::string Body) {
        std::lock_guard<std::mutex> Guard(FLock);
        FFiles[Path] = std::move(Body);
    }

    std::string Root() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::vector<TPeerRequest> Requests() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FRequests;
    }

private:
    void Accept() {
        int Count = 0;
        while (!FStop) {
            if (!WaitReadable(FListener, 50)) continue;
            const TSocketHandle Client = accept(FListener, nullptr, nullptr);
            if (Client == NoSocket) continue;
            {
                std::lock_guard<std::mutex> Guard(FLock);
                FClients.push_back(Client);
            }
            FWorkers.emplace_back([this, Client, Number = ++Count] {
                Serve(Client, Number);
                CloseSocketHandle(Client);
            });
        }
    }

    // Reads up to Bytes more into Data, waiting in short steps so a stopping server is noticed.
    bool Receive(TSocketHandle Client, std::string& Data) {
        char Buffer[65536];
        while (!FStop) {
            if (!WaitReadable(Client, 50)) continue;
            const int Read = static_cast<int>(recv(Client, Buffer, sizeof Buffer, 0));
            if (Read <= 0) return false;
            Data.append(Buffer, static_cast<std::size_t>(Read));
            return true;
        }
        return false;
    }

    bool SendAll(TSocketHandle Client, const char* Data, std::size_t Size) {
        for (std::size_t Sent = 0; Sent < Size;) {
            const int Wrote = static_cast<int>(send(Client, Data + Sent, static_cast<int>(Size - Sent), NoSignal));
            if (Wrote <= 0) return false;
            Sent += static_cast<std::size_t>(Wrote);
        }
        return true;
    }

    // Waits until Bytes moved since Start keep to BytesPerSecond.
    void Pace(std::chrono::steady_clock::time_point Start, uint64_t Bytes) const {
        const uint64_t Rate = BytesPerSecond;
        if (Rate != 0) std::this_thread::sleep_until(Start + std::chrono::microseconds(Bytes * 1000000 / Rate));
    }

    bool SendZeros(TSocketHandle Client, uint64_t Bytes) {
        static const std::string Zeros(65536, '\0');
        const auto Start = std::chrono::steady_clock::now();
        for (uint64_t Left = Bytes; Left > 0;) {
            const std::size_t Chunk = static_cast<std::size_t>(std::min<uint64_t>(Left, Zeros.size()));
            if (FStop || !SendAll(Client, Zeros.data(), Chunk)) return false;
            ReplyBytesSent += Chunk;
            Left -= Chunk;
            Pace(Start, Bytes - Left);
        }
        return true;
    }

    // The number after Key ("n=") in the query; 0 without one.
    static uint64_t Query(const std::string& Path, const std::string& Key = "n=") {
        const std::size_t Start = Path.find('?');
        if (Start == std::string::npos) return 0;
        for (std::size_t At = Start + 1; At < Path.size();) {
            if (Path.compare(At, Key.size(), Key) == 0)
                return std::strtoull(Path.c_str() + At + Key.size(), nullptr, 10);
            const std::size_t Next = Path.find('&', At);
            if (Next == std::string::npos) break;
            At = Next + 1;
        }
        return 0;
    }

    // Reads up to the end of a request head and not beyond: looks first, then takes only the head.
    bool ReceiveHeadOnly(TSocketHandle Client, std::string& Data) {
        char Buffer[8192];
        while (!FStop) {
            if (!WaitReadable(Client, 50)) continue;
            const int Seen = static_cast<int>(recv(Client, Buffer, sizeof Buffer, MSG_PEEK));
            if (Seen <= 0) return false;
            const std::string Peeked = Data + std::string(Buffer, static_cast<std::size_t>(Seen));
            const std::size_t End = Peeked.find("\r\n\r\n");
            const int Take = End == std::string::npos ? Seen : static_cast<int>(End + 4 - Data.size());
            const int Read = static_cast<int>(recv(Client, Buffer, Take, 0));
            if (Read <= 0) return false;
            Data.append(Buffer, static_cast<std::size_t>(Read));
            return true;
        }
        return false;
    }

    void Serve(TSocketHandle Client, int Number) {
        std::string Data;
        for (;;) {
            std::size_t HeadEnd;
            while ((HeadEnd = Data.find("\r\n\r\n")) == std::string::npos)
                if (!(HoldBodies ? ReceiveHeadOnly(Client, Data) : Receive(Client, Data))) return;
            const std::string Head = Data.substr(0, HeadEnd);
            Data.erase(0, HeadEnd + 4);
            TPeerRequest Request;
            Request.Connection = Number;
            const std::size_t Blank = Head.find(' ');
            Request.Method = Head.substr(0, Blank);
            Request.Path = Head.substr(Blank + 1, Head.find(' ', Blank + 1) - Blank - 1);
            uint64_t Length = 0;
            std::string Lower;
            for (const char C : Head) Lower += static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
            const std::size_t At = Lower.find("\r\ncontent-length:");
            if (At != std::string::npos) Length = std::strtoull(Head.c_str() + At + 17, nullptr, 10);
            // The body is counted and dropped as it comes.
            while (HoldBodies && !FStop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto BodyStart = std::chrono::steady_clock::now();
            while (Request.BodyBytes + Data.size() < Length) {
                Request.BodyBytes += Data.size();
                BodyBytesRead += Data.size();
                Data.clear();
                Pace(BodyStart, Request.BodyBytes);
                if (!Receive(Client, Data)) return Record(Request);
            }
            const std::size_t Rest = static_cast<std::size_t>(Length - Request.BodyBytes);
            BodyBytesRead += Rest;
            Request.BodyBytes = Length;
            Data.erase(0, Rest);
            Record(Request);

            std::string Route = Request.Path.substr(0, Request.Path.find('?'));
            if (Route == "/__down") Route = TrickleDownloads ? "/trickle" : "/bytes";
            if (Route == "/__up") Route = "/sink";
            const uint64_t Count =
                Query(Request.Path, Request.Path.find("bytes=") != std::string::npos ? "bytes=" : "n=");
            auto Head200 = [](uint64_t Bytes) {
                return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Bytes) + "\r\n\r\n";
            };
            std::string Reply;
            if (Route == "/meta" || Route == "/locations") {
                const std::string Body =
                    Route == "/meta"
                        ? R"({"colo": "FRA", "clientIp": "198.51.100.7", "asOrganization": "Example Carrier"})"
                        : R"([{"iata": "fra", "city": "Frankfurt", "cca2": "DE"}])";
                Reply = Head200(Body.size()) + Body;
                if (!SendAll(Client, Reply.data(), Reply.size())) return;
            } else if (Route == "/bytes") {
                Reply = Head200(Count);
                if (!SendAll(Client, Reply.data(), Reply.size()) || !SendZeros(Client, Count)) return;
            } else if (Route == "/short") {
                Reply = Head200(Count);
                SendAll(Client, Reply.data(), Reply.size());
                SendZeros(Client, Count / 2);
                return;
            } else if (Route == "/trickle") {
                Reply = Head200(1000) + std::string(10, 'x');
                SendAll(Client, Reply.data(), Reply.size());
                while (!FStop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            } else if (Route == "/silent") {
                while (!FStop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            } else if (Route == "/status") {
                Reply = "HTTP/1.1 " + std::to_string(Count) + " Status\r\nContent-Length: 0\r\n\r\n";
                if (!SendAll(Client, Reply.data(), Reply.size())) return;
            } else if (Route == "/sink") {
                const std::string Text = std::to_string(Request.BodyBytes);
                Reply = Head200(Text.size()) + Text;
                if (!SendAll(Client, Reply.data(), Reply.size())) return;
            } else if (const std::optional<std::string> File = FileAt(Route)) {
                Reply = Head200(File->size()) + *File;
                if (!SendAll(Client, Reply.data(), Reply.size())) return;
            } else {
                Reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                if (!SendAll(Client, Reply.data(), Reply.size())) return;
            }
        }
    }

    std::optional<std::string> FileAt(const std::string& Path) const {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto Found = FFiles.find(Path);
        if (Found == FFiles.end()) return std::nullopt;
        return Found->second;
    }

    void Record(const TPeerRequest& Request) {
        std::lock_guard<std::mutex> Guard(FLock);
        FRequests.push_back(Request);
    }

    mutable std::mutex FLock;
    std::vector<TPeerRequest> FRequests;
    std::map<std::string, std::string> FFiles;
    std::vector<TSocketHandle> FClients;
    std::list<std::thread> FWorkers;
    std::atomic<bool> FStop{false};
    TSocketHandle FListener = NoSocket;
    uint16_t FPort = 0;
    std::thread FThread;
};

}  // namespace kovalix::test
