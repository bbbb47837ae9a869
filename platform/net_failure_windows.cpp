// Windows twin of the network failure's sorting: one table for the Winsock and WinHTTP codes a user
// meets, the system's text for the rest (WinHTTP keeps its texts in winhttp.dll; wine has none there).
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "base/utf.h"
#include "platform/net_failure.h"

namespace kovalix {

namespace {

struct TCodeKind {
    DWORD Code;
    TNetFailureKind Kind;
};

constexpr TCodeKind Table[] = {
    {WSAHOST_NOT_FOUND, TNetFailureKind::NameNotFound},
    {WSATRY_AGAIN, TNetFailureKind::NameNotFound},  // no name server answered
    {WSANO_DATA, TNetFailureKind::NameNotFound},
    {WSANO_RECOVERY, TNetFailureKind::NameNotFound},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, TNetFailureKind::NameNotFound},
    {WSAECONNREFUSED, TNetFailureKind::CannotConnect},
    {WSAEHOSTUNREACH, TNetFailureKind::CannotConnect},
    {WSAENETUNREACH, TNetFailureKind::CannotConnect},
    {WSAENETDOWN, TNetFailureKind::CannotConnect},
    {WSAEADDRNOTAVAIL, TNetFailureKind::CannotConnect},
    {ERROR_WINHTTP_CANNOT_CONNECT, TNetFailureKind::CannotConnect},
    {WSAETIMEDOUT, TNetFailureKind::TimedOut},
    {ERROR_WINHTTP_TIMEOUT, TNetFailureKind::TimedOut},
    {WSAECONNRESET, TNetFailureKind::ConnectionLost},
    {WSAECONNABORTED, TNetFailureKind::ConnectionLost},
    {WSAENETRESET, TNetFailureKind::ConnectionLost},
    {WSAESHUTDOWN, TNetFailureKind::ConnectionLost},
    {ERROR_WINHTTP_CONNECTION_ERROR, TNetFailureKind::ConnectionLost},
    {ERROR_WINHTTP_SECURE_FAILURE, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_INVALID_CA, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, TNetFailureKind::Secure},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, TNetFailureKind::Secure},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, TNetFailureKind::Secure},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, TNetFailureKind::BadReply},
};

// The system's text for Code in the system's language, without its line break and final full stop;
// empty when it has none.
std::string SystemText(DWORD Code) {
    DWORD Flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE Module = nullptr;
    if (Code >= WINHTTP_ERROR_BASE && Code < WINHTTP_ERROR_BASE + 1000) {
        Module = GetModuleHandleW(L"winhttp.dll");
        if (Module) Flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* Text = nullptr;
    const DWORD Length = FormatMessageW(Flags, Module, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Result = Length ? WideToUtf8(std::wstring(Text, Length)) : std::string();
    if (Text) LocalFree(Text);
    while (!Result.empty() &&
           (Result.back() == '\n' || Result.back() == '\r' || Result.back() == ' ' || Result.back() == '.'))
        Result.pop_back();
    return Result;
}

}  // namespace

TNetFailure NetFailureOf(int Code) {
    TNetFailure Failure;
    Failure.Code = Code;
    Failure.Kind = TNetFailureKind::Other;
    for (const TCodeKind& Entry : Table)
        if (Entry.Code == static_cast<DWORD>(Code)) Failure.Kind = Entry.Kind;
    if (Failure.Kind == TNetFailureKind::Other) Failure.SystemText = SystemText(static_cast<DWORD>(Code));
    return Failure;
}

}  // namespace kovalix
