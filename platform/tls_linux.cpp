// Linux twin of the TLS stream: a non-blocking socket, poll for every wait, OpenSSL for TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/tls.h"

namespace kovalix {

namespace {

using TSteady = std::chrono::steady_clock;

// Milliseconds left until Deadline, clamped at 0 because poll treats a negative time-out as
// waiting forever. A deadline already passed therefore gives a poll that only checks the socket
// and returns at once.
int RemainingMs(TSteady::time_point Deadline) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TSteady::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
}

// Drains the whole OpenSSL error queue of this thread into one text joined by "; ", which leaves
// the queue empty for the next call. With nothing queued it falls back to a fixed text, so a
// message never ends in nothing.
std::string SslErrors() {
    std::string Text;
    while (const unsigned long Code = ERR_get_error()) {
        char Buffer[256];
        ERR_error_string_n(Code, Buffer, sizeof Buffer);
        if (!Text.empty()) Text += "; ";
        Text += Buffer;
    }
    return Text.empty() ? "unknown TLS error" : Text;
}

// inet_pton writes into an in6_addr, which is large enough for either family, and the result is
// discarded. Only whether Host parses as an IPv4 or IPv6 literal matters: it decides in StartTls
// between an address check and a name check with SNI.
bool IsIpAddress(const std::string& Host) {
    in6_addr Ignored;
    return inet_pton(AF_INET, Host.c_str(), &Ignored) == 1 || inet_pton(AF_INET6, Host.c_str(), &Ignored) == 1;
}

class TLinuxTlsStream final : public TTlsStream {
public:
    ~TLinuxTlsStream() override { Close(); }

    void Connect(const std::string& Host, uint16_t Port) override {
        // Close first, so that a stream can be connected again: any earlier socket and TLS state
        // is dropped before the new attempt.
        Close();
        // One deadline bounds the whole call, not each address. Addresses tried later get only
        // what earlier ones left: if the first address uses all 15000 ms, the later ones poll for
        // 0 ms.
        const TSteady::time_point Deadline = TSteady::now() + std::chrono::milliseconds(ConnectTimeoutMs);
        addrinfo Hints{};
        Hints.ai_family = AF_UNSPEC;
        Hints.ai_socktype = SOCK_STREAM;
        addrinfo* List = nullptr;
        const int Resolved = getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &List);
        if (Resolved != 0) {
            // With EAI_SYSTEM the resolver's failure is in errno and is sorted like a socket
            // error. Any other resolver code becomes NameNotFound, keeping the resolver's code and
            // gai_strerror's text.
            const TNetFailure Failure =
                Resolved == EAI_SYSTEM ? NetFailureOf(errno)
                                       : TNetFailure{TNetFailureKind::NameNotFound, Resolved, gai_strerror(Resolved)};
            throw ETlsError("Cannot resolve " + Host + ": " + gai_strerror(Resolved), Failure);
        }
        std::string LastError = "no address";
        int LastCode = 0;
        // Tries the addresses in getaddrinfo's order and stops at the first that connects, because
        // FSocket is then no longer negative. An address whose socket cannot even be created is
        // skipped without touching LastError.
        for (addrinfo* A = List; A && FSocket < 0; A = A->ai_next) {
            const int S = socket(A->ai_family, A->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A->ai_protocol);
            if (S < 0) continue;
            // A non-blocking connect normally answers EINPROGRESS. 0 means it connected at once;
            // any other errno is this address's failure.
            int Error = connect(S, A->ai_addr, A->ai_addrlen) == 0 ? 0 : errno;
            if (Error == EINPROGRESS) {
                pollfd P{S, POLLOUT, 0};
                int Ready = 0;
                // If the wait throws (a cancel), the half-open socket and the address list are
                // released before the exception goes on, since nothing else holds them yet.
                try {
                    Ready = PollUntil(P, Deadline);
                } catch (...) {
                    close(S);
                    freeaddrinfo(List);
                    throw;
                }
                // Writable after a non-blocking connect does not mean connected: SO_ERROR holds
                // the outcome, 0 for success. A poll result of 0 means the deadline passed and
                // counts as ETIMEDOUT.
                socklen_t Length = sizeof Error;
                if (Ready <= 0)
                    Error = ETIMEDOUT;
                else if (getsockopt(S, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
                    Error = errno;
            }
            if (Error == 0) {
                FSocket = S;
            } else {
                // Only the last failing address is reported: an unreachable IPv6 address followed
                // by a refused IPv4 one gives the refusal's text and code.
                LastError = std::strerror(Error);
                LastCode = Error;
                close(S);
            }
        }
        freeaddrinfo(List);
        // LastCode stays 0 when the list was empty or every socket call failed. The failure then
        // has Kind None and only the message.
        if (FSocket < 0)
            throw ETlsError("Cannot connect to " + Host + ":" + std::to_string(Port) + ": " + LastError,
                            LastCode != 0 ? NetFailureOf(LastCode) : TNetFailure{});
        // TCP_NODELAY sends small writes such as protocol commands at once instead of holding them
        // back for more data. A failure of this call is ignored.
        const int One = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        // FHost is set only after a connection succeeds; StartTls checks the certificate against
        // it.
        FHost = Host;
    }

    void StartTls() override {
        if (FSocket < 0) throw ETlsError("Not connected");
        if (FSsl) throw ETlsError("TLS is already on");
        // Each StartTls makes its own context; Close frees it together with the SSL object.
        FContext = SSL_CTX_new(TLS_client_method());
        if (!FContext) throw ETlsError(SslErrors());
        SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
        // SSL_VERIFY_PEER without a callback makes SSL_connect itself fail when the chain or the
        // name does not verify, so a refused certificate ends the handshake.
        SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
        const int Loaded = CaFile.empty() ? SSL_CTX_set_default_verify_paths(FContext)
                                          : SSL_CTX_load_verify_locations(FContext, CaFile.c_str(), nullptr);
        if (Loaded != 1) throw ETlsError("Cannot load the trusted certificates: " + SslErrors());
        FSsl = SSL_new(FContext);
        if (!FSsl || SSL_set_fd(FSsl, FSocket) != 1) throw ETlsError(SslErrors());
        // The name the certificate must carry: a host name (also sent as SNI) or an IP address.
        X509_VERIFY_PARAM* Param = SSL_get0_param(FSsl);
        // A wildcard must be the whole left-most label, so a name such as "w*.example.org" matches
        // no host.
        X509_VERIFY_PARAM_set_hostflags(Param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const bool Ip = IsIpAddress(FHost);
        const int Named = Ip ? X509_VERIFY_PARAM_set1_ip_asc(Param, FHost.c_str())
                             : X509_VERIFY_PARAM_set1_host(Param, FHost.c_str(), FHost.size());
        // SNI carries host names only, so an IP literal gets the address check and no server name
        // extension.
        if (Named != 1 || (!Ip && SSL_set_tlsext_host_name(FSsl, FHost.c_str()) != 1)) throw ETlsError(SslErrors());

        for (;;) {
            // The error queue is cleared before each attempt so that SSL_get_error and SslErrors
            // see only this attempt's errors.
            ERR_clear_error();
            const int Result = SSL_connect(FSsl);
            if (Result == 1) break;
            const int Error = SSL_get_error(FSsl, Result);
            if (Error == SSL_ERROR_WANT_READ || Error == SSL_ERROR_WANT_WRITE) {
                // On a non-blocking socket the handshake stops whenever it needs the socket. Each
                // such wait gets a fresh IoTimeoutMs, so the bound is per exchange, not for the
                // whole handshake.
                Wait(Error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "The TLS handshake");
                continue;
            }
            // A failed verification also surfaces as a plain handshake error. Asking for the
            // verify result first gives the user the certificate's own reason, such as an expired
            // certificate.
            const long Verify = SSL_get_verify_result(FSsl);
            if (Verify != X509_V_OK)
                throw ETlsError("The server's certificate was refused: " +
                                std::string(X509_verify_cert_error_string(Verify)));
            // SSL_ERROR_SYSCALL with an empty error queue means the peer closed the socket in the
            // middle of the handshake.
            throw ETlsError("The TLS handshake failed: " + (Error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                                                ? std::string("connection closed")
                                                                : SslErrors()));
        }
    }

    bool IsSecure() const override { return FSsl != nullptr; }

    void Write(std::string_view Data) override {
        if (FSocket < 0) throw ETlsError("Not connected");
        while (!Data.empty()) {
            std::size_t Sent = 0;
            if (FSsl) {
                ERR_clear_error();
                // Writing TLS may also need to read, so the wait direction follows SSL_get_error.
                // Each wait restarts IoTimeoutMs, so a large write to a slow but moving peer does
                // not time out.
                const int Result = SSL_write_ex(FSsl, Data.data(), Data.size(), &Sent);
                if (Result != 1) {
                    const int Error = SSL_get_error(FSsl, Result);
                    if (Error != SSL_ERROR_WANT_READ && Error != SSL_ERROR_WANT_WRITE)
                        throw ETlsError("Sending failed: " + SslErrors());
                    Wait(Error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "Sending");
                    continue;
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, sorted as
                // ConnectionLost, instead of a SIGPIPE that would end the process.
                const ssize_t Result = send(FSocket, Data.data(), Data.size(), MSG_NOSIGNAL);
                if (Result < 0) {
                    // EINTR goes through Wait too, which returns as soon as the socket is
                    // writable, and the send is then tried again.
                    if (errno != EAGAIN && errno != EINTR) throw SocketFailure("Sending failed");
                    Wait(POLLOUT, "Sending");
                    continue;
                }
                Sent = static_cast<std::size_t>(Result);
            }
            Data.remove_prefix(Sent);
        }
    }

    std::size_t Read(char* Buffer, std::size_t Size) override {
        if (FSocket < 0) throw ETlsError("Not connected");
        for (;;) {
            if (FSsl) {
                ERR_clear_error();
                std::size_t Got = 0;
                // SSL_read_ex succeeds only with at least one byte, so Read's 0 stays reserved for
                // the end of the connection.
                const int Result = SSL_read_ex(FSsl, Buffer, Size, &Got);
                if (Result == 1) return Got;
                const int Error = SSL_get_error(FSsl, Result);
                if (Error == SSL_ERROR_ZERO_RETURN) return 0;
                if (Error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without close_notify
                if (Error != SSL_ERROR_WANT_READ && Error != SSL_ERROR_WANT_WRITE)
                    throw ETlsError("Receiving failed: " + SslErrors());
                // TLS may need to write while reading, for instance to answer a message of the
                // server, hence POLLOUT on WANT_WRITE.
                Wait(Error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "The server's reply");
            } else {
                // recv gives 0 when the server closed, and Read passes that on as the end of the
                // connection.
                const ssize_t Result = recv(FSocket, Buffer, Size, 0);
                if (Result >= 0) return static_cast<std::size_t>(Result);
                if (errno != EAGAIN && errno != EINTR) throw SocketFailure("Receiving failed");
                Wait(POLLIN, "The server's reply");
            }
        }
    }

    // Releases the SSL object, then the context, then the socket, resetting each. A second Close
    // or the destructor therefore does nothing, and Connect may follow.
    void Close() noexcept override {
        if (FSsl) {
            SSL_shutdown(FSsl);  // one close_notify, not waiting for the server's
            SSL_free(FSsl);
            FSsl = nullptr;
        }
        if (FContext) {
            SSL_CTX_free(FContext);
            FContext = nullptr;
        }
        if (FSocket >= 0) {
            close(FSocket);
            FSocket = -1;
        }
    }

private:
    // The failure of a socket call just made, with errno.
    static ETlsError SocketFailure(const std::string& What) {
        // errno is read first because building the message could change it.
        const int Code = errno;
        return ETlsError(What + ": " + std::strerror(Code), NetFailureOf(Code));
    }

    // poll until Deadline, in slices while Cancelled is set, which is asked before each. Returns as
    // poll does (0: the deadline passed).
    int PollUntil(pollfd& P, TSteady::time_point Deadline) {
        for (;;) {
            // Cancelled is asked before every slice, so a cancel is noticed within about
            // CancelCheckMs.
            if (Cancelled && Cancelled()) throw ETlsError("The connection was cancelled");
            const int Left = RemainingMs(Deadline);
            // Without Cancelled the whole remainder is one poll. With it the wait is cut into
            // slices: 250 ms left gives polls of 100, 100 and about 50 ms.
            const int Slice = Cancelled ? std::min(Left, CancelCheckMs) : Left;
            const int Ready = poll(&P, 1, Slice);
            if (Ready < 0 && errno == EINTR) continue;
            // A 0 from a shortened slice only means the slice ran out, so the loop goes on. A 0
            // from the last slice, where Slice equals Left, means the deadline passed.
            if (Ready != 0 || Slice == Left) return Ready;
        }
    }

    void Wait(short Events, const char* What) {
        pollfd P{FSocket, Events, 0};
        // A fresh deadline on each call: IoTimeoutMs bounds one wait, not a whole Read or Write.
        const int Ready = PollUntil(P, TSteady::now() + std::chrono::milliseconds(IoTimeoutMs));
        // The time-out is sorted through ETIMEDOUT so that the user reads TimedOut.
        if (Ready == 0) throw ETlsError(std::string(What) + " timed out", NetFailureOf(ETIMEDOUT));
        if (Ready < 0) throw SocketFailure(std::string(What) + " failed");
    }

    // -1 while not connected; every public call that needs the socket checks this first.
    int FSocket = -1;
    std::string FHost;
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
};

}  // namespace

std::unique_ptr<TTlsStream> TTlsStream::Create() { return std::make_unique<TLinuxTlsStream>(); }

}  // namespace kovalix
