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
    // The clock hour of the previous attempt (days since 1899 times 24 plus the hour, so the count also
    // restarts on another day at the same hour) and the attempts counted in it.
    std::atomic<int64_t> LastHour{-1};
    std::atomic<int32_t> SentThisHour{0};

    std::mutex Lock;  // guards the two below
    TTransportFactory Factory;
    std::list<std::unique_ptr<TEmailSendThread>> Threads;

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

// SMTP when the user set a server, else the program's mail service.
static std::unique_ptr<TCustomEmailSender> DefaultTransport(const TEmailSettings& Settings) {
    if (Settings.SmtpAuto) return std::make_unique<THttpEmailSender>();
    return std::make_unique<TSmtpEmailSender>();
}

TEmailSender::TEmailSender() : FImpl(std::make_unique<TImpl>()) { FImpl->Factory = &DefaultTransport; }

TEmailSender::~TEmailSender() {
    std::list<std::unique_ptr<TEmailSendThread>> Threads;
    {
        std::lock_guard<std::mutex> Guard(FImpl->Lock);
        Threads.swap(FImpl->Threads);
    }
    Threads.clear();  // each waits for its send to end
}

void TEmailSender::SetTransportFactory(TTransportFactory Factory) {
    std::lock_guard<std::mutex> Guard(FImpl->Lock);
    FImpl->Factory = Factory ? std::move(Factory) : TTransportFactory(&DefaultTransport);
}

bool TEmailSender::Send(const TEmailSettings& Settings, TEmailMessage& Message, std::string& ErrorText) {
    ErrorText.clear();
    if (HourlyLimit != 0) {
        const int64_t Hour = static_cast<int64_t>(std::floor(Now() * 24.0));
        if (FImpl->LastHour.exchange(Hour) != Hour) FImpl->SentThisHour.store(0);
        if (static_cast<uint32_t>(++FImpl->SentThisHour) > HourlyLimit) {
            ErrorText = Format("Too many emails sent per hour (%d max)", {static_cast<int64_t>(HourlyLimit)});
            return false;
        }
    }
    TTransportFactory Factory;
    {
        std::lock_guard<std::mutex> Guard(FImpl->Lock);
        Factory = FImpl->Factory;
    }
    try {
        std::unique_ptr<TCustomEmailSender> Transport = Factory ? Factory(Settings) : nullptr;
        if (!Transport) {
            ErrorText = "No e-mail transport";
            return false;
        }
        if (Message.SenderName.empty()) Message.SenderName = SenderName;
        return Transport->Send(Settings, Message, ErrorText);
    } catch (const std::exception& E) {
        ErrorText = E.what();
        return false;
    }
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

TEmailSender& EmailSender() {
    static TEmailSender Sender;
    return Sender;
}

}  // namespace kovalix
