// The SMTP transport through SChannel, against aiosmtpd peers that email_schannel_peers.py starts outside
// wine (it passes their ports and the test CA in the environment, and reads the delivered mails back).
// The host name and, without a CA file, the chain's root are checked by our own code as well as by the
// system's SSL policy (which under wine accepts an unknown root), so both refusals are tested here too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/services/email_smtp.h"

namespace kovalix {
namespace {

// One send to a peer on this machine: the result, and the error text in Error.
bool SendTo(const char* Port, const char* Host, uint8_t Conn, const char* User, const std::string& CaFile,
            const TEmailMessage& Message, std::string& Error) {
    TSmtpEmailSender Smtp;
    Smtp.CaFile = CaFile;
    Smtp.ConnectTimeoutMs = Smtp.IoTimeoutMs = 10000;
    TEmailSettings S;
    S.SmtpAuto = false;
    S.Host = Host;
    S.Port = std::atoi(Port);
    S.Conn = Conn;
    S.User = User;
    S.Password = "s3cret";
    return Smtp.Send(S, Message, Error);
}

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
        TEmailMessage M;
        M.SenderName = "Kovalix";
        M.Recipients = "first@example.org, second@example.net";
        M.Subject = "Über SChannel " + std::to_string(C.Conn);
        M.Body = "Grüße\n.dot\n";
        M.Attachments.emplace_back("usage.csv", "text/csv", "a;b\r\n");
        std::string Error;
        EXPECT_TRUE(SendTo(C.Port, C.Host, C.Conn, C.User, Ca, M, Error)) << "Conn " << int(C.Conn) << ": " << Error;
    }
}

// Refused before anything is sent: a certificate from the trusted CA but for another host, and the
// right host's certificate when its CA is not given and the system does not trust it either.
TEST(SmtpSchannelTest, AnotherHostsOrAnUntrustedCertificateIsRefused) {
    const char* WrongHostPort = std::getenv("KOVALIX_SMTP_WRONGHOST_PORT");
    const char* ImplicitPort = std::getenv("KOVALIX_SMTP_IMPLICIT_PORT");
    const char* Ca = std::getenv("KOVALIX_SMTP_CA");
    if (!WrongHostPort || !ImplicitPort || !Ca) GTEST_SKIP() << "the peers are started by email_schannel_peers.py";
    const struct {
        const char* Port;
        const char* CaFile;
        const char* Refusal;
    } Cases[] = {{WrongHostPort, Ca, "names another host"}, {ImplicitPort, "", "does not chain to a trusted root"}};
    TEmailMessage M;
    M.Recipients = "first@example.org";
    M.Subject = "never sent";
    for (const auto& C : Cases) {
        std::string Error;
        EXPECT_FALSE(SendTo(C.Port, "localhost", 2, "", C.CaFile, M, Error)) << C.Refusal;
        EXPECT_NE(Error.find(C.Refusal), std::string::npos) << Error;
    }
}

}  // namespace
}  // namespace kovalix
