/*
 * Route fills a path-to-reply table, Start binds a listener on a free IPv4 port and launches one
 * serving thread, and Stop flags that thread, joins it, and then closes parked and listening
 * sockets. The thread serves one client at a time: Answer reads the head and the Content-Length
 * body, records the request, picks a route, and then either replies and closes or keeps the
 * socket. Routes and records are shared under FLock, so tests may read Requests while the thread
 * runs.
 */
#pragma once

// Tests only: a tiny HTTP/1.1 server on its own thread that answers each path with a canned reply, or
// keeps the connection open without a word (a silent gateway). It records what it was asked. Portable
// over BSD sockets and Winsock, so the same gateway serves native and wine tests.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovalix::test {

#ifdef _WIN32
using TSocketHandle = SOCKET;
inline constexpr TSocketHandle NoSocket = INVALID_SOCKET;
inline void CloseSocketHandle(TSocketHandle Socket) { closesocket(Socket); }
inline void StartSockets() {
    static WSADATA Data;
    // The static initializer runs WSAStartup once per process, however many servers start; its
    // result is ignored.
    static const int Started = WSAStartup(MAKEWORD(2, 2), &Data);
    (void)Started;
}
#else
using TSocketHandle = int;
inline constexpr TSocketHandle NoSocket = -1;
inline void CloseSocketHandle(TSocketHandle Socket) { close(Socket); }
inline void StartSockets() {}
#endif

// True when Socket becomes readable within TimeoutMs.
inline bool WaitReadable(TSocketHandle Socket, int TimeoutMs) {
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(Socket, &Set);
    // A timeout of 2500 ms becomes 2 s and 500000 µs; the first select argument is the socket plus
    // one, a value Winsock ignores.
    timeval Wait{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
    return select(static_cast<int>(Socket) + 1, &Set, nullptr, nullptr, &Wait) > 0;
}

struct THttpRoute {
    std::string Status = "200 OK";
    std::string Body;
    bool Silent = false;  // accept, read the request, never answer
};

struct TRecordedRequest {
    std::string Method, Path, Head, Body;
};

class TFakeHttpServer {
public:
    TFakeHttpServer() { StartSockets(); }
    ~TFakeHttpServer() { Stop(); }
    TFakeHttpServer(const TFakeHttpServer&) = delete;
    TFakeHttpServer& operator=(const TFakeHttpServer&) = delete;

    void Route(const std::string& Path, const THttpRoute& Reply) {
        std::lock_guard<std::mutex> Guard(FLock);
        FRoutes[Path] = Reply;
    }

    // Listens on Addr (dotted IPv4) at a free port, which it returns (0 on failure). The socket lives in
    // the network namespace of the calling thread.
    uint16_t Start(const std::string& Addr = "127.0.0.1") {
        FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (FListener == NoSocket) return 0;
        sockaddr_in Local{};
        Local.sin_family = AF_INET;
        inet_pton(AF_INET, Addr.c_str(), &Local.sin_addr);
        // Binding port zero lets the system choose a free port, and getsockname reads back which
        // one. On failure the listener stays open until Stop closes it.
        socklen_t Size = sizeof Local;
        if (bind(FListener, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0 || listen(FListener, 16) != 0 ||
            getsockname(FListener, reinterpret_cast<sockaddr*>(&Local), &Size) != 0)
            return 0;
        FPort = ntohs(Local.sin_port);
        FThread = std::thread([this] { Serve(); });
        return FPort;
    }

    // Serve checks FStop at least every 50 ms, but an Answer in progress can delay the join by its
    // 2 s read waits. Calling Stop again, as the destructor does, finds no thread to join and no
    // socket to close.
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        for (TSocketHandle Parked : FParked) CloseSocketHandle(Parked);
        FParked.clear();
        if (FListener != NoSocket) CloseSocketHandle(FListener);
        FListener = NoSocket;
    }

    uint16_t Port() const { return FPort; }
    std::vector<TRecordedRequest> Requests() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FRequests;
    }
    std::size_t RequestCount() const {
        std::lock_guard<std::mutex> Guard(FLock);
        return FRequests.size();
    }

private:
    void Serve() {
        while (!FStop) {
            // Waiting before accept keeps the loop from blocking inside accept, so a stop request
            // is seen within 50 ms.
            if (!WaitReadable(FListener, 50)) continue;
            const TSocketHandle Client = accept(FListener, nullptr, nullptr);
            if (Client == NoSocket) continue;
            Answer(Client);
        }
    }

    void Answer(TSocketHandle Client) {
        std::string Data;
        char Buffer[4096];
        std::size_t HeadEnd;
        // Reads until the blank line that ends the head. A client that sends nothing for 2 s, or
        // closes first, is dropped without being recorded.
        while ((HeadEnd = Data.find("\r\n\r\n")) == std::string::npos) {
            if (!WaitReadable(Client, 2000)) return CloseSocketHandle(Client);
            const int Read = static_cast<int>(recv(Client, Buffer, sizeof Buffer, 0));
            if (Read <= 0) return CloseSocketHandle(Client);
            Data.append(Buffer, static_cast<std::size_t>(Read));
        }
        TRecordedRequest Request;
        Request.Head = Data.substr(0, HeadEnd);
        std::size_t Length = 0;
        // Each head line is lowercased byte by byte only to match the header name; the value is
        // parsed from the original line after the 15 characters of "content-length:". A later
        // Content-Length line overrides an earlier one.
        for (std::size_t Pos = 0; Pos < Request.Head.size();) {
            std::size_t End = Request.Head.find("\r\n", Pos);
            if (End == std::string::npos) End = Request.Head.size();
            const std::string Line = Request.Head.substr(Pos, End - Pos);
            std::string Lower;
            for (const char C : Line) Lower += static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
            if (Lower.rfind("content-length:", 0) == 0) Length = std::strtoul(Line.c_str() + 15, nullptr, 10);
            Pos = End + 2;
        }
        // Bytes read past the head already belong to the body. Reading continues until Length is
        // reached, the peer closes, or 2 s pass without data, so a short body is recorded as it
        // arrived.
        Request.Body = Data.substr(HeadEnd + 4);
        while (Request.Body.size() < Length && WaitReadable(Client, 2000)) {
            const int Read = static_cast<int>(recv(Client, Buffer, sizeof Buffer, 0));
            if (Read <= 0) break;
            Request.Body.append(Buffer, static_cast<std::size_t>(Read));
        }
        // The request line "GET /a?b HTTP/1.1" gives the method "GET" and the path "/a?b", the
        // text between the first blank and the next one.
        const std::size_t Blank = Request.Head.find(' ');
        Request.Method = Request.Head.substr(0, Blank);
        Request.Path = Request.Head.substr(Blank + 1, Request.Head.find(' ', Blank + 1) - Blank - 1);

        THttpRoute Reply{"404 Not Found", "", false};
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FRequests.push_back(Request);
            // A route without a query serves the path whatever query it carries.
            auto It = FRoutes.find(Request.Path);
            // For example, "/desc.xml?x=1" misses on the exact lookup and then matches a route for
            // "/desc.xml".
            if (It == FRoutes.end()) It = FRoutes.find(Request.Path.substr(0, Request.Path.find('?')));
            if (It != FRoutes.end()) Reply = It->second;
        }
        if (Reply.Silent) {
            // The client is left waiting with no reply until Stop; FParked is touched only on this
            // thread until the join in Stop.
            FParked.push_back(Client);  // closed only when the server stops
            return;
        }
        // Connection: close and an exact Content-Length let the client read the whole reply.
        // Content-Type is text/xml whatever the route.
        const std::string Text = "HTTP/1.1 " + Reply.Status +
                                 "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(Reply.Body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + Reply.Body;
        // send may write less than asked, so the loop resumes at Sent until everything is written
        // or a send fails.
        for (std::size_t Sent = 0; Sent < Text.size();) {
            const int Wrote =
                static_cast<int>(send(Client, Text.data() + Sent, static_cast<int>(Text.size() - Sent), 0));
            if (Wrote <= 0) break;
            Sent += static_cast<std::size_t>(Wrote);
        }
        CloseSocketHandle(Client);
    }

    // Guards FRoutes and FRequests, which both the test thread and the serving thread use; the
    // other members are used without it.
    mutable std::mutex FLock;
    std::map<std::string, THttpRoute> FRoutes;
    std::vector<TRecordedRequest> FRequests;
    std::vector<TSocketHandle> FParked;
    std::atomic<bool> FStop{false};
    TSocketHandle FListener = NoSocket;
    uint16_t FPort = 0;
    std::thread FThread;
};

}  // namespace kovalix::test
