#include "core/net/upnp.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "base/ascii.h"
#include "base/clock.h"
#include "core/net/net_util.h"
#include "platform/http.h"
#include "platform/xml.h"

namespace kovalix {

namespace {

constexpr std::size_t MaxSoapReplyBytes = 64 * 1024;
// Replies read from one socket in one tick: a flood of datagrams cannot hold the thread longer.
constexpr int MaxRepliesPerTick = 32;

std::string_view Trim(std::string_view Text) {
    constexpr std::string_view Blanks = " \t\r\n";
    const std::size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos) return {};
    return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && SameAsciiText(Text.substr(0, Prefix.size()), Prefix);
}

bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The five parts of a URI reference; Has* tell an empty part from a missing one.
struct TUriParts {
    std::string_view Scheme, Authority, Path, Query;
    bool HasScheme = false, HasAuthority = false, HasQuery = false;
};

TUriParts SplitUri(std::string_view Text) {
    TUriParts Parts;
    Text = Text.substr(0, Text.find('#'));
    // A scheme is letters, digits, "+", "-", "." after a first letter, ended by ":" before any "/", "?".
    if (!Text.empty() && IsAlpha(Text[0])) {
        std::size_t I = 1;
        while (I < Text.size() &&
               (IsAlpha(Text[I]) || IsDigit(Text[I]) || Text[I] == '+' || Text[I] == '-' || Text[I] == '.'))
            ++I;
        if (I < Text.size() && Text[I] == ':') {
            Parts.Scheme = Text.substr(0, I);
            Parts.HasScheme = true;
            Text.remove_prefix(I + 1);
        }
    }
    if (Text.starts_with("//")) {
        Text.remove_prefix(2);
        const std::size_t End = Text.find_first_of("/?");
        Parts.Authority = Text.substr(0, End);
        Parts.HasAuthority = true;
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End);
    }
    const std::size_t Question = Text.find('?');
    Parts.Path = Text.substr(0, Question);
    if (Question != std::string_view::npos) {
        Parts.Query = Text.substr(Question + 1);
        Parts.HasQuery = true;
    }
    return Parts;
}

void DropLastSegment(std::string& Out) {
    const std::size_t Slash = Out.rfind('/');
    Out.erase(Slash == std::string::npos ? 0 : Slash);
}

// The dot-segment removal of URI resolution: "/a/b/../c/./d" gives "/a/c/d".
std::string RemoveDotSegments(std::string_view In) {
    std::string Out;
    while (!In.empty()) {
        if (In.starts_with("../")) {
            In.remove_prefix(3);
        } else if (In.starts_with("./") || In.starts_with("/./")) {
            In.remove_prefix(2);
        } else if (In == "/.") {
            In = "/";
        } else if (In.starts_with("/../")) {
            In.remove_prefix(3);
            DropLastSegment(Out);
        } else if (In == "/..") {
            In = "/";
            DropLastSegment(Out);
        } else if (In == "." || In == "..") {
            In = {};
        } else {
            const std::size_t Next = In.find('/', 1);
            const std::size_t Length = Next == std::string_view::npos ? In.size() : Next;
            Out.append(In.substr(0, Length));
            In.remove_prefix(Length);
        }
    }
    return Out;
}

std::string JoinUri(std::string_view Scheme, std::string_view Authority, std::string_view Path, bool HasQuery,
                    std::string_view Query) {
    std::string Result;
    Result.append(Scheme).append("://").append(Authority).append(Path);
    if (HasQuery) Result.append("?").append(Query);
    return Result;
}

bool ReadInt64(std::string_view Text, int64_t& Value) {
    Text = Trim(Text);
    if (Text.empty()) return false;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Error == std::errc() && End == Text.data() + Text.size();
}

int64_t SelectInt64(const TXmlElement* Root, std::string_view Element) {
    if (!Root) return 0;
    const TXmlElement* Found = Root->Select("//" + std::string(Element));
    int64_t Value = 0;
    return Found && ReadInt64(Found->Text, Value) ? Value : 0;
}

}  // namespace

// ---- Pure parts ---------------------------------------------------------------------------------------------------

bool ParseSsdpReply(std::string_view Datagram, TSsdpReply& Reply) {
    Reply = TSsdpReply();
    Datagram = Datagram.substr(0, MaxSsdpReplyBytes);
    Datagram = Datagram.substr(0, Datagram.find("\r\n\r\n"));
    bool HaveUsn = false, HaveLocation = false;
    while (!Datagram.empty()) {
        // CR LF, a bare LF or a bare CR each end a line.
        const std::size_t End = Datagram.find_first_of("\r\n");
        const std::string_view Line = Datagram.substr(0, End);
        Datagram = End == std::string_view::npos ? std::string_view() : Datagram.substr(End + 1);
        // The first line of each kind counts; a repeated header cannot replace it.
        if (!HaveUsn && StartsWithNoCase(Line, "USN:")) {
            Reply.Usn = Trim(Line.substr(4));
            HaveUsn = true;
        } else if (!HaveLocation && StartsWithNoCase(Line, "Location:")) {
            Reply.Location = Trim(Line.substr(9));
            HaveLocation = true;
        }
    }
    return !Reply.Usn.empty() && !Reply.Location.empty();
}

bool ParseHttpUrl(std::string_view Url, THttpUrl& Parts) {
    for (const char C : Url)
        if (static_cast<unsigned char>(C) <= 0x20 || C == 0x7F) return false;
    const TUriParts Uri = SplitUri(Url);
    if (!Uri.HasScheme || !Uri.HasAuthority || Uri.Authority.find('@') != std::string_view::npos) return false;
    std::string Scheme;
    for (const char C : Uri.Scheme) Scheme += AsciiLower(C);
    if (Scheme != "http" && Scheme != "https") return false;

    std::string_view Host = Uri.Authority, PortText;
    if (Host.starts_with("[")) {
        const std::size_t Close = Host.find(']');
        if (Close == std::string_view::npos) return false;
        PortText = Host.substr(Close + 1);
        Host = Host.substr(1, Close - 1);
        if (!PortText.empty() && !PortText.starts_with(":")) return false;
    } else {
        const std::size_t Colon = Host.find(':');
        if (Colon != std::string_view::npos) {
            PortText = Host.substr(Colon);
            Host = Host.substr(0, Colon);
        }
    }
    if (Host.empty()) return false;
    uint32_t Port = Scheme == "http" ? 80 : 443;
    if (PortText.size() > 1) {
        PortText.remove_prefix(1);
        if (PortText.size() > 5) return false;
        Port = 0;
        for (const char C : PortText) {
            if (!IsDigit(C)) return false;
            Port = Port * 10 + static_cast<uint32_t>(C - '0');
        }
        if (Port == 0 || Port > 65535) return false;
    }
    Parts.Scheme = std::move(Scheme);
    Parts.Host = Host;
    Parts.Port = static_cast<uint16_t>(Port);
    Parts.PathAndQuery = Uri.Path.empty() ? "/" : std::string(Uri.Path);
    if (Uri.HasQuery) Parts.PathAndQuery.append("?").append(Uri.Query);
    return true;
}

std::string ResolveUrl(std::string_view Base, std::string_view Reference) {
    THttpUrl Check;
    if (!ParseHttpUrl(Base, Check)) return std::string(Reference);
    const TUriParts B = SplitUri(Base);
    const TUriParts R = SplitUri(Reference);
    if (R.HasScheme) {
        if (!R.HasAuthority) return std::string(Reference);  // "mailto:", "urn:": nothing to resolve
        return JoinUri(R.Scheme, R.Authority, RemoveDotSegments(R.Path), R.HasQuery, R.Query);
    }
    if (R.HasAuthority) return JoinUri(B.Scheme, R.Authority, RemoveDotSegments(R.Path), R.HasQuery, R.Query);
    if (R.Path.empty())
        return JoinUri(B.Scheme, B.Authority, B.Path, R.HasQuery || B.HasQuery, R.HasQuery ? R.Query : B.Query);
    if (R.Path.starts_with("/")) return JoinUri(B.Scheme, B.Authority, RemoveDotSegments(R.Path), R.HasQuery, R.Query);
    // Merge: the reference replaces the base path's last segment.
    std::string Merged = B.Path.empty() ? "/" : std::string(B.Path.substr(0, B.Path.rfind('/') + 1));
    Merged.append(R.Path);
    return JoinUri(B.Scheme, B.Authority, RemoveDotSegments(Merged), R.HasQuery, R.Query);
}

bool IsAcceptableLocation(std::string_view Location, uint32_t SourceAddr, const std::vector<TLocalNetwork>& Networks) {
    THttpUrl Url;
    if (!ParseHttpUrl(Location, Url) || Url.Scheme != "http" || Url.Host != IPv4ToStr(SourceAddr)) return false;
    for (const TLocalNetwork& Network : Networks)
        if (Network.Mask != 0 && (SourceAddr & Network.Mask) == (Network.Addr & Network.Mask)) return true;
    return false;
}

std::string BuildSoapRequest(std::string_view Action) {
    std::string Body;
    Body.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    Body.append("<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n");
    Body.append("<s:Body>\r\n");
    Body.append("<u:").append(Action).append(" xmlns:u=\"").append(WANCommonInterfaceConfigType).append("\" />\r\n");
    Body.append("</s:Body>\r\n");
    Body.append("</s:Envelope>\r\n");
    return Body;
}

int64_t ParseSoapValue(std::string_view Body, std::string_view Element) {
    TXmlDocument Document;
    if (!Document.Load(Body)) return 0;
    return SelectInt64(Document.Root(), Element);
}

// ---- Gateways -----------------------------------------------------------------------------------------------------

std::string TUPnPServiceItem::Call(std::string_view Action, uint32_t TimeoutMs) const {
    THttpRequest Request;
    Request.Method = "POST";
    Request.Url = ControlURL;
    Request.Headers = {
        {"Content-Type", "text/xml"},
        {"SOAPAction", "\"" + std::string(WANCommonInterfaceConfigType) + "#" + std::string(Action) + "\""}};
    Request.Body = BuildSoapRequest(Action);
    Request.TimeoutMs = TimeoutMs;
    Request.MaxReplyBytes = MaxSoapReplyBytes;
    THttpReply Reply;
    std::string Error;
    if (!HttpRequest(Request, Reply, Error)) throw EUPnPError("UPnP " + std::string(Action) + ": " + Error);
    if (Reply.Status != 200)
        throw EUPnPError("UPnP " + std::string(Action) + ": the gateway answered " + std::to_string(Reply.Status));
    return std::move(Reply.Body);
}

int64_t TUPnPServiceItem::QueryCounter(const std::string& Name, uint32_t TimeoutMs) const {
    return ParseSoapValue(Call("Get" + Name, TimeoutMs), "New" + Name);
}

void TUPnPServiceItem::QueryLinkSpeeds(uint64_t& UpBitsPerSecond, uint64_t& DownBitsPerSecond,
                                       uint32_t TimeoutMs) const {
    const std::string Body = Call("GetCommonLinkProperties", TimeoutMs);
    TXmlDocument Document;
    Document.Load(Body);
    const int64_t Up = SelectInt64(Document.Root(), "NewLayer1UpstreamMaxBitRate");
    const int64_t Down = SelectInt64(Document.Root(), "NewLayer1DownstreamMaxBitRate");
    UpBitsPerSecond = Up > 0 ? static_cast<uint64_t>(Up) : 0;
    DownBitsPerSecond = Down > 0 ? static_cast<uint64_t>(Down) : 0;
}

void TUPnPServiceList::ParseDescription(std::string_view Body) {
    Items.clear();
    THttpUrl Origin;
    if (!ParseHttpUrl(Location, Origin)) return;
    TXmlDocument Document;
    if (!Document.Load(Body)) return;
    const TXmlElement& Root = *Document.Root();
    std::string Base = Root.ChildText("URLBase");
    if (Base.empty()) Base = Location;
    const TXmlElement* RootDevice = Root.Child("device");
    if (!RootDevice) return;
    const std::string RootName = RootDevice->ChildText("friendlyName");

    // Depth first in document order; the document's depth is bounded by the parser.
    const auto Walk = [&](const auto& Self, const TXmlElement& Device) -> void {
        if (const TXmlElement* Services = Device.Child("serviceList")) {
            for (const TXmlElement& Service : Services->Children) {
                if (Service.Name != "service" || Service.ChildText("serviceType") != WANCommonInterfaceConfigType)
                    continue;
                TUPnPServiceItem Item;
                Item.FriendlyName = RootName.empty() ? Device.ChildText("friendlyName") : RootName;
                Item.ServiceId = Service.ChildText("serviceId");
                Item.ControlURL = ResolveUrl(Base, Service.ChildText("controlURL"));
                // We post only to the gateway that described itself: not to a URLBase or control URL elsewhere.
                THttpUrl Control;
                if (!ParseHttpUrl(Item.ControlURL, Control) || Control.Scheme != Origin.Scheme ||
                    Control.Host != Origin.Host || Control.Port != Origin.Port)
                    continue;
                Items.emplace(Device.ChildText("UDN"), std::move(Item));
            }
        }
        if (const TXmlElement* Devices = Device.Child("deviceList"))
            for (const TXmlElement& Child : Devices->Children)
                if (Child.Name == "device") Self(Self, Child);
    };
    Walk(Walk, *RootDevice);
}

TUPnPDiscovery::TUPnPDiscovery(const TOptions& Options) : FOptions(Options) {}

TUPnPDiscovery::~TUPnPDiscovery() { Shutdown(); }

std::string TUPnPDiscovery::SearchRequest() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\n"
           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "\r\n";
}

std::vector<TLocalNetwork> TUPnPDiscovery::LocalNetworks() const {
    std::vector<TLocalNetwork> Networks;
    const std::unique_ptr<TIfList> Adapters = TIfList::CreatePlatform();
    for (std::size_t I = 0; I < Adapters->Count(); ++I) {
        const TIfItem& Item = (*Adapters)[I];
        for (std::size_t A = 0; A < Item.IPv4Addresses.size(); ++A)
            Networks.push_back({Item.IPv4Addresses[A], A < Item.IPv4Masks.size() ? Item.IPv4Masks[A] : 0xFFFFFFFFu});
    }
    return Networks;
}

void TUPnPDiscovery::Run() {
    while (Sleep(FOptions.TickMs)) {
        // A failure of one tick (out of memory, an adapter snapshot that throws) must not end discovery.
        try {
            if (FTickCount % FOptions.SearchEveryTicks == 0) {
                Search();
                Purge();
                ++FSearchCount;
            }
            for (const auto& Item : FSockets) {
                if (Terminated()) return;
                ReadReplies(*Item->Socket);
            }
        } catch (const std::exception&) {}
        FTickCount = FTickCount == INT32_MAX ? 0 : FTickCount + 1;
    }
}

void TUPnPDiscovery::Search() {
    FSockets.clear();
    FNetworks = LocalNetworks();
    const std::string Request = SearchRequest();
    for (const TLocalNetwork& Network : FNetworks) {
        auto Item = std::make_unique<TSearchSocket>();
        Item->Network = Network;
        Item->Socket = TUdpSocket::CreatePlatform();
        if (!Item->Socket->Open(TIPAddr::FromIPv4(Network.Addr), 0) || !Item->Socket->SetMulticastInterface()) continue;
        Item->Socket->SendTo(TIPAddr::FromIPv4(FOptions.SearchAddr), FOptions.SearchPort, Request);
        FSockets.push_back(std::move(Item));
    }
}

void TUPnPDiscovery::Purge() {
    const TDateTime Current = Now();
    const TUPnPServiceRoot::TGuard Guard(FRoot);
    for (auto It = FRoot.Lists.begin(); It != FRoot.Lists.end();) {
        // Whole seconds, as a clock reading of 299.9999 seconds must not count as 300.
        const double Seconds = std::floor((Current - It->second->TimeStamp) * (MSecsPerDay / 1000) + 1e-6);
        if (Seconds >= FOptions.PurgeAfterSeconds)
            It = FRoot.Lists.erase(It);
        else
            ++It;
    }
}

void TUPnPDiscovery::ReadReplies(TUdpSocket& Socket) {
    for (int Count = 0; Count < MaxRepliesPerTick && !Terminated(); ++Count) {
        std::string Datagram;
        TIPAddr From;
        uint16_t FromPort = 0;
        // Only what is already queued: the tick's sleep is the wait.
        if (Socket.ReceiveFrom(Datagram, From, FromPort, 0, MaxSsdpReplyBytes) != TUdpSocket::wrReceived) return;
        TSsdpReply Reply;
        if (From.AddrType == atIPv4 && ParseSsdpReply(Datagram, Reply) &&
            IsAcceptableLocation(Reply.Location, From.IPv4, FNetworks))
            Describe(Reply);
    }
}

void TUPnPDiscovery::Describe(const TSsdpReply& Reply) {
    // Fetched and parsed outside the table's lock: readers of the table never wait for a gateway.
    auto List = std::make_unique<TUPnPServiceList>(Reply.Location);
    List->TimeStamp = Now();
    THttpRequest Request;
    Request.Url = Reply.Location;
    Request.TimeoutMs = FOptions.DescribeTimeoutMs;
    Request.MaxReplyBytes = MaxDescriptionBytes;
    Request.Cancelled = [this] { return Terminated(); };
    THttpReply Answer;
    std::string Error;
    if (HttpRequest(Request, Answer, Error) && Answer.Status == 200) List->ParseDescription(Answer.Body);
    const TUPnPServiceRoot::TGuard Guard(FRoot);
    FRoot.Lists[Reply.Usn] = std::move(List);
}

namespace {

std::mutex& DiscoveryLock() {
    static std::mutex Lock;
    return Lock;
}

std::unique_ptr<TUPnPDiscovery>& DiscoveryInstance() {
    static std::unique_ptr<TUPnPDiscovery> Instance;
    return Instance;
}

}  // namespace

TUPnPDiscovery& UPnPDiscovery() {
    // The gateways' polling threads ask for it, each on its own.
    std::lock_guard<std::mutex> Guard(DiscoveryLock());
    auto& Instance = DiscoveryInstance();
    if (!Instance) {
        auto Discovery = std::make_unique<TUPnPDiscovery>();
        Discovery->Start();
        Instance = std::move(Discovery);
    }
    return *Instance;
}

void FreeUPnPDiscovery() {
    std::unique_ptr<TUPnPDiscovery> Discovery;
    {
        std::lock_guard<std::mutex> Guard(DiscoveryLock());
        Discovery = std::move(DiscoveryInstance());
    }
    Discovery.reset();  // its termination ends a description fetch under way at once
}

}  // namespace kovalix
