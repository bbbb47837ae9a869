#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/events.h"
#include "base/object.h"

namespace kovalix {

// The maker's version file (plain HTTP, kept so) and download page; the CONFIG keys UpdateVersionUrl
// and UpdateDownloadUrl name others.
inline constexpr char BuiltInUpdateVersionUrl[] = "http://www.quellnor.com/products/kovalix/version.txt";
inline constexpr char BuiltInUpdateDownloadUrl[] = "https://www.quellnor.com/kovalix/download/";

// What one check found.
enum TUpdateStatus : int32_t {
    usSame = 0,            // the versions are equal (ASCII case ignored)
    usDifferent = 1,       // any difference, an older remote version too
    usNoLocal = 2,         // the running program's version could not be read
    usRemoteUnusable = 3,  // empty, or not a version at all (a captive portal's page)
    usFailed = 4,          // network or HTTP failure: changes nothing; told with its reason unless silent
};

// The status from what a check read. Fetched: a complete reply came; HttpStatus: its code (anything but
// 200 is an HTTP failure). The body is compared unchanged, so a trailing line break is a difference.
TUpdateStatus UpdateCheckStatus(const std::string& LocalVersion, bool Fetched, int HttpStatus, const std::string& Body);
// The automatic check is due: on, and more than 7 whole days since LastCheck (day numbers).
bool UpdateCheckDue(bool AutoCheck, int32_t LastCheck, int32_t Today);
// "<Url>?ver=<LocalVersion>&random=<Random>".
std::string UpdateQueryUrl(const std::string& Url, const std::string& LocalVersion, uint32_t Random);

class TOnlineThread;

// Checks for a version other than the running one. Each check runs on a thread of its own and its
// result is handled on the user-interface thread: nothing, a box, or the update dialog, all through
// the hooks below so that the core shows no window. UI thread only.
class TOnlineUpdate : public TObject {
public:
    TOnlineUpdate(std::string VersionUrl, std::string DownloadUrl);
    // Cancels the running checks at once (their requests end at the next poll) and drops their ends.
    ~TOnlineUpdate() override;

    bool AutoCheckOn = false;  // the setting EnableUpdateAutoCheck
    int32_t LastCheck = 0;     // day number of the last check that reached the server
    std::string VersionUrl;
    std::string DownloadUrl;
    uint32_t TimeoutMs = 10000;  // one request, connect to last byte

    std::string AskAutoText = "Would you like to check for new versions of %s automatically?";
    std::string CheckingText = "Checking for Update";
    std::string FoundCaption = "Update Found";
    std::string NewVersionLabel = "New version";
    std::string YourVersionLabel = "Your version";
    std::string NewVersionText = "New version of %s is available!";
    std::string DownloadNowText = "Download Now";
    std::string NoNewVersionText = "No new version is available at this time. You are using the latest version.";
    std::string RemoteErrorText = "Unable to read remote version information";
    std::string LocalErrorText = "Unable to read local version information";
    std::string UnexpectedText = "Unexpected exception occured";

    // After a check that reached the server while AutoCheckOn: the owner stores LastCheck.
    TNotifyEvent OnChecked;
    // The running program's product version; called on the check's thread. Empty: unreadable.
    std::function<std::string()> ReadLocalVersion;
    // The boxes and the dialog (UI thread).
    std::function<void(const std::string& Text)> ShowInformation;
    std::function<void(const std::string& Text)> ShowError;
    std::function<void(const TOnlineUpdate& Update, const std::string& LocalVersion, const std::string& RemoteVersion)>
        ShowUpdateDialog;
    // Every check's end, after the above (tests wait for it).
    std::function<void(TUpdateStatus Status, bool Silent)> OnFinished;

    // Every text above in the current language (the English ones are the keys).
    void Retranslate();
    // A silent check when UpdateCheckDue says so (today from the clock).
    void AutoCheck();
    // Starts a check; Silent shows only the update dialog. A check that is not silent tells every outcome,
    // a failure with RemoteErrorText and the reason (an unreachable server, a status other than 200).
    void Check(bool Silent);
    // Checks whose end has not been handled yet.
    std::size_t RunningCount() const { return FThreads.size(); }

private:
    friend class TOnlineThread;
    void Finished(TOnlineThread* Thread);

    std::vector<std::unique_ptr<TOnlineThread>> FThreads;
};

}  // namespace kovalix
