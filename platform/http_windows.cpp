// Windows twin of the HTTP client: WinHTTP, synchronous, one session per request. WinHTTP's time-outs
// bound each phase; the read loop also checks the deadline so a peer that drips bytes cannot hold us.
#include <windows.h>
// after windows.h, whose declarations it uses
#include <winhttp.h>

#include <chrono>

#include "base/utf.h"
#include "platform/http.h"

namespace kovalix {

namespace {

class TInternetHandle {
public:
    explicit TInternetHandle(HINTERNET Handle) : FHandle(Handle) {}
    ~TInternetHandle() {
        if (FHandle) WinHttpCloseHandle(FHandle);
    }
    TInternetHandle(const TInternetHandle&) = delete;
    TInternetHandle& operator=(const TInternetHandle&) = delete;
    HINTERNET Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

private:
    HINTERNET FHandle;
};

// The failure of a WinHTTP call: its code goes to the reply, its system text (WinHTTP's own messages
// live in winhttp.dll) to Error.
bool Fail(std::string& Error, THttpReply& Reply, const char* What) {
    const DWORD Code = GetLastError();
    Reply.ErrorCode = static_cast<int>(Code);
    wchar_t* Text = nullptr;
    const DWORD Length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Message = Length ? WideToUtf8(std::wstring(Text, Length)) : std::string();
    if (Text) LocalFree(Text);
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r' || Message.back() == ' '))
        Message.pop_back();
    Error =
        std::string(What) + (Message.empty() ? " failed (error " + std::to_string(Code) + ")" : " failed: " + Message);
    return false;
}

}  // namespace

bool HttpRequest(const THttpRequest& Request, THttpReply& Reply, std::string& Error) {
    using TClock = std::chrono::steady_clock;
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Request.TimeoutMs);
    Reply = THttpReply();

    if (!Request.CaFile.empty()) {
        Error = "A CA file of its own is not supported by this HTTP client";
        return false;
    }
    std::wstring Url = Utf8ToWide(Request.Url);
    URL_COMPONENTS Parts{};
    Parts.dwStructSize = sizeof Parts;
    Parts.dwHostNameLength = Parts.dwUrlPathLength = Parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(Url.c_str(), static_cast<DWORD>(Url.size()), 0, &Parts) ||
        (Parts.nScheme != INTERNET_SCHEME_HTTP && Parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        Error = "Unsupported URL: " + Request.Url;
        return false;
    }
    const std::wstring Host(Parts.lpszHostName, Parts.dwHostNameLength);
    std::wstring Path(Parts.lpszUrlPath, Parts.dwUrlPathLength);
    Path.append(Parts.lpszExtraInfo, Parts.dwExtraInfoLength);
    if (Path.empty()) Path = L"/";

    TInternetHandle Session(
        WinHttpOpen(L"Kovalix", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!Session) return Fail(Error, Reply, "WinHttpOpen");
    const int Timeout = static_cast<int>(Request.TimeoutMs);
    WinHttpSetTimeouts(Session.Get(), Timeout, Timeout, Timeout, Timeout);
    TInternetHandle Connection(WinHttpConnect(Session.Get(), Host.c_str(), Parts.nPort, 0));
    if (!Connection) return Fail(Error, Reply, "WinHttpConnect");
    const std::wstring Method = Utf8ToWide(Request.Method);
    TInternetHandle Handle(WinHttpOpenRequest(Connection.Get(), Method.c_str(), Path.c_str(), L"HTTP/1.1",
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              Parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!Handle) return Fail(Error, Reply, "WinHttpOpenRequest");
    // Again on the request itself, and for the wait for the reply's head: under wine the session's
    // time-outs alone left a request to a silent server waiting for ever.
    WinHttpSetTimeouts(Handle.Get(), Timeout, Timeout, Timeout, Timeout);
    DWORD ReplyTimeout = Request.TimeoutMs;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ReplyTimeout, sizeof ReplyTimeout);
    DWORD Policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &Policy, sizeof Policy);
    DWORD NoKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(Handle.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &NoKeepAlive, sizeof NoKeepAlive);

    std::wstring Headers;
    for (const auto& [Name, Value] : Request.Headers) Headers += Utf8ToWide(Name + ": " + Value) + L"\r\n";
    if (!WinHttpSendRequest(Handle.Get(), Headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : Headers.c_str(),
                            Headers.empty() ? 0 : static_cast<DWORD>(-1),
                            Request.Body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(Request.Body.data()),
                            static_cast<DWORD>(Request.Body.size()), static_cast<DWORD>(Request.Body.size()), 0))
        return Fail(Error, Reply, "Sending the HTTP request");
    if (!WinHttpReceiveResponse(Handle.Get(), nullptr)) return Fail(Error, Reply, "Receiving the HTTP reply");

    DWORD Status = 0, StatusSize = sizeof Status;
    if (!WinHttpQueryHeaders(Handle.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &Status, &StatusSize, WINHTTP_NO_HEADER_INDEX))
        return Fail(Error, Reply, "Reading the HTTP status");

    std::wstring StatusText(256, L'\0');
    DWORD StatusTextBytes = static_cast<DWORD>(StatusText.size() * sizeof(wchar_t));
    if (WinHttpQueryHeaders(Handle.Get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, StatusText.data(),
                            &StatusTextBytes, WINHTTP_NO_HEADER_INDEX))
        StatusText.resize(StatusTextBytes / sizeof(wchar_t));
    else
        StatusText.clear();

    std::string Body;
    char Buffer[8192];
    for (;;) {
        if (TClock::now() > Deadline || (Request.Cancelled && Request.Cancelled())) {
            Error = "The HTTP reply took too long";
            Reply.ErrorCode = ERROR_WINHTTP_TIMEOUT;
            return false;
        }
        DWORD Read = 0;
        if (!WinHttpReadData(Handle.Get(), Buffer, sizeof Buffer, &Read))
            return Fail(Error, Reply, "Reading the HTTP reply");
        if (Read == 0) break;
        if (Read > Request.MaxReplyBytes - Body.size()) {
            Error = "The reply is too long";
            return false;
        }
        Body.append(Buffer, Read);
    }
    Reply.Status = static_cast<int>(Status);
    Reply.StatusText = WideToUtf8(StatusText);
    Reply.Body = std::move(Body);
    return true;
}

}  // namespace kovalix
