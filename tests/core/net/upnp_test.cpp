#include "core/net/upnp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/net/net_util.h"
#include "platform/http.h"
#include "tests/core/net/fake_http.h"
#include "tests/core/net/upnp_fixture.h"

namespace kovalix {
namespace {

using test::TFakeHttpServer;
using test::THttpRoute;

// Turns dotted IPv4 text into the numeric form the location checks take. Text that fails to parse
// is reported as a test failure and yields 0, so a typo in a table shows up at once instead of
// quietly matching nothing.
uint32_t Addr(const char* Text) {
    uint32_t Value = 0;
    EXPECT_TRUE(TIPAddr::TryParseIPv4(Text, Value)) << Text;
    return Value;
}

// ---- SSDP replies -------------------------------------------------------------------------------------------------

TEST(SsdpReply, ReadsUsnAndLocationInAnyCaseFromTheHeaderBlockOnly) {
    // One datagram and what the parser must leave in the reply. Usn and Location are checked even
    // for rejected datagrams, so the table also fixes how much is filled in before a rejection:
    // the case with LOCATION after the blank line keeps Usn "u".
    struct TCase {
        const char* Datagram;
        bool Accepted;
        const char* Usn;
        const char* Location;
    } Cases[] = {
        {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: http://192.0.2.2:5000/rootDesc.xml\r\n"
         "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nUSN: uuid:a::urn:x\r\n\r\n",
         true, "uuid:a::urn:x", "http://192.0.2.2:5000/rootDesc.xml"},
        {"HTTP/1.1 200 OK\r\nusn:uuid:b  \r\nlocation:\t http://h/d.xml \r\n\r\n", true, "uuid:b", "http://h/d.xml"},
        {"HTTP/1.1 200 OK\nUSN: u\nLocation: l\n", true, "u", "l"},              // bare LF, no blank line
        {"HTTP/1.1 200 OK\rUSN: u\rX: 1\rLOCATION: l\r\n\r\n", true, "u", "l"},  // bare CR
        // Only the first of each counts: a second header cannot replace it.
        {"USN: first\r\nUSN: second\r\nLOCATION: one\r\nLOCATION: two\r\n\r\n", true, "first", "one"},
        // Headers after the blank line are body, not headers.
        {"HTTP/1.1 200 OK\r\nUSN: u\r\n\r\nLOCATION: http://h/\r\n", false, "u", ""},
        {"HTTP/1.1 200 OK\r\nUSN:   \r\nLOCATION: http://h/\r\n\r\n", false, "", "http://h/"},
        {"HTTP/1.1 200 OK\r\nXUSN: u\r\nLOCATIONS http://h/\r\n\r\n", false, "", ""},
        {"", false, "", ""},
        {"\r\n\r\n", false, "", ""},
        {"USN", false, "", ""},
    };
    // A fresh reply for each case, so fields left over from an earlier case cannot satisfy the
    // expectations.
    for (const TCase& Case : Cases) {
        TSsdpReply Reply;
        EXPECT_EQ(ParseSsdpReply(Case.Datagram, Reply), Case.Accepted) << Case.Datagram;
        EXPECT_EQ(Reply.Usn, Case.Usn) << Case.Datagram;
        EXPECT_EQ(Reply.Location, Case.Location) << Case.Datagram;
    }
}

TEST(SsdpReply, ReadsNoFurtherThanItsBound) {
    // The filler pushes LOCATION past MaxSsdpReplyBytes, so the parser must stop at the bound and
    // reject the datagram rather than read on to reach it.
    std::string Datagram = "USN: u\r\n" + std::string(MaxSsdpReplyBytes, 'x') + "\r\nLOCATION: http://h/\r\n\r\n";
    TSsdpReply Reply;
    EXPECT_FALSE(ParseSsdpReply(Datagram, Reply));
    // A NUL byte ahead of the first line must not stop the headers that follow from being read.
    Datagram = std::string(1, '\0') + "\r\nUSN: u\r\nLOCATION: http://h/\r\n\r\n";  // binary junk in front
    EXPECT_TRUE(ParseSsdpReply(Datagram, Reply));
}

TEST(SsdpSearch, IsTheFiveLineSearchForInternetGateways) {
    const std::string Request = TUPnPDiscovery::SearchRequest();
    // The length is checked on its own, so a changed header or line ending shows up plainly in the
    // failure message.
    EXPECT_EQ(Request.size(), 137u);
    EXPECT_EQ(Request, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                       "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

// ---- URLs ---------------------------------------------------------------------------------------------------------

TEST(UPnPUrl, SplitsOnlyAbsoluteHttpUrls) {
    // Cases with Valid false carry empty fields; the loop skips their field checks.
    struct TCase {
        const char* Url;
        bool Valid;
        const char* Scheme;
        const char* Host;
        uint16_t Port;
        const char* Path;
    } Cases[] = {
        {"http://192.0.2.2:5000/rootDesc.xml", true, "http", "192.0.2.2", 5000, "/rootDesc.xml"},
        {"HTTP://Gw.Example", true, "http", "Gw.Example", 80, "/"},
        {"https://h:8443/a?b=c#frag", true, "https", "h", 8443, "/a?b=c"},
        {"http://[2001:db8::1]:81/x", true, "http", "2001:db8::1", 81, "/x"},
        {"http://h:/x", true, "http", "h", 80, "/x"},
        {"http://user@192.0.2.2/x", false, "", "", 0, ""},  // user info could hide the real host
        {"http://h:0/", false, "", "", 0, ""},
        {"http://h:65536/", false, "", "", 0, ""},
        {"http://h:80x/", false, "", "", 0, ""},
        {"http:///x", false, "", "", 0, ""},
        {"ftp://h/x", false, "", "", 0, ""},
        {"/rootDesc.xml", false, "", "", 0, ""},
        {"http://h/a b", false, "", "", 0, ""},
        {"http://h/\r\nX: y", false, "", "", 0, ""},
        {"http://[::1/", false, "", "", 0, ""},
    };
    for (const TCase& Case : Cases) {
        THttpUrl Url;
        // ASSERT stops at the first wrong accept or reject, because field checks after a wrong
        // accept would only add noise.
        ASSERT_EQ(ParseHttpUrl(Case.Url, Url), Case.Valid) << Case.Url;
        if (!Case.Valid) continue;
        EXPECT_EQ(Url.Scheme, Case.Scheme) << Case.Url;
        EXPECT_EQ(Url.Host, Case.Host) << Case.Url;
        EXPECT_EQ(Url.Port, Case.Port) << Case.Url;
        EXPECT_EQ(Url.PathAndQuery, Case.Path) << Case.Url;
    }
}

TEST(UPnPUrl, ResolvesReferencesAgainstTheBase) {
    // The worked examples of URI resolution, on an http base.
    const char* Base = "http://a/b/c/d;p?q";
    struct TCase {
        const char* Reference;
        const char* Resolved;
    } Cases[] = {
        {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},    {"/g", "http://a/g"},
        {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q"},
        {"", "http://a/b/c/d;p?q"},   {".", "http://a/b/c/"},
        {"..", "http://a/b/"},        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},       {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},       {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},    {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},   {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"}, {"http://x:1/y", "http://x:1/y"},
        {"urn:x:y", "urn:x:y"},
    };
    // The base has path segments, a parameter and a query, so dot-segment removal, query-only
    // references and fragment-only references are all exercised against it.
    for (const TCase& Case : Cases) EXPECT_EQ(ResolveUrl(Base, Case.Reference), Case.Resolved) << Case.Reference;
    // A base that is no absolute http URL resolves nothing.
    EXPECT_EQ(ResolveUrl("/relative/base", "ctl"), "ctl");
    // A path-absolute control URL keeps the base's host and port; this is how control URLs from
    // descriptions become posting targets.
    EXPECT_EQ(ResolveUrl("http://192.0.2.2:5000/rootDesc.xml", "/ctl/CmnIfCfg"), "http://192.0.2.2:5000/ctl/CmnIfCfg");
}

TEST(UPnPLocation, OnlyAnHttpUrlOnTheReplyingLocalHostIsFetched) {
    const std::vector<TLocalNetwork> Networks = {{Addr("192.0.2.1"), Addr("255.255.255.0")},
                                                 {Addr("10.1.0.5"), Addr("255.255.0.0")}};
    struct TCase {
        const char* Location;
        const char* Source;
        bool Accepted;
    } Cases[] = {
        {"http://192.0.2.2:5000/rootDesc.xml", "192.0.2.2", true},
        {"http://10.1.200.1/desc.xml", "10.1.200.1", true},
        {"http://192.0.2.3:5000/rootDesc.xml", "192.0.2.2", false},  // another host of the LAN
        {"http://198.51.100.7/x.xml", "198.51.100.7", false},        // the sender is not on a local network
        {"http://gateway.lan/x.xml", "192.0.2.2", false},            // names could point anywhere
        {"https://192.0.2.2/x.xml", "192.0.2.2", false},
        {"http://192.0.2.2.evil/x.xml", "192.0.2.2", false},
        {"http://0xC0.0.2.2/x.xml", "192.0.2.2", false},
        {"http://user@192.0.2.2/x.xml", "192.0.2.2", false},
        {"192.0.2.2/x.xml", "192.0.2.2", false},
    };
    // The table expects acceptance only for plain http with a literal dotted IPv4 host equal to
    // the sender, when the sender lies inside a listed network. Host names, hex octets, user info
    // and lookalike suffixes are refused.
    for (const TCase& Case : Cases)
        EXPECT_EQ(IsAcceptableLocation(Case.Location, Addr(Case.Source), Networks), Case.Accepted) << Case.Location;
    // With no local networks at all, even a location whose host matches the sender is refused.
    EXPECT_FALSE(IsAcceptableLocation("http://192.0.2.2/x.xml", Addr("192.0.2.2"), {}));
}

// ---- Device descriptions ------------------------------------------------------------------------------------------

TEST(UPnPDescription, FindsTheCommonInterfaceServiceOfEveryDevice) {
    TUPnPServiceList List("http://192.0.2.2:5000/rootDesc.xml");
    List.ParseDescription(test::GatewayDescription("Home Gateway", "", "/ctl/CmnIfCfg"));
    ASSERT_EQ(List.Items.size(), 1u);
    // Items is keyed by the UDN of the device that holds the service, here the WAN device, not the
    // root.
    const auto& [Udn, Item] = *List.Items.begin();
    EXPECT_EQ(Udn, "uuid:wan-device");
    EXPECT_EQ(Item.ServiceId, "urn:upnp-org:serviceId:WANCommonIFC1");
    EXPECT_EQ(Item.ControlURL, "http://192.0.2.2:5000/ctl/CmnIfCfg");
    EXPECT_EQ(Item.FriendlyName, "Home Gateway");  // the root device's name, not the WAN device's
}

TEST(UPnPDescription, ControlUrlsResolveAgainstUrlBaseAndMustStayOnTheGateway) {
    // The location has a directory part, so the relative "ctl/C" resolves under /desc/ while
    // "/ctl/C" lands at the server root.
    const std::string Location = "http://192.0.2.2:5000/desc/root.xml";
    struct TCase {
        const char* UrlBase;
        const char* Control;
        const char* Expected;  // "" = service dropped
    } Cases[] = {
        {"", "/ctl/C", "http://192.0.2.2:5000/ctl/C"},
        {"", "ctl/C", "http://192.0.2.2:5000/desc/ctl/C"},
        {"", "http://192.0.2.2:5000/c", "http://192.0.2.2:5000/c"},
        {"http://192.0.2.2:5000/base/", "c", "http://192.0.2.2:5000/base/c"},
        {"http://192.0.2.2:5000/", "/../../c", "http://192.0.2.2:5000/c"},
        // Elsewhere: another host, another port, another scheme, a URLBase on another host.
        {"", "http://192.0.2.9:5000/c", ""},
        {"", "http://192.0.2.2:5001/c", ""},
        {"", "https://192.0.2.2:5000/c", ""},
        {"", "//198.51.100.1:5000/c", ""},
        {"http://198.51.100.1:5000/", "/ctl/C", ""},
        {"http://192.0.2.2:80/", "/ctl/C", ""},
        {"", "urn:not-a-url", ""},
    };
    for (const TCase& Case : Cases) {
        TUPnPServiceList List(Location);
        List.ParseDescription(test::GatewayDescription("G", Case.UrlBase, Case.Control));
        // Got is compared with Expected whether or not a service survived, so a service wrongly
        // kept and a wrong URL both fail.
        const std::string Got = List.Items.empty() ? "" : List.Items.begin()->second.ControlURL;
        EXPECT_EQ(Got, Case.Expected) << Case.UrlBase << " + " << Case.Control;
    }
}

TEST(UPnPDescription, EmptyRootNameFallsBackToTheServiceDevicesName) {
    TUPnPServiceList List("http://192.0.2.2:5000/rootDesc.xml");
    // An empty first argument makes the fixture write an empty friendlyName element for the root,
    // not leave the element out.
    List.ParseDescription(test::GatewayDescription("", "", "/ctl/CmnIfCfg"));
    ASSERT_EQ(List.Items.size(), 1u);
    EXPECT_EQ(List.Items.begin()->second.FriendlyName, "WANDevice");
}

TEST(UPnPDescription, WalksNestedDevicesDepthFirstAndKeysByUdn) {
    const std::string Service = "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
                                "</serviceType><serviceId>id-";
    // Devices nest three deep, uuid:a holds no service of its own, and only the root has a
    // friendlyName. So exactly uuid:root, uuid:a1 and uuid:b should carry the service.
    const std::string Description =
        "<root><device><friendlyName>R</friendlyName><UDN>uuid:root</UDN><serviceList>" + Service +
        "root</serviceId><controlURL>/r</controlURL></service>"
        // Not our service type: the version 2 type is not equal to version 1.
        "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:2</serviceType>"
        "<serviceId>v2</serviceId><controlURL>/v2</controlURL></service></serviceList>"
        "<deviceList><device><UDN>uuid:a</UDN><deviceList><device><UDN>uuid:a1</UDN><serviceList>" +
        Service + "a1</serviceId><controlURL>/a1</controlURL></service></serviceList></device></deviceList></device>" +
        "<device><UDN>uuid:b</UDN><serviceList>" + Service + "b</serviceId><controlURL>/b</controlURL></service>" +
        Service + "b-second</serviceId><controlURL>/b2</controlURL></service></serviceList></device>" +
        "</deviceList></device></root>";
    TUPnPServiceList List("http://192.0.2.2/d.xml");
    List.ParseDescription(Description);
    // Three entries, not more: the version 2 service on the root adds nothing, and b's second
    // service must not add or replace an entry.
    ASSERT_EQ(List.Items.size(), 3u);
    EXPECT_EQ(List.Items.at("uuid:root").ControlURL, "http://192.0.2.2/r");
    EXPECT_EQ(List.Items.at("uuid:a1").ServiceId, "id-a1");
    EXPECT_EQ(List.Items.at("uuid:b").ServiceId, "id-b");  // the first service of a device wins
}

TEST(UPnPDescription, BadDocumentsGiveNoServices) {
    const std::string Good = test::GatewayDescription("G", "", "/ctl/C");
    // Each of these must yield no items: an empty text, a document cut in half, a good root
    // preceded by a DOCTYPE that declares an entity, a root with no device, and an HTML page.
    const std::string Cases[] = {
        "",
        Good.substr(0, Good.size() / 2),  // cut short
        "<!DOCTYPE root [<!ENTITY n \"/ctl/C\">]>" + Good.substr(Good.find("<root")),
        "<root><URLBase>http://192.0.2.2/</URLBase></root>",  // no device
        "<html><body>Not found</body></html>",
    };
    for (const std::string& Case : Cases) {
        TUPnPServiceList List("http://192.0.2.2:5000/rootDesc.xml");
        List.ParseDescription(Case);
        EXPECT_TRUE(List.Items.empty()) << Case.substr(0, 80);
    }
    // A location that is no URL gives no base to resolve against, so even the good document yields
    // nothing.
    TUPnPServiceList Unparsable("not a url");
    Unparsable.ParseDescription(Good);
    EXPECT_TRUE(Unparsable.Items.empty());
}

// ---- SOAP ---------------------------------------------------------------------------------------------------------

TEST(UPnPSoap, RequestIsTheSixLineEnvelope) {
    // The whole body is compared, including the CRLF after each line and the self-closing action
    // element that carries the common interface service type.
    EXPECT_EQ(BuildSoapRequest("GetTotalBytesSent"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
              "<s:Body>\r\n"
              "<u:GetTotalBytesSent xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\" />\r\n"
              "</s:Body>\r\n"
              "</s:Envelope>\r\n");
}

TEST(UPnPSoap, AnswersReadAsSigned64BitDecimals) {
    struct TCase {
        std::string Body;
        int64_t Value;
    } Cases[] = {
        {test::SoapAnswer("TotalBytesSent", "4294967295"), 4294967295},
        {test::SoapAnswer("TotalBytesSent", " 12345\n"), 12345},
        {test::SoapAnswer("TotalBytesSent", "9223372036854775807"), INT64_MAX},
        {test::SoapAnswer("TotalBytesSent", "9223372036854775808"), 0},  // out of range
        {test::SoapAnswer("TotalBytesSent", "-5"), -5},
        {test::SoapAnswer("TotalBytesSent", "12abc"), 0},
        {test::SoapAnswer("TotalBytesSent", ""), 0},
        {test::SoapAnswer("TotalBytesReceived", "7"), 0},  // another element
        {"<s:Envelope><NewTotalBytesSent>", 0},
        {"", 0},
    };
    // Only the named element is read: the TotalBytesReceived answer holds a different element and
    // so reads 0. Values past INT64_MAX, trailing letters, empty text and an unclosed element also
    // read 0, while surrounding whitespace and a leading minus are accepted.
    for (const TCase& Case : Cases) EXPECT_EQ(ParseSoapValue(Case.Body, "NewTotalBytesSent"), Case.Value) << Case.Body;
}

// ---- Against a gateway of our own on loopback ---------------------------------------------------------------------

class UPnPLoopbackGateway : public ::testing::Test {
protected:
    void SetUp() override {
        // Start returns the port it listens on; 0 means it failed, and the assertion ends the test
        // there.
        Port = Server.Start("127.0.0.1");
        ASSERT_NE(Port, 0);
        // Only ControlURL is set, because the queries below need nothing else from the item.
        Item.ControlURL = "http://127.0.0.1:" + std::to_string(Port) + "/ctl/CmnIfCfg";
    }

    TFakeHttpServer Server;
    uint16_t Port = 0;
    TUPnPServiceItem Item;
};

TEST_F(UPnPLoopbackGateway, CountersAreReadBySoapPost) {
    Server.Route("/ctl/CmnIfCfg", {"200 OK", test::SoapAnswer("TotalBytesSent", "4294967295")});
    // 4294967295, the largest 32-bit unsigned value, must come back unchanged through the int64
    // result, and exactly one request may reach the server.
    EXPECT_EQ(Item.QueryCounter("TotalBytesSent"), 4294967295);
    const auto Requests = Server.Requests();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests[0].Method, "POST");
    EXPECT_EQ(Requests[0].Path, "/ctl/CmnIfCfg");
    EXPECT_EQ(Requests[0].Body, BuildSoapRequest("GetTotalBytesSent"));
    // The SOAPAction header must carry the service type and the action name joined by '#', inside
    // quotes.
    EXPECT_NE(Requests[0].Head.find("SOAPAction: \"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
                                    "#GetTotalBytesSent\""),
              std::string::npos)
        << Requests[0].Head;
    EXPECT_NE(Requests[0].Head.find("Content-Type: text/xml"), std::string::npos) << Requests[0].Head;
}

TEST_F(UPnPLoopbackGateway, LinkSpeedsComeFromTheCommonLinkProperties) {
    // The answer also holds NewWANAccessType and uses a foreign namespace URI; only the two Layer1
    // bit rates are expected to be taken from it.
    Server.Route("/ctl/CmnIfCfg",
                 {"200 OK", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                            "<u:GetCommonLinkPropertiesResponse xmlns:u=\"urn:x\"><NewWANAccessType>Ethernet"
                            "</NewWANAccessType><NewLayer1UpstreamMaxBitRate>20000000</NewLayer1UpstreamMaxBitRate>"
                            "<NewLayer1DownstreamMaxBitRate>100000000</NewLayer1DownstreamMaxBitRate>"
                            "</u:GetCommonLinkPropertiesResponse></s:Body></s:Envelope>"});
    // Both start at 1, so a call that left them untouched fails the checks.
    uint64_t Up = 1, Down = 1;
    Item.QueryLinkSpeeds(Up, Down);
    EXPECT_EQ(Up, 20000000u);
    EXPECT_EQ(Down, 100000000u);
}

TEST_F(UPnPLoopbackGateway, FailuresRaiseAndGarbageReadsAsZero) {
    Server.Route("/ctl/CmnIfCfg", {"500 Internal Server Error", test::SoapAnswer("TotalBytesSent", "1")});
    EXPECT_THROW(Item.QueryCounter("TotalBytesSent"), EUPnPError);
    Server.Route("/ctl/CmnIfCfg", {"302 Found", ""});  // never followed
    EXPECT_THROW(Item.QueryCounter("TotalBytesSent"), EUPnPError);
    // A 200 reply whose body holds no value element reads as 0 rather than raising.
    Server.Route("/ctl/CmnIfCfg", {"200 OK", "<html>not soap"});
    EXPECT_EQ(Item.QueryCounter("TotalBytesSent"), 0);
    Server.Route("/ctl/CmnIfCfg", {"200 OK", std::string(100 * 1024, ' ')});  // longer than a SOAP answer may be
    EXPECT_THROW(Item.QueryCounter("TotalBytesSent"), EUPnPError);
    // The copy is made before the server stops, so it must fail on its own once nothing listens at
    // its URL.
    TUPnPServiceItem Closed = Item;
    Server.Stop();
    EXPECT_THROW(Closed.QueryCounter("TotalBytesSent"), EUPnPError);
}

TEST_F(UPnPLoopbackGateway, ASilentGatewayFailsWithinTheTimeOut) {
    // With the route's last field true the server stays silent, so only the 300 time-out passed to
    // QueryCounter can end the call.
    Server.Route("/ctl/CmnIfCfg", {"200 OK", "", true});
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_THROW(Item.QueryCounter("TotalBytesSent", 300), EUPnPError);
    // A generous bound: the point is that the call returns at all, not how fast.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
}

TEST_F(UPnPLoopbackGateway, HttpClientBoundsTheReplyAndFollowsNoRedirect) {
    // The reply limit lies between these two sizes: exactly 256 KiB is accepted, while 300 KiB is
    // refused with an error text.
    Server.Route("/big", {"200 OK", std::string(300 * 1024, 'x')});
    Server.Route("/fits", {"200 OK", std::string(256 * 1024, 'x')});
    Server.Route("/moved", {"301 Moved Permanently", ""});
    const std::string Root = "http://127.0.0.1:" + std::to_string(Port);
    THttpRequest Request;
    THttpReply Reply;
    std::string Error;
    Request.Url = Root + "/big";
    EXPECT_FALSE(HttpRequest(Request, Reply, Error));
    EXPECT_FALSE(Error.empty());
    Request.Url = Root + "/fits";
    ASSERT_TRUE(HttpRequest(Request, Reply, Error)) << Error;
    EXPECT_EQ(Reply.Body.size(), 256u * 1024);
    Request.Url = Root + "/moved";
    ASSERT_TRUE(HttpRequest(Request, Reply, Error)) << Error;
    EXPECT_EQ(Reply.Status, 301);
    // Three requests reach the server: the oversized one was still sent, and the 301 reply was
    // returned as a reply rather than followed.
    EXPECT_EQ(Server.RequestCount(), 3u);
    // HttpRequest is expected to refuse schemes other than http.
    Request.Url = "file:///etc/passwd";
    EXPECT_FALSE(HttpRequest(Request, Reply, Error));
}

TEST_F(UPnPLoopbackGateway, DescriptionAndCounterEndToEnd) {
    // Chains fetch, parse and query through one server. The control URL in the description
    // resolves against this location's loopback port, so the counter read hits the route installed
    // here.
    const std::string Location = "http://127.0.0.1:" + std::to_string(Port) + "/rootDesc.xml";
    Server.Route("/rootDesc.xml", {"200 OK", test::GatewayDescription("Loop", "", "/ctl/CmnIfCfg")});
    Server.Route("/ctl/CmnIfCfg", {"200 OK", test::SoapAnswer("TotalPacketsReceived", "77")});
    THttpRequest Request;
    Request.Url = Location;
    THttpReply Reply;
    std::string Error;
    ASSERT_TRUE(HttpRequest(Request, Reply, Error)) << Error;
    TUPnPServiceList List(Location);
    List.ParseDescription(Reply.Body);
    ASSERT_EQ(List.Items.size(), 1u);
    EXPECT_EQ(List.Items.begin()->second.QueryCounter("TotalPacketsReceived"), 77);
}

}  // namespace
}  // namespace kovalix
