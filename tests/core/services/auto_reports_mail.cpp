/*
 * Puts a recording transport into the program's e-mail sender: each send either appends the
 * message to the shared TMailLog under its mutex, or fails while FailCount is above zero; Remove
 * restores the saved hourly limit.
 */
#include "tests/core/services/auto_reports_mail.h"

#include <memory>

#include "core/services/email.h"

namespace kovalix::test {

namespace {

class TRecordingTransport : public TCustomEmailSender {
public:
    explicit TRecordingTransport(TMailLog& Log) : FLog(Log) {}
    bool Send(const TEmailSettings&, const TEmailMessage& Message, std::string& ErrorText) override {
        std::lock_guard<std::mutex> Guard(FLog.Lock);
        // Each failure uses up one of FailCount, so FailCount = 2 fails the first two sends and
        // delivers the third.
        if (FLog.FailCount > 0) {
            --FLog.FailCount;
            ErrorText = "server said no";
            return false;
        }
        TSentMail Mail{Message.Subject, Message.Body, Message.Recipients, {}};
        for (const TEmailAttachment& A : Message.Attachments)
            Mail.Attachments.push_back({A.FileName, A.ContentType, A.Data});
        FLog.Messages.push_back(std::move(Mail));
        return true;
    }

private:
    TMailLog& FLog;
};

// Holds the limit from before Install so Remove can put it back.
uint32_t SavedLimit = 0;

}  // namespace

void InstallRecordingTransport(TMailLog& Log) {
    SavedLimit = EmailSender().HourlyLimit;
    // The tests' clock stands still: every send falls into the same hour.
    EmailSender().HourlyLimit = 0;
    // The factory captures Log by reference, so the log must outlive every transport made until
    // Remove clears the factory.
    EmailSender().SetTransportFactory(
        [&Log](const TEmailSettings&) { return std::make_unique<TRecordingTransport>(Log); });
}

void RemoveRecordingTransport() {
    EmailSender().SetTransportFactory(nullptr);
    EmailSender().HourlyLimit = SavedLimit;
}

}  // namespace kovalix::test
