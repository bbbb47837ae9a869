/*
 * Turns failed network calls and unexpected HTTP statuses into translated sentences that name the
 * server. UrlServer reduces a URL to its host and optional port, and TServerName::Text writes them
 * back out. NetFailureText picks a sentence by failure kind and appends the system's code when it
 * is nonzero. The two HTTP helpers build on both for the client's errors and replies.
 */
#include "core/net/net_failure_text.h"

#include <charconv>

#include "core/lang.h"

namespace kovalix {

std::string TServerName::Text() const {
    if (Port == 0) return Host;
    // A colon inside the host marks an IPv6 address; brackets keep the port colon apart: host
    // "fe80::1" with port 443 gives "[fe80::1]:443".
    const bool V6 = Host.find(':') != std::string::npos;
    return (V6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

TServerName UrlServer(const std::string& Url) {
    TServerName Server;
    const std::size_t Scheme = Url.find("://");
    if (Scheme == std::string::npos) {
        Server.Host = Url;
        return Server;
    }
    const std::size_t Start = Scheme + 3;
    std::string Authority = Url.substr(Start, Url.find_first_of("/?#", Start) - Start);
    // rfind drops user info up to the last '@', so an '@' inside a password is removed too.
    if (const std::size_t At = Authority.rfind('@'); At != std::string::npos) Authority.erase(0, At + 1);
    std::size_t Colon = std::string::npos;
    if (Authority.starts_with('[')) {
        const std::size_t Close = Authority.find(']');
        // Without a closing bracket the rest of the authority is taken as the host.
        Server.Host = Authority.substr(1, Close == std::string::npos ? std::string::npos : Close - 1);
        // A port counts only when ':' follows the bracket directly.
        if (Close != std::string::npos && Close + 1 < Authority.size() && Authority[Close + 1] == ':')
            Colon = Close + 1;
    } else {
        Colon = Authority.find(':');
        Server.Host = Authority.substr(0, Colon);
    }
    if (Colon != std::string::npos) {
        const char* First = Authority.data() + Colon + 1;
        const char* Last = Authority.data() + Authority.size();
        uint16_t Port = 0;
        // The port is kept only when its digits reach the end and fit 16 bits; "h:80x" and
        // "h:70000" leave Port at 0.
        if (std::from_chars(First, Last, Port).ptr == Last) Server.Port = Port;
    }
    return Server;
}

std::string NetFailureText(const TNetFailure& Failure, const TServerName& Server) {
    const std::string Named = Server.Text();
    std::string Text;
    switch (Failure.Kind) {
        case TNetFailureKind::None:
            return {};
        case TNetFailureKind::NameNotFound:
            // A name is looked up without its port.
            Text = FormatTranslated("The server %s could not be found", {Server.Host});
            break;
        case TNetFailureKind::CannotConnect:
            Text = FormatTranslated("Could not connect to %s", {Named});
            break;
        case TNetFailureKind::TimedOut:
            Text = FormatTranslated("The connection to %s timed out", {Named});
            break;
        case TNetFailureKind::ConnectionLost:
            Text = FormatTranslated("The connection to %s was interrupted", {Named});
            break;
        case TNetFailureKind::Secure:
            Text = FormatTranslated("A secure connection to %s could not be made", {Named});
            break;
        case TNetFailureKind::BadReply:
            Text = FormatTranslated("The server %s sent a reply that could not be read", {Named});
            break;
        case TNetFailureKind::Other:
            // The system's own text is used when there is one; it does not name the server.
            Text = !Failure.SystemText.empty() ? Failure.SystemText
                                               : FormatTranslated("The connection to %s failed", {Named});
            break;
    }
    // The system saw nothing wrong when the code is 0 (a reply cut short without an error).
    if (Failure.Code == 0) return Text;
    return FormatTranslated("%s (error %d)", {Text, Failure.Code});
}

std::string HttpFailureText(const TNetFailure& Failure, const std::string& Error, const TServerName& Server) {
    // Kind None means the network part did not fail, so the client's Error is returned unchanged,
    // even when it is empty.
    return Failure.Kind == TNetFailureKind::None ? Error : NetFailureText(Failure, Server);
}

std::string HttpStatusText(int Status, const std::string& Reason, const TServerName& Server) {
    // For example, 404 with "Not Found" gives "404 Not Found", and an empty reason gives just
    // "404".
    const std::string Line = Reason.empty() ? std::to_string(Status) : std::to_string(Status) + " " + Reason;
    if (Status >= 300 && Status < 400)
        return FormatTranslated("The server %s redirected the request to another address (%s)", {Server.Text(), Line});
    return FormatTranslated("The server %s answered %s", {Server.Text(), Line});
}

}  // namespace kovalix
