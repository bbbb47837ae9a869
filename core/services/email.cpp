#include "core/services/email.h"

#include <cmath>
#include <list>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/main_queue.h"
#include "base/thread.h"
#include "core/services/email_http.h"
#include "core/services/email_smtp.h"

namespace kovalix {

TEmailSettings CurrentEmailSettings() { return Settings().Snapshot()->GetEmailSettings(); }

std::vector<std::string> SplitRecipients(std::string_view Recipients) {
    std::vector<std::string> Result;
    const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' ' || C == '\x7F'; };
    while (!Recipients.empty()) {
        const std::size_t Comma = Recipients.find(',');
        std::string_view Part = Recipients.substr(0, Comma);
        Recipients = Comma == std::string_view::npos ? std::string_view() : Recipients.substr(Comma + 1);
        while (!Part.empty() && Blank(Part.front())) Part.remove_prefix(1);
        while (!Part.empty() && Blank(Part.back())) Part.remove_suffix(1);
        if (!Part.empty()) Result.emplace_back(Part);
    }
    return Result;
}

const TEmailAttachment* SingleTextAttachment(const TEmailMessage& Message) {
    if (Message.Attachments.size() != 1) return nullptr;
    const TEmailAttachment& A = Message.Attachments.front();
    if (A.Data.empty() || !(SameAsciiText(A.ContentType, "text/plain") || SameAsciiText(A.ContentType, "text/html")))
        return nullptr;
    return &A;
}

namespace {

// One background send. It owns its message and its copy of the settings.
class TEmailSendThread final : public TThread {
public:
    TEmailSendThread(TEmailSender& Sender, const TEmailSettings& Settings, std::unique_ptr<TEmailMessage> Message,
                     TEmailDone OnDone, intptr_t Tag)
        : Sender(Sender), EmailSettings(Settings), Message(std::move(Message)), OnDone(std::move(OnDone)), Tag(Tag) {}
    ~TEmailSendThread() override {
        Shutdown();
        MainQueue().RemoveQueuedEvents(this);
    }

protected:
    void Execute() override {
        std::string ErrorText;
        const bool Success = Sender.Send(EmailSettings, *Message, ErrorText);
        if (OnDone) {
            MainQueue().Queue(this, [Done = OnDone, Success, ErrorText, Tag = Tag] { Done(Success, ErrorText, Tag); });
        }
    }

private:
    TEmailSender& Sender;
    const TEmailSettings EmailSettings;
    const std::unique_ptr<TEmailMessage> Message;
    const TEmailDone OnDone;
    const intptr_t Tag;
};

}  // namespace

struct TEmailSender::TImpl {
    // Set by Stop: every send under way ends at its next wait, and no new one starts.
    std::atomic<bool> Stopped{false};

    std::mutex CountLock;  // guards the two below
    // The clock hour of the last counted send (days since 1899 times 24 plus the hour, so the count
    // also restarts on another day at the same hour) and the sends counted in it.
    int64_t LastHour = -1;
    uint32_t SentThisHour = 0;

    std::mutex Lock;  // guards the two below
    TTransportFactory Factory;
    std::list<std::unique_ptr<TEmailSendThread>> Threads;

    // Takes one of the hour's places for a send about to start; false when none is left. Held while
    // the send runs, so sends on several threads cannot pass the limit together.
    bool Reserve(uint32_t Limit, int64_t& Hour) {
        if (Limit == 0) return true;
        Hour = static_cast<int64_t>(std::floor(Now() * 24.0));
        std::lock_guard<std::mutex> Guard(CountLock);
        if (LastHour != Hour) {
            LastHour = Hour;
            SentThisHour = 0;
        }
        if (SentThisHour >= Limit) return false;
        ++SentThisHour;
        return true;
    }
    // Gives the place of a send that failed back, unless its hour is over.
    void Release(uint32_t Limit, int64_t Hour) {
        if (Limit == 0) return;
        std::lock_guard<std::mutex> Guard(CountLock);
        if (LastHour == Hour && SentThisHour > 0) --SentThisHour;
    }

    // Joins and frees the threads that have ended.
    void Reap() {
        for (auto It = Threads.begin(); It != Threads.end();) {
            if ((*It)->Finished())
                It = Threads.erase(It);
            else
                ++It;
        }
    }
};

std::string EmailSetUpError(const TEmailSettings& Settings) {
    if (Settings.SmtpAuto && Settings.ServiceUrl.empty())
        return "E-mail is not set up: the mail service has no address";
    if (!Settings.SmtpAuto && Settings.Host.empty()) return "E-mail is not set up: no SMTP server is set";
    return {};
}

// SMTP when the user set a server, else the program's mail service.
static std::unique_ptr<TCustomEmailSender> DefaultTransport(const TEmailSettings& Settings) {
    if (const std::string Error = EmailSetUpError(Settings); !Error.empty()) throw Exception(Error);
    if (Settings.SmtpAuto) return std::make_unique<THttpEmailSender>();
    return std::make_unique<TSmtpEmailSender>();
}

TEmailSender::TEmailSender() : FImpl(std::make_unique<TImpl>()) { FImpl->Factory = &DefaultTransport; }

TEmailSender::~TEmailSender() { Stop(); }

void TEmailSender::Stop() noexcept {
    FImpl->Stopped = true;
    std::list<std::unique_ptr<TEmailSendThread>> Threads;
    {
        std::lock_guard<std::mutex> Guard(FImpl->Lock);
        Threads.swap(FImpl->Threads);
    }
    Threads.clear();  // each send ends at its next wait, within a fraction of a second
}

void TEmailSender::SetTransportFactory(TTransportFactory Factory) {
    std::lock_guard<std::mutex> Guard(FImpl->Lock);
    FImpl->Factory = Factory ? std::move(Factory) : TTransportFactory(&DefaultTransport);
}

bool TEmailSender::Send(const TEmailSettings& Settings, TEmailMessage& Message, std::string& ErrorText,
                        std::function<bool()> Cancelled) {
    ErrorText.clear();
    if (FImpl->Stopped) {
        ErrorText = "E-mail sending was cancelled";
        return false;
    }
    TTransportFactory Factory;
    {
        std::lock_guard<std::mutex> Guard(FImpl->Lock);
        Factory = FImpl->Factory;
    }
    // Settings that cannot send fail before the limit is asked: a mail that never left counts nothing.
    std::unique_ptr<TCustomEmailSender> Transport;
    try {
        Transport = Factory ? Factory(Settings) : nullptr;
    } catch (const std::exception& E) {
        ErrorText = E.what();
        return false;
    }
    if (!Transport) {
        ErrorText = "No e-mail transport";
        return false;
    }
    const uint32_t Limit = HourlyLimit;
    int64_t Hour = 0;
    if (!FImpl->Reserve(Limit, Hour)) {
        ErrorText = Format("Too many emails sent per hour (%d max)", {static_cast<int64_t>(Limit)});
        return false;
    }
    bool Success = false;
    try {
        if (Message.SenderName.empty()) Message.SenderName = SenderName;
        Transport->Cancelled = [Impl = FImpl.get(), Cancelled = std::move(Cancelled)] {
            return Impl->Stopped.load() || (Cancelled && Cancelled());
        };
        Success = Transport->Send(Settings, Message, ErrorText);
    } catch (const std::exception& E) {
        ErrorText = E.what();
    }
    if (!Success) FImpl->Release(Limit, Hour);
    return Success;
}

void TEmailSender::SendInBackground(const TEmailSettings& Settings, std::unique_ptr<TEmailMessage> Message,
                                    TEmailDone OnDone, intptr_t Tag) {
    auto Thread = std::make_unique<TEmailSendThread>(*this, Settings, std::move(Message), std::move(OnDone), Tag);
    TEmailSendThread& Started = *Thread;
    {
        std::lock_guard<std::mutex> Guard(FImpl->Lock);
        FImpl->Reap();
        FImpl->Threads.push_back(std::move(Thread));
    }
    Started.Start();
}

namespace {

std::mutex& InstanceLock() {
    static std::mutex Lock;
    return Lock;
}

std::unique_ptr<TEmailSender>& Instance() {
    static std::unique_ptr<TEmailSender> Sender;
    return Sender;
}

}  // namespace

TEmailSender& EmailSender() {
    // Report runs ask for it on their own threads.
    std::lock_guard<std::mutex> Guard(InstanceLock());
    if (!Instance()) Instance() = std::make_unique<TEmailSender>();
    return *Instance();
}

void FreeEmailSender() {
    std::unique_ptr<TEmailSender> Sender;
    {
        std::lock_guard<std::mutex> Guard(InstanceLock());
        Sender = std::move(Instance());
    }
    Sender.reset();  // stops its sends outside the lock, which a report run may be waiting for
}

}  // namespace kovalix
