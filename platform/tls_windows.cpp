// Windows twin of the TLS stream: a non-blocking Winsock socket, select for every wait, SChannel through
// SSPI for TLS. SChannel is asked to leave the certificate to us (manual validation): we build the chain
// with CryptoAPI and apply the SSL policy with the host name, so the check is the same whether or not a
// test hands in its own CA.
//
// Traps: SChannel returns handshake and record data in the caller's buffers with an "extra" tail that
// belongs to the next call; TLS 1.3 (with its post-handshake messages) is not asked for, because the
// classic credential structure does not support it on every Windows version.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// winsock2.h must come before windows.h; the SSPI headers follow windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/ascii.h"
#include "base/utf.h"
#include "platform/tls.h"
#include "platform/winsock_windows.h"

namespace kovalix {

namespace {

using TSteady = std::chrono::steady_clock;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, from wininet.h, which this file has no other use for.
constexpr DWORD IgnoreCertificateName = 0x00001000;

// Formats a status or error code as eight upper-case hex digits: 0x1234 gives "0x00001234".
std::string Hex(unsigned long Code) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08lX", Code);
    return Text;
}

std::string SocketError(int Code) { return "socket error " + std::to_string(Code); }

// A failed socket call: What, the code, and the code sorted for the user's words.
ETlsError SocketFailure(const std::string& What, int Code) {
    // Gives messages of the form "Sending failed (socket error N)", with N sorted into the user's
    // kind.
    return ETlsError(What + " (" + SocketError(Code) + ")", NetFailureOf(Code));
}

// The certificates of a PEM file in a memory store.
HCERTSTORE LoadPemStore(const std::string& Path) {
    // The path is taken as UTF-8 through std::u8string, so a file name outside the ANSI code page
    // still opens.
    std::ifstream In(std::filesystem::path(std::u8string(Path.begin(), Path.end())), std::ios::binary);
    if (!In) throw ETlsError("Cannot read the trusted certificates from " + Path);
    const std::string Pem((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A new memory store that the caller owns and must close with CertCloseStore.
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!Store) throw ETlsError("Cannot create a certificate store");
    static constexpr std::string_view Begin = "-----BEGIN CERTIFICATE-----", End = "-----END CERTIFICATE-----";
    int Count = 0;
    // Looks for each BEGIN and END certificate marker pair. Other PEM blocks, such as keys, are
    // passed over because only these markers are searched. A BEGIN without an END stops the scan.
    for (std::size_t From = Pem.find(Begin); From != std::string::npos; From = Pem.find(Begin, From)) {
        const std::size_t To = Pem.find(End, From);
        if (To == std::string::npos) break;
        const std::string Block = Pem.substr(From, To + End.size() - From);
        From = To + End.size();
        // Two calls: the first only asks for the decoded size, the second decodes into a buffer of
        // that size. A block that does not decode is skipped rather than failing the file.
        DWORD Size = 0;
        if (!CryptStringToBinaryA(Block.c_str(), static_cast<DWORD>(Block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &Size, nullptr, nullptr))
            continue;
        std::vector<BYTE> Der(Size);
        if (CryptStringToBinaryA(Block.c_str(), static_cast<DWORD>(Block.size()), CRYPT_STRING_BASE64HEADER, Der.data(),
                                 &Size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(Store, X509_ASN_ENCODING, Der.data(), Size, CERT_STORE_ADD_ALWAYS,
                                             nullptr))
            ++Count;
    }
    // A file without one usable certificate is an error; the store is closed before the throw.
    if (Count == 0) {
        CertCloseStore(Store, 0);
        throw ETlsError("No certificate in " + Path);
    }
    return Store;
}

// Whether one DNS name of a certificate covers Host: equal ignoring ASCII case, or a wildcard that
// stands for exactly the whole left-most label ("*.example.org" covers "a.example.org" only).
bool DnsNameCovers(std::string_view Name, std::string_view Host) {
    // A trailing dot on Host, as in "example.org.", is dropped so the fully qualified form matches
    // the certificate's name.
    if (!Host.empty() && Host.back() == '.') Host.remove_suffix(1);
    // For a wildcard, Host is cut at its first dot and the rest is compared. "a.b.example.org"
    // against "*.example.org" compares ".b.example.org" with ".example.org" and fails, so one
    // label only. Dot > 0 refuses a Host that starts with a dot.
    if (Name.size() > 2 && Name.substr(0, 2) == "*.") {
        const std::size_t Dot = Host.find('.');
        return Dot != std::string_view::npos && Dot > 0 && SameAsciiText(Host.substr(Dot), Name.substr(1)) &&
               Name.find('.', 2) != std::string_view::npos;  // never "*.org"
    }
    return SameAsciiText(Name, Host);
}

// Whether the certificate names Host: an IP address literal against its IP address entries, any other
// host against its DNS names; the subject's common name only when it has no alternative names at all.
// Done here rather than by the SSL policy, which on some systems matches DNS names only.
bool CertificateNames(PCCERT_CONTEXT Cert, const std::string& Host) {
    // Address gets the raw bytes in network order, 4 for IPv4 and 16 for IPv6, in the form the
    // certificate's IP entries hold. It stays empty for a name.
    in_addr V4{};
    in6_addr V6{};
    std::string Address;
    if (inet_pton(AF_INET, Host.c_str(), &V4) == 1)
        Address.assign(reinterpret_cast<const char*>(&V4), sizeof V4);
    else if (inet_pton(AF_INET6, Host.c_str(), &V6) == 1)
        Address.assign(reinterpret_cast<const char*>(&V6), sizeof V6);
    const CERT_INFO* Info = Cert->pCertInfo;
    const CERT_EXTENSION* Extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, Info->cExtension, Info->rgExtension);
    // When alternative names are present, the common name is not looked at, even if no entry
    // matches.
    if (Extension) {
        CERT_ALT_NAME_INFO* Names = nullptr;
        DWORD Size = 0;
        // CRYPT_DECODE_ALLOC_FLAG makes the call allocate Names, freed below with LocalFree. A
        // list that cannot be decoded counts as no match.
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, Extension->Value.pbData,
                                 Extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &Names, &Size))
            return false;
        bool Found = false;
        for (DWORD I = 0; I < Names->cAltEntry && !Found; ++I) {
            const CERT_ALT_NAME_ENTRY& Entry = Names->rgAltEntry[I];
            // An IP host matches only IP entries with identical bytes, so an IPv4 literal never
            // matches a 16-byte entry. A name host matches only DNS entries.
            if (!Address.empty())
                Found = Entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                        std::string_view(reinterpret_cast<const char*>(Entry.IPAddress.pbData),
                                         Entry.IPAddress.cbData) == Address;
            else
                Found = Entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
                        DnsNameCovers(WideToUtf8(Entry.pwszDNSName), Host);
        }
        LocalFree(Names);
        return Found;
    }
    // An IP literal is never compared with the common name.
    if (!Address.empty()) return false;
    wchar_t Common[256] = {};
    // The buffer starts zeroed and Common[0] is tested, so a certificate without a common name
    // matches nothing.
    CertGetNameStringW(Cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), Common, 256);
    return Common[0] && DnsNameCovers(WideToUtf8(Common), Host);
}

class TWindowsTlsStream final : public TTlsStream {
public:
    ~TWindowsTlsStream() override { Close(); }

    void Connect(const std::string& Host, uint16_t Port) override {
        // Close first: an earlier socket, credentials, context and buffers are dropped, so the
        // object can be connected again.
        Close();
        if (!EnsureWinsock()) throw ETlsError("Winsock is unavailable");
        // One deadline bounds the whole call; addresses tried later get only what remains of it.
        const TSteady::time_point Deadline = TSteady::now() + std::chrono::milliseconds(ConnectTimeoutMs);
        addrinfo Hints{};
        Hints.ai_family = AF_UNSPEC;
        Hints.ai_socktype = SOCK_STREAM;
        Hints.ai_protocol = IPPROTO_TCP;
        addrinfo* List = nullptr;
        // The resolver's failure is taken from WSAGetLastError and sorted, so an unknown host
        // reads as NameNotFound.
        if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &List) != 0)
            throw SocketFailure("Cannot resolve " + Host, WSAGetLastError());
        std::string LastError = "no address";
        int LastCode = 0;
        for (addrinfo* A = List; A && FSocket == INVALID_SOCKET; A = A->ai_next) {
            SOCKET S = socket(A->ai_family, A->ai_socktype, A->ai_protocol);
            if (S == INVALID_SOCKET) continue;
            u_long NonBlocking = 1;
            // Non-blocking, so that connect returns WSAEWOULDBLOCK at once and SelectUntil can
            // bound the wait and check Cancelled.
            ioctlsocket(S, FIONBIO, &NonBlocking);
            int Error = connect(S, A->ai_addr, static_cast<int>(A->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
            if (Error == WSAEWOULDBLOCK) {
                bool Writable = false, Failed = false;
                int Ready = 0;
                try {
                    // If the wait throws (a cancel), the socket and the address list are released
                    // first, since nothing else holds them yet.
                    Ready = SelectUntil(S, false, Deadline, Writable, Failed);
                } catch (...) {
                    closesocket(S);
                    freeaddrinfo(List);
                    throw;
                }
                // With Read false, select reports a connected socket in the write set and a failed
                // connect in the exception set; SO_ERROR then holds the reason. A failure with
                // SO_ERROR 0 becomes WSAECONNREFUSED so it still sorts as CannotConnect.
                if (Ready <= 0) {
                    Error = WSAETIMEDOUT;
                } else {
                    int SoError = 0, Length = sizeof SoError;
                    getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&SoError), &Length);
                    Error = Failed && SoError == 0 ? WSAECONNREFUSED : SoError;
                }
            }
            if (Error == 0) {
                FSocket = S;
            } else {
                // WSAETIMEDOUT gets its own words; other codes read "socket error N". Only the
                // last address's failure is kept.
                LastError = Error == WSAETIMEDOUT ? "timed out" : SocketError(Error);
                LastCode = Error;
                closesocket(S);
            }
        }
        freeaddrinfo(List);
        if (FSocket == INVALID_SOCKET)
            throw ETlsError("Cannot connect to " + Host + ":" + std::to_string(Port) + ": " + LastError,
                            LastCode != 0 ? NetFailureOf(LastCode) : TNetFailure{});
        // TCP_NODELAY sends small writes at once instead of holding them back for more data; its
        // result is ignored.
        BOOL NoDelay = TRUE;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay), sizeof NoDelay);
        FHost = Host;
    }

    void StartTls() override {
        if (FSocket == INVALID_SOCKET) throw ETlsError("Not connected");
        if (FSecure) throw ETlsError("TLS is already on");
        SCHANNEL_CRED Cred{};
        Cred.dwVersion = SCHANNEL_CRED_VERSION;
        // Only TLS 1.2 is enabled. MANUAL_CRED_VALIDATION leaves the server's certificate to
        // CheckCertificate. NO_DEFAULT_CREDS keeps SChannel from choosing a client certificate on
        // its own.
        Cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        Cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp Expiry;
        SECURITY_STATUS Status =
            AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &Cred,
                                      nullptr, nullptr, &FCred, &Expiry);
        if (Status != SEC_E_OK) throw ETlsError("TLS is unavailable (" + Hex(Status) + ")");
        // Set at once so that Close frees the handle even if the handshake below throws.
        FHaveCred = true;
        // Order matters. The certificate can be queried only after the handshake, and Write needs
        // the stream sizes to lay out records. FSecure is set only after all three succeed, so a
        // failed StartTls leaves IsSecure false.
        Handshake();
        CheckCertificate();
        Status = QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes);
        if (Status != SEC_E_OK) throw ETlsError("TLS failed (" + Hex(Status) + ")");
        FSecure = true;
    }

    bool IsSecure() const override { return FSecure; }

    void Write(std::string_view Data) override {
        if (FSocket == INVALID_SOCKET) throw ETlsError("Not connected");
        if (!FSecure) {
            // Before StartTls the bytes go out unchanged.
            SendRaw(Data.data(), Data.size());
            return;
        }
        std::vector<char> Record;
        while (!Data.empty()) {
            // Each record carries at most cbMaximumMessage bytes: with 16384, a 40000-byte write
            // goes out as 16384, 16384 and 7232.
            const std::size_t Chunk = std::min<std::size_t>(Data.size(), FSizes.cbMaximumMessage);
            // One buffer holds the header, the data and the trailer in that order. EncryptMessage
            // works on it in place.
            Record.resize(FSizes.cbHeader + Chunk + FSizes.cbTrailer);
            std::memcpy(Record.data() + FSizes.cbHeader, Data.data(), Chunk);
            SecBuffer Buffers[4] = {
                {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, Record.data()},
                {static_cast<unsigned long>(Chunk), SECBUFFER_DATA, Record.data() + FSizes.cbHeader},
                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, Record.data() + FSizes.cbHeader + Chunk},
                {0, SECBUFFER_EMPTY, nullptr},
            };
            SecBufferDesc Desc{SECBUFFER_VERSION, 4, Buffers};
            const SECURITY_STATUS Status = EncryptMessage(&FContext, 0, &Desc, 0);
            if (Status != SEC_E_OK) throw ETlsError("Sending failed (" + Hex(Status) + ")");
            // The lengths are read back from the buffers after EncryptMessage, which may shorten
            // them, rather than taken from FSizes.
            SendRaw(Record.data(), Buffers[0].cbBuffer + Buffers[1].cbBuffer + Buffers[2].cbBuffer);
            Data.remove_prefix(Chunk);
        }
    }

    std::size_t Read(char* Buffer, std::size_t Size) override {
        if (FSocket == INVALID_SOCKET) throw ETlsError("Not connected");
        if (!FSecure) return ReceiveRaw(Buffer, Size, "The server's reply");
        // Bytes decrypted during an earlier call are handed out before anything more is read from
        // the socket.
        while (FPlain.empty()) {
            if (FClosed) return 0;
            if (!FIn.empty()) {
                // DecryptMessage works in place on FIn. The DATA buffer it returns points into
                // FIn, and an EXTRA buffer names the tail of FIn that belongs to the next record.
                // Both are therefore copied out before FIn is replaced.
                SecBuffer Buffers[4] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_DATA, FIn.data()},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr}};
                SecBufferDesc Desc{SECBUFFER_VERSION, 4, Buffers};
                const SECURITY_STATUS Status = DecryptMessage(&FContext, &Desc, 0, nullptr);
                if (Status == SEC_E_OK || Status == SEC_I_CONTEXT_EXPIRED) {
                    std::vector<char> Extra;
                    for (const SecBuffer& B : Buffers) {
                        if (B.BufferType == SECBUFFER_DATA && B.cbBuffer)
                            FPlain.insert(FPlain.end(), static_cast<char*>(B.pvBuffer),
                                          static_cast<char*>(B.pvBuffer) + B.cbBuffer);
                        if (B.BufferType == SECBUFFER_EXTRA && B.cbBuffer)
                            Extra.assign(FIn.end() - B.cbBuffer, FIn.end());
                    }
                    // FIn now holds only the undecrypted tail, possibly empty. The loop goes on
                    // even after a record with no data, until bytes or the end arrive.
                    FIn.swap(Extra);
                    if (Status == SEC_I_CONTEXT_EXPIRED) FClosed = true;  // the server's close_notify
                    continue;
                }
                // SEC_E_INCOMPLETE_MESSAGE means FIn holds only part of a record, so more bytes
                // are read and appended below. Any other status ends the read with an error.
                if (Status != SEC_E_INCOMPLETE_MESSAGE) throw ETlsError("Receiving failed (" + Hex(Status) + ")");
            }
            char Raw[16384];
            const std::size_t Got = ReceiveRaw(Raw, sizeof Raw, "The server's reply");
            // A TCP close ends the stream even when part of a record is still left in FIn.
            if (Got == 0) return 0;
            FIn.insert(FIn.end(), Raw, Raw + Got);
        }
        // At most Size bytes are handed out; the rest stays in FPlain for the next Read.
        const std::size_t Count = std::min(Size, FPlain.size());
        std::memcpy(Buffer, FPlain.data(), Count);
        FPlain.erase(FPlain.begin(), FPlain.begin() + static_cast<std::ptrdiff_t>(Count));
        return Count;
    }

    void Close() noexcept override {
        // Releases what the flags say was acquired: the context, then the credentials, then the
        // socket. All flags and buffers are reset, so Close can run twice and a later Connect
        // starts clean.
        if (FHaveContext) {
            DeleteSecurityContext(&FContext);
            FHaveContext = false;
        }
        if (FHaveCred) {
            FreeCredentialsHandle(&FCred);
            FHaveCred = false;
        }
        if (FSocket != INVALID_SOCKET) {
            closesocket(FSocket);
            FSocket = INVALID_SOCKET;
        }
        FSecure = FClosed = false;
        FIn.clear();
        FPlain.clear();
    }

private:
    // select on S for reading (Read true) or for writing and failure until Deadline, in slices while
    // Cancelled is set, which is asked before each. Returns as select does (0: the deadline passed);
    // Ready and Failed say which set S came back in.
    int SelectUntil(SOCKET S, bool Read, TSteady::time_point Deadline, bool& Ready, bool& Failed) {
        for (;;) {
            // Cancelled is asked before every slice, so a cancel is noticed within about
            // CancelCheckMs.
            if (Cancelled && Cancelled()) throw ETlsError("The connection was cancelled");
            const long long Left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TSteady::now()).count());
            // Without Cancelled the remainder is one select. With it the wait is cut into slices
            // of at most CancelCheckMs.
            const long long Slice = Cancelled ? std::min<long long>(Left, CancelCheckMs) : Left;
            fd_set Set, Errors;
            FD_ZERO(&Set);
            FD_ZERO(&Errors);
            FD_SET(S, &Set);
            FD_SET(S, &Errors);
            // Milliseconds become a timeval: 1500 gives 1 s and 500000 µs.
            timeval Time{static_cast<long>(Slice / 1000), static_cast<long>(Slice % 1000 * 1000)};
            // Winsock ignores select's first argument. For reading only the read set is passed.
            // For a connect or a write, the write set and the exception set are passed, where
            // Winsock reports a failed connect.
            const int Count = select(0, Read ? &Set : nullptr, Read ? nullptr : &Set, Read ? nullptr : &Errors, &Time);
            // A 0 from a shortened slice loops. A 0 from the last slice, or SOCKET_ERROR, returns
            // at once.
            if (Count != 0 || Slice == Left) {
                Ready = Count > 0 && FD_ISSET(S, &Set);
                Failed = Count > 0 && !Read && FD_ISSET(S, &Errors);
                return Count;
            }
        }
    }

    // Waits until the socket can be read (Read true) or written, for at most IoTimeoutMs.
    void Wait(bool Read, const char* What) {
        bool Ready = false, Failed = false;
        const int Count =
            SelectUntil(FSocket, Read, TSteady::now() + std::chrono::milliseconds(IoTimeoutMs), Ready, Failed);
        // The time-out is sorted through WSAETIMEDOUT so that the user reads TimedOut.
        if (Count == 0) throw ETlsError(std::string(What) + " timed out", NetFailureOf(WSAETIMEDOUT));
        if (Count < 0) throw SocketFailure(std::string(What) + " failed", WSAGetLastError());
    }

    void SendRaw(const char* Data, std::size_t Size) {
        while (Size > 0) {
            // Each send asks for at most 1 MiB so the length fits send's int. Partial sends
            // advance Data, and the loop goes on until Size is 0.
            const int Sent = send(FSocket, Data, static_cast<int>(std::min<std::size_t>(Size, 1 << 20)), 0);
            if (Sent == SOCKET_ERROR) {
                const int Error = WSAGetLastError();
                if (Error != WSAEWOULDBLOCK) throw SocketFailure("Sending failed", Error);
                Wait(false, "Sending");
                continue;
            }
            Data += Sent;
            Size -= static_cast<std::size_t>(Sent);
        }
    }

    std::size_t ReceiveRaw(char* Buffer, std::size_t Size, const char* What) {
        for (;;) {
            // The same 1 MiB cap applies here. 0 means the server closed, and it is returned as
            // is.
            const int Got = recv(FSocket, Buffer, static_cast<int>(std::min<std::size_t>(Size, 1 << 20)), 0);
            if (Got >= 0) return static_cast<std::size_t>(Got);
            const int Error = WSAGetLastError();
            if (Error != WSAEWOULDBLOCK) throw SocketFailure(std::string(What) + " failed", Error);
            Wait(true, What);
        }
    }

    void Handshake() {
        // ALLOCATE_MEMORY makes SChannel allocate each output token, which must be freed with
        // FreeContextBuffer. MANUAL_CRED_VALIDATION matches the credentials, so SChannel itself
        // does not refuse the certificate.
        constexpr DWORD Flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
        // FHost, as a wide string, is passed as the target name for the handshake.
        std::wstring Name = Utf8ToWide(FHost);
        DWORD OutFlags = 0;
        TimeStamp Expiry;
        SecBuffer Out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc OutDesc{SECBUFFER_VERSION, 1, &Out};
        // The first call, with no input, produces the client's opening message. Anything but
        // SEC_I_CONTINUE_NEEDED is a failure here.
        SECURITY_STATUS Status = InitializeSecurityContextW(&FCred, nullptr, Name.data(), Flags, 0, 0, nullptr, 0,
                                                            &FContext, &OutDesc, &OutFlags, &Expiry);
        if (Status != SEC_I_CONTINUE_NEEDED) throw ETlsError("The TLS handshake failed (" + Hex(Status) + ")");
        // From here on the context exists, and Close must delete it.
        FHaveContext = true;
        SendTokenCopy(Out);

        // NeedData says whether FIn must receive more bytes before the next call.
        // AskedForCertificate remembers that the server has already asked for a client certificate
        // once.
        bool NeedData = true, AskedForCertificate = false;
        for (;;) {
            if (NeedData) {
                char Raw[16384];
                const std::size_t Got = ReceiveRaw(Raw, sizeof Raw, "The TLS handshake");
                if (Got == 0) throw ETlsError("The TLS handshake failed: connection closed");
                FIn.insert(FIn.end(), Raw, Raw + Got);
            }
            // The second, empty buffer comes back as SECBUFFER_EXTRA when SChannel used only the
            // front of FIn.
            SecBuffer In[2] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_TOKEN, FIn.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc InDesc{SECBUFFER_VERSION, 2, In};
            Out = {0, SECBUFFER_TOKEN, nullptr};
            Status = InitializeSecurityContextW(&FCred, &FContext, Name.data(), Flags, 0, 0, &InDesc, 0, nullptr,
                                                &OutDesc, &OutFlags, &Expiry);
            // Only part of a message is in FIn, so it is kept and more bytes are appended.
            if (Status == SEC_E_INCOMPLETE_MESSAGE) {
                NeedData = true;
                continue;
            }
            // The server asks for a client certificate and we have none: the same input again goes on
            // without one. A second ask would repeat forever.
            if (Status == SEC_I_INCOMPLETE_CREDENTIALS) {
                if (Out.pvBuffer) FreeContextBuffer(Out.pvBuffer);
                if (AskedForCertificate) throw ETlsError("The server insists on a client certificate");
                AskedForCertificate = true;
                NeedData = false;
                continue;
            }
            // A token is sent on success and on continuation, and with a failure as well, where it
            // can carry an alert for the server.
            if (Status == SEC_E_OK || Status == SEC_I_CONTINUE_NEEDED || FAILED(Status)) SendTokenCopy(Out);
            // Tokens already sent were freed and nulled by SendTokenCopy; this frees only one left
            // unsent.
            if (Out.pvBuffer) FreeContextBuffer(Out.pvBuffer);
            if (FAILED(Status)) throw ETlsError("The TLS handshake failed (" + Hex(Status) + ")");
            // What SChannel did not use belongs to the next step (or, after the last, to the first record).
            if (In[1].BufferType == SECBUFFER_EXTRA && In[1].cbBuffer) {
                // Keeps just the unused tail at the front of FIn. Of 5000 bytes with 300 extra,
                // the last 300 go to the next step without a read.
                FIn.erase(FIn.begin(), FIn.end() - In[1].cbBuffer);
                NeedData = false;
            } else {
                FIn.clear();
                NeedData = true;
            }
            // On success FIn may still hold the start of the first record, which Read decrypts
            // first.
            if (Status == SEC_E_OK) return;
        }
    }

    void SendTokenCopy(SecBuffer& Token) {
        if (!Token.cbBuffer || !Token.pvBuffer) return;
        const std::string Bytes(static_cast<const char*>(Token.pvBuffer), Token.cbBuffer);
        // The token is copied and freed before sending, so SChannel's buffer is released even when
        // SendRaw throws. The nulled pointer tells the caller not to free it again.
        FreeContextBuffer(Token.pvBuffer);
        Token.pvBuffer = nullptr;
        SendRaw(Bytes.data(), Bytes.size());
    }

    void CheckCertificate() {
        // The CA file is loaded before anything else is acquired, so its throw leaves nothing
        // open. Null means the system's roots.
        HCERTSTORE Trusted = CaFile.empty() ? nullptr : LoadPemStore(CaFile);
        PCCERT_CONTEXT Cert = nullptr;
        if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &Cert) != SEC_E_OK || !Cert) {
            if (Trusted) CertCloseStore(Trusted, 0);
            throw ETlsError("The server sent no certificate");
        }
        PCCERT_CHAIN_CONTEXT Chain = nullptr;
        std::string Refused;
        // The chain must permit server authentication; a certificate limited to other uses fails
        // the chain's usage check.
        LPSTR Usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
        CERT_CHAIN_PARA Para{};
        Para.cbSize = sizeof Para;
        Para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        Para.RequestedUsage.Usage.cUsageIdentifier = 1;
        Para.RequestedUsage.Usage.rgpszUsageIdentifier = Usage;
        // The chain may use what the server sent and, with a CA file, its certificates.
        HCERTSTORE Extra = Cert->hCertStore;
        HCERTSTORE Collection = nullptr;
        // If the collection cannot be made, only the server's store is used.
        if (Trusted) {
            Collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
            if (Collection) {
                CertAddStoreToCollection(Collection, Cert->hCertStore, 0, 0);
                CertAddStoreToCollection(Collection, Trusted, 0, 0);
                Extra = Collection;
            }
        }
        // A null engine means the default chain engine with the system's roots. A CA-file
        // certificate enters only as an extra store, hence the separate root check below.
        if (!CertGetCertificateChain(nullptr, Cert, nullptr, Extra, &Para, 0, nullptr, &Chain)) {
            Refused = "its chain cannot be built (" + Hex(GetLastError()) + ")";
        } else {
            std::wstring Name = Utf8ToWide(FHost);
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA Ssl{};
            Ssl.cbSize = sizeof Ssl;
            Ssl.dwAuthType = AUTHTYPE_SERVER;
            Ssl.pwszServerName = Name.data();
            Ssl.fdwChecks = IgnoreCertificateName;  // the name is checked below
            CERT_CHAIN_POLICY_PARA Policy{};
            Policy.cbSize = sizeof Policy;
            Policy.pvExtraPolicyPara = &Ssl;
            // With a CA file, its certificates are the only roots: a chain ending in one of them may be
            // unknown to the system, and a chain ending anywhere else is refused.
            if (Trusted) {
                // The last element of the first simple chain is the top the chain reached. It must
                // match one of the CA file's certificates exactly (CERT_FIND_EXISTING).
                const CERT_SIMPLE_CHAIN* Simple = Chain->cChain ? Chain->rgpChain[0] : nullptr;
                PCCERT_CONTEXT Root =
                    Simple && Simple->cElement ? Simple->rgpElement[Simple->cElement - 1]->pCertContext : nullptr;
                PCCERT_CONTEXT Found =
                    Root ? CertFindCertificateInStore(Trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, Root, nullptr)
                         : nullptr;
                if (Found) {
                    CertFreeCertificateContext(Found);
                    // ALLOW_UNKNOWN_CA lets the SSL policy accept that root although the system
                    // does not trust it.
                    Policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
                } else {
                    Refused = "it does not chain to a trusted root";
                }
            }
            CERT_CHAIN_POLICY_STATUS Result{};
            Result.cbSize = sizeof Result;
            // The SSL policy runs only if nothing was refused yet. Its two common codes are put
            // into words for the user; other codes are shown in hex.
            if (Refused.empty() &&
                (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, Chain, &Policy, &Result) || Result.dwError))
                Refused = Result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ? "it names another host"
                          : Result.dwError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)
                              ? "it does not chain to a trusted root"
                              : "error " + Hex(Result.dwError);
            // Without a CA file the chain must end in a root the system trusts. The SSL policy says so
            // too, but not on every system: the chain's own status is checked as well.
            if (Refused.empty() && !Trusted &&
                (Chain->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)))
                Refused = "it does not chain to a trusted root";
            // The name is checked last, by CertificateNames, and only when everything else passed.
            if (Refused.empty() && !CertificateNames(Cert, FHost)) Refused = "it names another host";
            CertFreeCertificateChain(Chain);
        }
        // The stores and the certificate are released in every case before the throw.
        if (Collection) CertCloseStore(Collection, 0);
        if (Trusted) CertCloseStore(Trusted, 0);
        CertFreeCertificateContext(Cert);
        if (!Refused.empty()) throw ETlsError("The server's certificate was refused: " + Refused);
    }

    SOCKET FSocket = INVALID_SOCKET;
    std::string FHost;
    CredHandle FCred{};
    CtxtHandle FContext{};
    // FHaveCred and FHaveContext tell Close which SSPI handles to release. FSecure switches Read
    // and Write to records. FClosed records the server's close_notify, after which Read returns 0
    // once FPlain is empty.
    bool FHaveCred = false, FHaveContext = false, FSecure = false, FClosed = false;
    // Filled at the end of StartTls; Write sizes its records from it.
    SecPkgContext_StreamSizes FSizes{};
    std::vector<char> FIn;     // received TLS bytes not yet decrypted
    std::vector<char> FPlain;  // decrypted bytes not yet handed out
};

}  // namespace

std::unique_ptr<TTlsStream> TTlsStream::Create() { return std::make_unique<TWindowsTlsStream>(); }

}  // namespace kovalix
