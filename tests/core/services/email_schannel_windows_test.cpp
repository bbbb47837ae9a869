// The SMTP transport through SChannel, against aiosmtpd peers that email_schannel_peers.py starts outside
// wine (it passes their ports and the test CA in the environment, and reads the delivered mails back).
// Chain refusals are tested natively: SChannel under wine accepts self-signed certificates; the host
// name is checked by our own code, here too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/services/email_smtp.h"

namespace kovalix {
namespace {

TEST(SmtpSchannelTest, StartTlsAndImplicitTlsSendThroughSchannel) {
    const char* StartTlsPort = std::getenv("KOVALIX_SMTP_STARTTLS_PORT");
    const char* ImplicitPort = std::getenv("KOVALIX_SMTP_IMPLICIT_PORT");
    const char* Ca = std::getenv("KOVALIX_SMTP_CA");
    if (!StartTlsPort || !ImplicitPort || !Ca) GTEST_SKIP() << "the peers are started by email_schannel_peers.py";
    // The implicit-TLS server is named by its address, which its certificate carries as an IP entry.
    const struct {
        const char* Port;
        uint8_t Conn;
        const char* User;
        const char* Host;
    } Cases[] = {{StartTlsPort, 1, "alice", "localhost"}, {ImplicitPort, 2, "", "127.0.0.1"}};
    for (const auto& C : Cases) {
        TSmtpEmailSender Smtp;
        Smtp.CaFile = Ca;
        Smtp.ConnectTimeoutMs = Smtp.IoTimeoutMs = 10000;
        TEmailSettings S;
        S.SmtpAuto = false;
        S.Host = C.Host;
        S.Port = std::atoi(C.Port);
        S.Conn = C.Conn;
        S.User = C.User;
        S.Password = "s3cret";
        TEmailMessage M;
        M.SenderName = "Kovalix";
        M.Recipients = "first@example.org, second@example.net";
        M.Subject = "Über SChannel " + std::to_string(C.Conn);
        M.Body = "Grüße\n.dot\n";
        M.Attachments.emplace_back("usage.csv", "text/csv", "a;b\r\n");
        std::string Error;
        EXPECT_TRUE(Smtp.Send(S, M, Error)) << "Conn " << int(C.Conn) << ": " << Error;
    }
}

// A certificate from the trusted CA but for another host is refused before anything is sent.
TEST(SmtpSchannelTest, ACertificateForAnotherHostIsRefused) {
    const char* Port = std::getenv("KOVALIX_SMTP_WRONGHOST_PORT");
    const char* Ca = std::getenv("KOVALIX_SMTP_CA");
    if (!Port || !Ca) GTEST_SKIP() << "the peers are started by email_schannel_peers.py";
    TSmtpEmailSender Smtp;
    Smtp.CaFile = Ca;
    Smtp.ConnectTimeoutMs = Smtp.IoTimeoutMs = 10000;
    TEmailSettings S;
    S.SmtpAuto = false;
    S.Host = "localhost";
    S.Port = std::atoi(Port);
    S.Conn = 2;
    TEmailMessage M;
    M.Recipients = "first@example.org";
    M.Subject = "never sent";
    std::string Error;
    EXPECT_FALSE(Smtp.Send(S, M, Error));
    EXPECT_NE(Error.find("names another host"), std::string::npos) << Error;
}

}  // namespace
}  // namespace kovalix
