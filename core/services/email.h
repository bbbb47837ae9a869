#pragma once
// Sending the program's e-mails: traffic notifications, scheduled reports and the settings dialog's test
// message. One front end (EmailSender) keeps the hourly limit and picks the transport: an SMTP client
// (plain, STARTTLS or implicit TLS) or the JSON mail web service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// TEmailSettings: what a send needs, copied out of the settings (GetEmailSettings).
#include "core/settings.h"

namespace kovalix {

struct TEmailAttachment {
    std::string Data;  // the file's bytes
    std::string FileName;
    std::string ContentType;  // a MIME type

    TEmailAttachment() = default;
    TEmailAttachment(std::string FileName, std::string ContentType, std::string Data)
        : Data(std::move(Data)), FileName(std::move(FileName)), ContentType(std::move(ContentType)) {}
};

struct TEmailMessage {
    std::string Body;  // plain text
    std::string Subject;
    std::string SenderName;  // empty: the front end's SenderName
    std::string Recipients;  // one or more addresses separated by commas
    std::vector<TEmailAttachment> Attachments;
};

// The current e-mail settings from Settings() (its published snapshot, so any thread may ask): the
// one place notifications, reports and the settings dialog's test message take them from.
TEmailSettings CurrentEmailSettings();

// The addresses of a Recipients text: its comma-separated parts trimmed of blanks and control
// characters, empty parts left out.
std::vector<std::string> SplitRecipients(std::string_view Recipients);

// The single text attachment rule: a message with exactly one attachment, non-empty and of type
// "text/plain" or "text/html" (any letter case), is sent as a mail of that type with the attachment's
// bytes (UTF-8) as its body and nothing attached. Returns that attachment or nullptr.
const TEmailAttachment* SingleTextAttachment(const TEmailMessage& Message);

// One transport, made for one message.
class TCustomEmailSender {
public:
    virtual ~TCustomEmailSender() = default;
    virtual bool Send(const TEmailSettings& Settings, const TEmailMessage& Message, std::string& ErrorText) = 0;

    // Asked now and then while the transport waits for its peer (set by the front end); true ends the
    // send as failed and closes its connection.
    std::function<bool()> Cancelled;
};

// Why Settings cannot send at all ("E-mail is not set up: ..."), or empty when a transport is chosen:
// the mail service without an address, or SMTP without a server.
std::string EmailSetUpError(const TEmailSettings& Settings);

// Called on the user-interface thread when a background send has ended.
using TEmailDone = std::function<void(bool Success, const std::string& ErrorText, intptr_t Tag)>;

class TEmailSender {
public:
    TEmailSender();
    ~TEmailSender();  // Stop

    // Sends on the calling thread (any thread). Every failure is false with ErrorText, never thrown;
    // settings that name no usable transport fail at once, before the hourly limit is asked. Cancelled
    // (may be empty) is asked while the send waits for its peer: true ends it as failed.
    bool Send(const TEmailSettings& Settings, TEmailMessage& Message, std::string& ErrorText,
              std::function<bool()> Cancelled = {});
    // Sends on a thread of its own and returns at once; OnDone (may be empty) runs on the user-interface
    // thread. The thread owns the message.
    void SendInBackground(const TEmailSettings& Settings, std::unique_ptr<TEmailMessage> Message, TEmailDone OnDone,
                          intptr_t Tag);

    // Program exit: every send under way is cancelled (its connection closed) and the background sends
    // are joined; a send asked for afterwards fails at once. Any thread but a send thread's own.
    void Stop() noexcept;

    // Makes the transport for one message: by default SMTP when Settings.SmtpAuto is false, else the
    // JSON mail service; settings that cannot send raise Exception with EmailSetUpError's text. Tests
    // put in their own; an empty factory restores the default.
    using TTransportFactory = std::function<std::unique_ptr<TCustomEmailSender>(const TEmailSettings&)>;
    void SetTransportFactory(TTransportFactory Factory);

    std::string SenderName = "Kovalix";
    // Messages a server accepted per clock hour; 0: no limit. A failed send does not count: a server
    // that is down must not use up the hour's mails of the notifications that follow.
    uint32_t HourlyLimit = 12;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The program's sender, made on first use; FreeEmailSender (the e-mail module's finalisation, before
// the usage database goes) stops and frees it.
TEmailSender& EmailSender();
void FreeEmailSender();

}  // namespace kovalix
