// Both transports against real peers on loopback: aiosmtpd with AUTH, STARTTLS and implicit TLS, a
// server without STARTTLS, one that never answers, and Python's HTTPS server standing in for the mail
// service; certificates from a test CA made with openssl. Each message is checked as the peer's own
// parser read it.
#include <gtest/gtest.h>

#include "core/secrets.h"
#include "core/services/email_http.h"
#include "core/services/email_smtp.h"
#include "tests/core/services/mail_peer_linux.h"

namespace kovalix {
namespace {

using test::TMailPeer;

class EmailPeerTest : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string Reason = test::PeerUnavailable(); !Reason.empty()) GTEST_SKIP() << Reason;
        Certs = test::TestCertificates();
        if (Certs.empty()) GTEST_SKIP() << "the test CA could not be made";
    }

    // Starts an SMTP peer; Cert is "server", "wronghost" or "selfsigned" ("" for none).
    void StartSmtp(TMailPeer& Peer, std::vector<std::string> Args, const std::string& Cert = "") {
        Args.insert(Args.begin(), "serve");
        if (!Cert.empty())
            Args.insert(Args.end(), {"--cert", Certs + "/" + Cert + ".pem", "--key", Certs + "/" + Cert + ".key"});
        ASSERT_TRUE(Peer.Start(Args)) << "the SMTP peer did not start";
    }

    TSmtpEmailSender Transport() const {
        TSmtpEmailSender Smtp;
        Smtp.CaFile = Certs + "/ca.pem";
        Smtp.ConnectTimeoutMs = 5000;
        Smtp.IoTimeoutMs = 5000;
        return Smtp;
    }

    static TEmailSettings Server(uint16_t Port, uint8_t Conn, std::string User = "", std::string Password = "") {
        TEmailSettings S;
        S.SmtpAuto = false;
        S.Host = "localhost";
        S.Port = Port;
        S.Conn = Conn;
        S.User = std::move(User);
        S.Password = std::move(Password);
        return S;
    }

    static TEmailMessage Report() {
        TEmailMessage M;
        M.SenderName = "Kovalix Überwachung";
        M.Recipients = "first@example.org, second@example.net";
        M.Subject = "Datenverkehr überschritten: 5 GB — 日本語";
        M.Body = "Grüße\n.a line that starts with a dot\n..and two\n😀\n";
        M.Attachments.emplace_back("usage.csv", "text/csv", "Day;MB\r\n2026-03-01;12\r\n");
        return M;
    }

    std::string Certs;
};

TEST_F(EmailPeerTest, EachConnectionKindDeliversTheMessageAsWritten) {
    const struct {
        const char* Name;
        std::vector<std::string> PeerArgs;
        uint8_t Conn;
        const char* User;
        bool Tls;
        const char* Auth;  // the event the peer logs, or nullptr for no AUTH
    } Cases[] = {
        {"plain with AUTH PLAIN", {"--auth", "alice:s3cret"}, 0, "alice", false, "AUTH PLAIN ok tls=0"},
        {"STARTTLS with AUTH PLAIN", {"--starttls", "--auth", "alice:s3cret"}, 1, "alice", true, "AUTH PLAIN ok tls=1"},
        {"STARTTLS with AUTH LOGIN only",
         {"--starttls", "--auth", "alice:s3cret", "--exclude", "PLAIN"},
         1,
         "alice",
         true,
         "AUTH LOGIN ok tls=1"},
        {"implicit TLS without a user", {"--implicit"}, 2, "", true, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMailPeer Peer;
        StartSmtp(Peer, C.PeerArgs, "server");
        std::string Error;
        ASSERT_TRUE(Transport().Send(Server(Peer.Port(), C.Conn, C.User, "s3cret"), Report(), Error)) << Error;
        const nlohmann::json Mail = Peer.Received();
        ASSERT_FALSE(Mail.is_null()) << Peer.Events();
        const std::string Events = Peer.Events();
        if (C.Auth)
            EXPECT_NE(Events.find(C.Auth), std::string::npos) << Events;
        else
            EXPECT_EQ(Events.find("AUTH"), std::string::npos) << Events;
        EXPECT_EQ(Mail["tls"], C.Tls);
        // Without a user name the envelope sender is the first recipient, not the whole list.
        EXPECT_EQ(Mail["mail_from"], *C.User ? C.User : "first@example.org");
        EXPECT_EQ(Mail["rcpt_tos"], nlohmann::json({"first@example.org", "second@example.net"}));
        EXPECT_EQ(Mail["subject"], "Datenverkehr überschritten: 5 GB — 日本語");
        EXPECT_EQ(Mail["raw_subject"].get<std::string>().rfind("=?UTF-8?B?", 0), 0u) << "an encoded word on the wire";
        EXPECT_NE(Mail["from"].get<std::string>().find("Kovalix Überwachung"), std::string::npos) << Mail["from"];
        EXPECT_EQ(Mail["to"], "first@example.org, second@example.net");
        EXPECT_NE(Mail["date"], "None");
        EXPECT_NE(Mail["message_id"], "None");
        EXPECT_EQ(Mail["content_type"], "multipart/mixed");
        ASSERT_EQ(Mail["parts"].size(), 2u);
        const auto& Body = Mail["parts"][0];
        EXPECT_EQ(Body["content_type"], "text/plain");
        EXPECT_EQ(Body["charset"], "utf-8");
        EXPECT_EQ(Body["text"], "Grüße\n.a line that starts with a dot\n..and two\n😀\n") << "dots survive stuffing";
        const auto& File = Mail["parts"][1];
        EXPECT_TRUE(File["attachment"].get<bool>());
        EXPECT_EQ(File["filename"], "usage.csv");
        EXPECT_EQ(File["content_type"], "text/csv");
        EXPECT_EQ(File["data"], Base64Encode("Day;MB\r\n2026-03-01;12\r\n"));
    }
}

TEST_F(EmailPeerTest, AnHtmlReportIsSentAsAnHtmlMailWithoutAttachments) {
    TMailPeer Peer;
    StartSmtp(Peer, {"--implicit"}, "server");
    TEmailMessage M;
    M.SenderName = "Kovalix";
    M.Recipients = "a@example.org";
    M.Subject = "Daily report";
    M.Body = "ignored";
    M.Attachments.emplace_back("report.html", "text/html", "<html><body><p>Déjà 3 GB</p></body></html>");
    std::string Error;
    ASSERT_TRUE(Transport().Send(Server(Peer.Port(), 2), M, Error)) << Error;
    const nlohmann::json Mail = Peer.Received();
    EXPECT_EQ(Mail["content_type"], "text/html");
    ASSERT_EQ(Mail["parts"].size(), 1u);
    EXPECT_EQ(Mail["parts"][0]["text"], "<html><body><p>Déjà 3 GB</p></body></html>");
    EXPECT_EQ(Mail["subject"], "Daily report");
}

TEST_F(EmailPeerTest, FailuresCarryTheReasonAndNeverSendTheMessage) {
    const struct {
        const char* Name;
        std::vector<std::string> PeerArgs;
        const char* Cert;
        uint8_t Conn;
        const char* Password;
        const char* Error;  // part of the error text
    } Cases[] = {
        // Never on in plain text when the server has no STARTTLS: the error shows its EHLO reply.
        {"no STARTTLS offered", {"--auth", "alice:s3cret"}, "", 1, "s3cret", "does not offer STARTTLS: 250-"},
        {"wrong password",
         {"--starttls", "--auth", "alice:s3cret"},
         "server",
         1,
         "wrong",
         "refused the user name or password: 535"},
        {"self-signed certificate", {"--implicit"}, "selfsigned", 2, "", "certificate was refused"},
        {"certificate of another host", {"--implicit"}, "wronghost", 2, "", "certificate was refused"},
        {"self-signed after STARTTLS", {"--starttls"}, "selfsigned", 1, "", "certificate was refused"},
        {"server that never answers", {"--silent"}, "", 0, "", "timed out"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMailPeer Peer;
        StartSmtp(Peer, C.PeerArgs, C.Cert);
        TSmtpEmailSender Smtp = Transport();
        Smtp.IoTimeoutMs = 1000;
        std::string Error;
        EXPECT_FALSE(Smtp.Send(Server(Peer.Port(), C.Conn, *C.Password ? "alice" : "", C.Password), Report(), Error));
        EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
        EXPECT_EQ(Peer.Events().find("MAIL"), std::string::npos) << Peer.Events();
        EXPECT_TRUE(Peer.Received().is_null());
    }
}

// Program exit: a background send still waiting for a server that never answers is cancelled and its
// connection closed at once, instead of holding the process for the transport's time-outs.
TEST_F(EmailPeerTest, FreeingTheSenderClosesASendWaitingForASilentServer) {
    TMailPeer Peer;
    StartSmtp(Peer, {"--silent"});
    auto Sender = std::make_unique<TEmailSender>();
    Sender->SendInBackground(Server(Peer.Port(), 0), std::make_unique<TEmailMessage>(Report()), nullptr, 0);
    for (int I = 0; I < 12000 && Peer.Events().find("CONNECT") == std::string::npos; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(Peer.Events().find("CONNECT"), std::string::npos) << "the send did not connect";
    const auto Start = std::chrono::steady_clock::now();
    Sender.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));  // its time-out is 30 s
    for (int I = 0; I < 6000 && Peer.Events().find("CLOSED") == std::string::npos; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Peer.Events().find("CLOSED"), std::string::npos) << Peer.Events();
}

TEST_F(EmailPeerTest, TheMailServiceReceivesTheJsonAndItsErrorsComeBackAsText) {
    const auto Settings = [](uint16_t Port) {
        TEmailSettings S;
        S.SmtpAuto = true;
        S.ServiceUrl = Base64Encode("https://localhost:" + std::to_string(Port) + "/v1/send");
        S.ServiceFrom = Base64Encode("no-reply@kovalix.test");
        return S;
    };
    THttpEmailSender Http;
    Http.CaFile = Certs + "/ca.pem";
    Http.TimeoutMs = 5000;
    TEmailMessage M;
    M.SenderName = "Kovalix";
    M.Recipients = "a@example.org , b@example.org";
    M.Subject = "Quota 80 % — überschritten";
    M.Body = "Grüße";
    {
        TMailPeer Peer;
        ASSERT_TRUE(Peer.Start({"http", "--cert", Certs + "/server.pem", "--key", Certs + "/server.key"}));
        std::string Error;
        ASSERT_TRUE(Http.Send(Settings(Peer.Port()), M, Error)) << Error;
        const nlohmann::json Post = Peer.Received(1, "post-");
        EXPECT_EQ(Post["path"], "/v1/send");
        EXPECT_EQ(Post["content_type"], "application/json");
        const nlohmann::json Body = nlohmann::json::parse(Post["body"].get<std::string>());
        EXPECT_EQ(Body["from"], nlohmann::json({{"email", "no-reply@kovalix.test"}, {"name", "Kovalix"}}));
        EXPECT_EQ(Body["personalizations"][0]["to"],
                  nlohmann::json::parse(R"([{"email":"a@example.org"},{"email":"b@example.org"}])"));
        EXPECT_EQ(Body["personalizations"][0]["subject"], "Quota 80 % — überschritten");
        EXPECT_EQ(Body["content"][0]["value"], "Grüße");
    }
    {
        TMailPeer Peer;
        ASSERT_TRUE(Peer.Start({"http", "--cert", Certs + "/server.pem", "--key", Certs + "/server.key", "--status",
                                "400", "--reply", R"({"errors":[{"message":"bad to"}]})"}));
        std::string Error;
        EXPECT_FALSE(Http.Send(Settings(Peer.Port()), M, Error));
        EXPECT_EQ(Error, R"(400 Bad Request: {"errors":[{"message":"bad to"}]})");
    }
    {
        // A server whose certificate names another host gets nothing.
        TMailPeer Peer;
        ASSERT_TRUE(Peer.Start({"http", "--cert", Certs + "/wronghost.pem", "--key", Certs + "/wronghost.key"}));
        std::string Error;
        EXPECT_FALSE(Http.Send(Settings(Peer.Port()), M, Error));
        EXPECT_FALSE(Error.empty());
        EXPECT_TRUE(Peer.Received(1, "post-").is_null());
    }
}

}  // namespace
}  // namespace kovalix
