#pragma once
// The SMTP transport: plain, STARTTLS or implicit TLS over the platform's TLS stream, AUTH PLAIN or
// LOGIN, one MIME message per send.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "core/services/email.h"

namespace kovalix {

class TSmtpEmailSender : public TCustomEmailSender {
public:
    // A PEM file of the CAs trusted instead of the system's roots (tests hand in their own).
    std::string CaFile;
    uint32_t ConnectTimeoutMs = 15000;
    uint32_t IoTimeoutMs = 30000;  // per reply; a server that stops answering fails the send

    // Sends and always ends the session (QUIT when the server still listens). Every failure is false
    // with ErrorText, carrying the server's last reply where there was one; never throws.
    bool Send(const TEmailSettings& Settings, const TEmailMessage& Message, std::string& ErrorText) override;
};

// The port to connect to: Settings.Port, or when 0 the default of the connection kind (25 plain,
// 587 STARTTLS, 465 implicit TLS; 25 for an unknown kind).
uint16_t SmtpPort(const TEmailSettings& Settings);

// The envelope sender: the SMTP user name when one is set, else the first address of Recipients
// (the whole Recipients text would be no address at all once it lists two).
std::string SmtpSenderAddress(const TEmailSettings& Settings, const TEmailMessage& Message);

// The message as sent after DATA (before dot-stuffing): headers and a UTF-8 body in base64, CRLF lines,
// multipart/mixed when files are attached. Date is a moment in UTC (days since 1899-12-30).
std::string BuildMimeMessage(const TEmailMessage& Message, const std::string& FromAddress, TDateTime DateUtc);

// "=?UTF-8?B?...?=" words, folded, for a header text that is not plain printable ASCII; else the text.
std::string EncodeHeaderText(std::string_view Text);

// Doubles the dot that starts a line, and ends the text with CRLF "." CRLF.
std::string DotStuff(std::string_view Mime);

}  // namespace kovalix
