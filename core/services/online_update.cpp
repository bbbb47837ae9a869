#include "core/services/online_update.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/main_queue.h"
#include "base/thread.h"
#include "core/lang.h"
#include "core/net/net_failure_text.h"
#include "platform/http.h"

namespace kovalix {

namespace {

// A version text is short; anything longer, or markup, is some other page served in its place (a
// captive portal or a hotel's log-in page answers every address with 200).
constexpr std::size_t MaxVersionBytes = 100;

// The version file is a few bytes: a larger reply is refused before it is read whole.
constexpr std::size_t MaxReplyBytes = 64 * 1024;

int32_t TodayNumber() { return static_cast<int32_t>(std::floor(Now())); }

}  // namespace

TUpdateStatus UpdateCheckStatus(const std::string& LocalVersion, bool Fetched, int HttpStatus,
                                const std::string& Body) {
    if (LocalVersion.empty()) return usNoLocal;
    if (!Fetched || HttpStatus != 200) return usFailed;
    if (Body.empty() || Body.size() > MaxVersionBytes || Body.find('<') != std::string::npos) return usRemoteUnusable;
    return SameAsciiText(LocalVersion, Body) ? usSame : usDifferent;
}

bool UpdateCheckDue(bool AutoCheck, int32_t LastCheck, int32_t Today) {
    return AutoCheck && static_cast<int64_t>(Today) - LastCheck > 7;
}

std::string UpdateQueryUrl(const std::string& Url, const std::string& LocalVersion, uint32_t Random) {
    return Url + "?ver=" + LocalVersion + "&random=" + std::to_string(Random);
}

// ---- The check's thread ------------------------------------------------------------------------------------------

// One check: reads the local version and the version file, then queues its end to the owner, which
// joins and frees it on the user-interface thread.
class TOnlineThread final : public TThread {
public:
    TOnlineThread(TOnlineUpdate& Owner, bool Silent)
        : Silent(Silent),
          Url(Owner.VersionUrl),
          FOwner(Owner),
          FReadLocal(Owner.ReadLocalVersion),
          FTimeoutMs(Owner.TimeoutMs) {}
    ~TOnlineThread() override { Shutdown(); }

    const bool Silent;
    const std::string Url;
    // Written by the thread before it queues its end; read on the UI thread after that.
    TUpdateStatus Status = usFailed;
    std::string LocalVersion, RemoteVersion;
    std::string Reason;  // why a failed check failed, in the user's words

protected:
    void Execute() override {
        try {
            LocalVersion = FReadLocal ? FReadLocal() : std::string();
            bool Fetched = false;
            THttpReply Reply;
            if (!LocalVersion.empty()) {
                THttpRequest Request;
                Request.Url = UpdateQueryUrl(Url, LocalVersion, static_cast<uint32_t>(TickCountMs()));
                Request.TimeoutMs = FTimeoutMs;
                Request.MaxReplyBytes = MaxReplyBytes;
                Request.Cancelled = [this] { return Terminated(); };
                std::string Error;
                Fetched = HttpRequest(Request, Reply, Error);
                if (!Fetched)
                    Reason = HttpFailureText(Reply.Failure, Error, UrlServer(Url));
                else if (Reply.Status != 200)
                    Reason = HttpStatusText(Reply.Status, Reply.StatusText, UrlServer(Url));
            }
            RemoteVersion = Reply.Body;
            Status = UpdateCheckStatus(LocalVersion, Fetched, Reply.Status, Reply.Body);
        } catch (const std::exception& E) {
            Status = usFailed;
            Reason = E.what();
        } catch (...) {
            Status = usFailed;
        }
        // A cancelled check's end is dropped: its owner is going.
        if (Terminated()) return;
        TOnlineUpdate* Owner = &FOwner;
        MainQueue().Queue(Owner, [Owner, this] { Owner->Finished(this); });
    }

private:
    TOnlineUpdate& FOwner;
    const std::function<std::string()> FReadLocal;
    const uint32_t FTimeoutMs;
};

// ---- The checker ---------------------------------------------------------------------------------------------------

TOnlineUpdate::TOnlineUpdate(std::string VersionUrl, std::string DownloadUrl)
    : VersionUrl(std::move(VersionUrl)), DownloadUrl(std::move(DownloadUrl)) {}

TOnlineUpdate::~TOnlineUpdate() {
    // All asked first, so the requests end side by side, not one time-out after another.
    for (const auto& Thread : FThreads) Thread->Terminate();
    for (const auto& Thread : FThreads) Thread->Shutdown();
    FThreads.clear();
    MainQueue().RemoveQueuedEvents(this);
}

void TOnlineUpdate::Retranslate() {
    const TOnlineUpdate English(VersionUrl, DownloadUrl);
    for (auto Text : {&TOnlineUpdate::AskAutoText, &TOnlineUpdate::CheckingText, &TOnlineUpdate::FoundCaption,
                      &TOnlineUpdate::NewVersionLabel, &TOnlineUpdate::YourVersionLabel, &TOnlineUpdate::NewVersionText,
                      &TOnlineUpdate::DownloadNowText, &TOnlineUpdate::NoNewVersionText,
                      &TOnlineUpdate::RemoteErrorText, &TOnlineUpdate::LocalErrorText, &TOnlineUpdate::UnexpectedText})
        this->*Text = Translate(English.*Text);
}

void TOnlineUpdate::AutoCheck() {
    if (UpdateCheckDue(AutoCheckOn, LastCheck, TodayNumber())) Check(true);
}

void TOnlineUpdate::Check(bool Silent) {
    auto Thread = std::make_unique<TOnlineThread>(*this, Silent);
    Thread->Start();
    FThreads.push_back(std::move(Thread));
}

void TOnlineUpdate::Finished(TOnlineThread* Thread) {
    const auto Found =
        std::find_if(FThreads.begin(), FThreads.end(), [Thread](const auto& T) { return T.get() == Thread; });
    if (Found == FThreads.end()) return;
    std::unique_ptr<TOnlineThread> Done = std::move(*Found);
    FThreads.erase(Found);
    Done->WaitFor();
    const TUpdateStatus Status = Done->Status;
    const bool Silent = Done->Silent;
    // A check that never reached the server (offline at logon) must not postpone the next by a week.
    if (Status != usFailed) {
        LastCheck = TodayNumber();
        if (AutoCheckOn && OnChecked) OnChecked(this);
    }
    switch (Status) {
        case usSame:
            if (!Silent && ShowInformation) ShowInformation(NoNewVersionText);
            break;
        case usDifferent:
            if (ShowUpdateDialog) ShowUpdateDialog(*this, Done->LocalVersion, Done->RemoteVersion);
            break;
        case usNoLocal:
            if (!Silent && ShowError) ShowError(LocalErrorText);
            break;
        case usRemoteUnusable:
            if (!Silent && ShowError) ShowError(RemoteErrorText);
            break;
        case usFailed:
            // The automatic check stays quiet offline; a check the user asked for says why it failed.
            if (!Silent && ShowError)
                ShowError(Done->Reason.empty() ? RemoteErrorText : RemoteErrorText + "\r\n\r\n" + Done->Reason);
            break;
    }
    if (OnFinished) OnFinished(Status, Silent);
}

}  // namespace kovalix
