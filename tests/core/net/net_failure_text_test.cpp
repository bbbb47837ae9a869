// What a user reads for a failed network call or an unwanted HTTP answer: words for what happened,
// the server named as the user set it, the system's code after them, in the current language.
#include "core/net/net_failure_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/lang.h"

namespace kovalix {
namespace {

TEST(NetFailureTextTest, EachKindIsToldInWordsWithTheServerAndTheCodeAfterThem) {
    struct TCase {
        TNetFailure Failure;
        TServerName Server;
        const char* Expected;
    } const Cases[] = {
        // A name is looked up without its port.
        {{TNetFailureKind::NameNotFound, 11001, ""},
         {"smtp.example.test", 587},
         "The server smtp.example.test could not be found (error 11001)"},
        {{TNetFailureKind::CannotConnect, 12029, ""},
         {"192.0.2.7", 8080},
         "Could not connect to 192.0.2.7:8080 (error 12029)"},
        {{TNetFailureKind::CannotConnect, 111, ""},
         {"2001:db8::7", 443},
         "Could not connect to [2001:db8::7]:443 (error 111)"},
        {{TNetFailureKind::TimedOut, 12002, ""},
         {"speed.example.test", 0},
         "The connection to speed.example.test timed out (error 12002)"},
        {{TNetFailureKind::ConnectionLost, 10054, ""},
         {"192.0.2.7", 25},
         "The connection to 192.0.2.7:25 was interrupted (error 10054)"},
        // A reply cut short without a system error has no code to give.
        {{TNetFailureKind::ConnectionLost, 0, ""}, {"192.0.2.7", 0}, "The connection to 192.0.2.7 was interrupted"},
        {{TNetFailureKind::Secure, 12175, ""},
         {"mail.example.test", 0},
         "A secure connection to mail.example.test could not be made (error 12175)"},
        {{TNetFailureKind::BadReply, 12152, ""},
         {"192.0.2.7", 25},
         "The server 192.0.2.7:25 sent a reply that could not be read (error 12152)"},
        // The rest in the system's words; where it has none, what failed.
        {{TNetFailureKind::Other, 10055, "No buffer space available"},
         {"192.0.2.7", 0},
         "No buffer space available (error 10055)"},
        {{TNetFailureKind::Other, 12004, ""}, {"192.0.2.7", 0}, "The connection to 192.0.2.7 failed (error 12004)"},
        {{TNetFailureKind::None, 0, ""}, {"192.0.2.7", 0}, ""},
    };
    for (const TCase& C : Cases) EXPECT_EQ(NetFailureText(C.Failure, C.Server), C.Expected);
}

TEST(NetFailureTextTest, AFailureOfTheClientsOwnKeepsItsTextAndAStatusGivesItsLine) {
    const TServerName Server{"192.0.2.7", 8080};
    EXPECT_EQ(HttpFailureText({}, "The reply is too long", Server), "The reply is too long");
    EXPECT_EQ(HttpFailureText({TNetFailureKind::CannotConnect, 12029, ""}, "Sending the HTTP request failed", Server),
              "Could not connect to 192.0.2.7:8080 (error 12029)");
    EXPECT_EQ(HttpStatusText(404, "Not Found", Server), "The server 192.0.2.7:8080 answered 404 Not Found");
    EXPECT_EQ(HttpStatusText(503, "", Server), "The server 192.0.2.7:8080 answered 503");
    // Redirects are never followed: the user learns that the file is elsewhere.
    EXPECT_EQ(HttpStatusText(301, "Moved Permanently", Server),
              "The server 192.0.2.7:8080 redirected the request to another address (301 Moved Permanently)");
}

TEST(NetFailureTextTest, TheServerOfAUrlIsItsHostWithThePortOnlyWhenTheUrlNamesOne) {
    struct TCase {
        const char* Url;
        const char* Host;
        uint16_t Port;
    } const Cases[] = {
        {"http://www.example.test/products/version.txt?ver=1", "www.example.test", 0},
        {"https://192.0.2.7:8443", "192.0.2.7", 8443},
        {"http://user:secret@192.0.2.7:81/x", "192.0.2.7", 81},
        {"http://[2001:db8::7]:8080/x", "2001:db8::7", 8080},
        {"http://[2001:db8::7]/x", "2001:db8::7", 0},
        {"http://192.0.2.7:port/x", "192.0.2.7", 0},
        {"not a url", "not a url", 0},
    };
    for (const TCase& C : Cases) {
        const TServerName Server = UrlServer(C.Url);
        EXPECT_EQ(Server.Host, C.Host) << C.Url;
        EXPECT_EQ(Server.Port, C.Port) << C.Url;
    }
}

TEST(NetFailureTextTest, TheWordsAndTheCodesWrapperComeInTheCurrentLanguage) {
    struct TRestore {
        ~TRestore() { Language().SetLanguage("English"); }
    } Restore;
    Language().SetLanguage("German");
    EXPECT_EQ(NetFailureText({TNetFailureKind::NameNotFound, 11002, ""}, {"smtp.example.test", 0}),
              "Der Server smtp.example.test wurde nicht gefunden (Fehler 11002)");
    EXPECT_EQ(HttpStatusText(404, "Not Found", {"192.0.2.7", 80}),
              "Der Server 192.0.2.7:80 antwortete mit 404 Not Found");
    Language().SetLanguage("Russian");
    EXPECT_EQ(NetFailureText({TNetFailureKind::TimedOut, 10060, ""}, {"192.0.2.7", 25}),
              "Время ожидания подключения к 192.0.2.7:25 истекло (ошибка 10060)");
}

}  // namespace
}  // namespace kovalix
