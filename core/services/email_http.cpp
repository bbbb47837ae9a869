#include "core/services/email_http.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "core/net/net_failure_text.h"
#include "core/secrets.h"
#include "platform/http.h"

namespace kovalix {

namespace {

// Kept encoded so the address is not a plain string in the program; "MailServiceFrom" in CONFIG
// replaces it (also Base64). The service's own address comes with the settings (GetEmailSettings).
constexpr const char* BuiltInServiceFrom = "bm8tcmVwbHlAa292YWxpeC5pbnZhbGlk";

std::string Decoded(const std::string& Stored, const char* BuiltIn, const char* What) {
    std::string Clear;
    if (!Base64Decode(Stored.empty() ? BuiltIn : Stored, Clear))
        throw Exception(std::string("The mail service's ") + What + " setting is not Base64");
    return Clear;
}

}  // namespace

std::string MailServiceUrl(const TEmailSettings& Settings) {
    if (Settings.ServiceUrl.empty()) {
        TEmailSettings Service = Settings;
        Service.SmtpAuto = true;
        throw Exception(EmailSetUpError(Service));
    }
    return Decoded(Settings.ServiceUrl, "", "address");
}

std::string MailServiceFrom(const TEmailSettings& Settings) {
    return Decoded(Settings.ServiceFrom, BuiltInServiceFrom, "sender");
}

std::string BuildMailServiceJson(const TEmailMessage& Message, const std::string& FromAddress) {
    using TJson = nlohmann::ordered_json;
    TJson To = TJson::array();
    for (const std::string& Address : SplitRecipients(Message.Recipients)) To.push_back({{"email", Address}});
    TJson Request;
    Request["from"] = {{"email", FromAddress}, {"name", Message.SenderName}};
    Request["personalizations"] = TJson::array({{{"to", To}, {"subject", Message.Subject}}});
    const TEmailAttachment* Single = SingleTextAttachment(Message);
    Request["content"] = TJson::array({{{"type", Single ? Single->ContentType : std::string("text/plain")},
                                        {"value", Single ? Single->Data : Message.Body}}});
    if (!Single && !Message.Attachments.empty()) {
        TJson Attachments = TJson::array();
        for (const TEmailAttachment& A : Message.Attachments) {
            if (A.Data.empty()) continue;
            Attachments.push_back({{"content", Base64Encode(A.Data)},
                                   {"filename", A.FileName},
                                   {"type", A.ContentType},
                                   {"disposition", "attachment"}});
        }
        Request["attachments"] = std::move(Attachments);
    }
    // Invalid UTF-8 in a text is replaced, not thrown: a damaged body still goes out.
    return Request.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

bool THttpEmailSender::Send(const TEmailSettings& Settings, const TEmailMessage& Message, std::string& ErrorText) {
    ErrorText.clear();
    try {
        THttpRequest Request;
        Request.Method = "POST";
        Request.Url = MailServiceUrl(Settings);
        // The message goes to the mail service only over TLS with a checked certificate.
        if (!Request.Url.starts_with("https://")) throw Exception("The mail service's address is not https://");
        Request.Headers = {{"Content-Type", "application/json"}};
        Request.Body = BuildMailServiceJson(Message, MailServiceFrom(Settings));
        Request.TimeoutMs = TimeoutMs;
        Request.CaFile = CaFile;
        Request.Cancelled = Cancelled;
        THttpReply Reply;
        std::string Error;
        if (!HttpRequest(Request, Reply, Error))
            throw Exception(HttpFailureText(Reply.Failure, Error, UrlServer(Request.Url)));
        if (Reply.Status >= 200 && Reply.Status <= 202) return true;
        ErrorText = Format("%d %s: %s", {static_cast<int64_t>(Reply.Status), Reply.StatusText, Reply.Body});
    } catch (const std::exception& E) {
        ErrorText = E.what();
    }
    return false;
}

}  // namespace kovalix
