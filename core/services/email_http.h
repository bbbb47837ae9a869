#pragma once
// The web-service transport: one HTTPS POST of a JSON mail request to the program's mail service.
#include <string>

#include "core/services/email.h"

namespace kovalix {

class THttpEmailSender : public TCustomEmailSender {
public:
    // A PEM file of the CAs trusted instead of the system's roots (tests hand in their own).
    std::string CaFile;
    uint32_t TimeoutMs = 30000;

    // Statuses 200-202 succeed; another gives "%d %s: %s" (status, reason, reply body). Never throws.
    bool Send(const TEmailSettings& Settings, const TEmailMessage& Message, std::string& ErrorText) override;
};

// The service's URL (the settings' address: there is none built in) and no-reply sender address (the
// settings' value when set, else the built-in one), decoded from their stored Base64. Throws Exception
// when there is no address or a stored value is no Base64.
std::string MailServiceUrl(const TEmailSettings& Settings);
std::string MailServiceFrom(const TEmailSettings& Settings);

// The request body, keys in the service's order.
std::string BuildMailServiceJson(const TEmailMessage& Message, const std::string& FromAddress);

}  // namespace kovalix
