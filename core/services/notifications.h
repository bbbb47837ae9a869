#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Traffic notifications: the user's rule ("more than" or "less than" so many bytes of a direction within
// a window) tested once a second against the total of the active sources, and the chosen actions when it
// fires. UI thread only.
namespace kovalix {

struct TSettingsValues;

// The running window. Started is on the monotonic clock (TickCountMs), so a wall clock set back or
// forward neither stretches nor ends a window.
struct TTrafficAccumulator {
    uint64_t Started = 0;  // TickCountMs() when the window began
    uint64_t Downloaded = 0;
    uint64_t Uploaded = 0;
    // Some second of this window was not counted (outside the rule's hours): its end says nothing
    // about the traffic of the whole window.
    bool Uncounted = false;

    void Add(uint32_t Down, uint32_t Up);
    void Reset();
    uint64_t ElapsedSeconds() const;
};

// "NotifyActions" bits.
enum : uint8_t { naShowMessage = 1, naRunFile = 2, naShutdown = 4, naShowGraph = 8, naSendEmail = 16 };

// What the run-file action makes of "NotifyExecFile".
enum class TExecKind : uint8_t { Wave, Media, Program };

// The operating-system side of the run-file action. The program's own unless a test puts in another.
// Every call returns at once and swallows its failures: a sound that cannot play or a program that
// cannot start is not reported.
class TNotifySystem {
public:
    static std::unique_ptr<TNotifySystem> CreatePlatform();
    virtual ~TNotifySystem() = default;

    virtual bool IsElevated() const;
    virtual std::string ExpandEnvironment(const std::string& Text) const;
    // A .wav file, through the call that plays only waves; a file that cannot play is silent.
    virtual void PlayWave(const std::string& FileName) = 0;
    // The other sound types, through the media control interface.
    virtual void PlayMedia(const std::string& FileName) = 0;
    // Starts Program with Arguments and does not wait for it.
    virtual void StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) = 0;
};

class TNotifyHandler {
public:
    TNotifyHandler();
    ~TNotifyHandler();
    TNotifyHandler(const TNotifyHandler&) = delete;
    TNotifyHandler& operator=(const TNotifyHandler&) = delete;

    TTrafficAccumulator Accumulator;

    // Set by the main form while monitoring runs (and cleared before it dies); an empty one is skipped.
    std::function<void()> OnShowGraph;
    std::function<void(const std::string& Text)> OnShowMessage;
    std::function<void(const std::string& ErrorText)> OnEmailFailed;
    std::function<void()> OnShutdown;

    // Once a second with the newest one-second totals of all active sources; reads Settings().
    // Throws when the hour's status cannot be read or an action's handler throws; every action still
    // runs and the window is over either way.
    void Check(uint32_t Downloaded, uint32_t Uploaded);
    void Check(const TSettingsValues& Values, uint32_t Downloaded, uint32_t Uploaded);

    // Uploaded "▲", TAB, downloaded "▼", in the formatter's units.
    std::string GetMessageText() const;

    // The rule's threshold in bytes and window in seconds; false for a unit outside 0..2.
    static bool Threshold(const TSettingsValues& Values, uint64_t UnitBase, uint64_t& Bytes);
    static bool WindowSeconds(const TSettingsValues& Values, uint64_t& Seconds);

    // The operating-system side; replaceable for tests (nullptr restores the platform's).
    TNotifySystem& System();
    void SetSystem(std::unique_ptr<TNotifySystem> System);
    // The hour's status (0 on-peak, 1 off-peak, 2 ignored); empty: the usage database's.
    std::function<int()> HourStatus;

private:
    void RunActions(const TSettingsValues& Values, const std::string& Text);
    void RunFile(const std::string& ExecFile);
    void SendEmail(const TSettingsValues& Values, const std::string& Text);

    std::unique_ptr<TNotifySystem> FSystem;
    // Lets a send's completion, queued to the UI thread, find out whether the handler still lives.
    std::shared_ptr<TNotifyHandler*> FAlive;
};

// The program's handler, made on first use.
TNotifyHandler& NotifyHandler();
void FreeNotifyHandler();

// By the extension after the last dot, ASCII case ignored: ".wav" a wave, the other sound types media,
// anything else a command line.
TExecKind ClassifyExecFile(std::string_view FileName);
// A command line split into words: blanks separate, double quotes group (and are dropped), a
// backslash before a quote makes it a plain quote.
std::vector<std::string> SplitCommandLine(std::string_view Text);
// The inverse for a Windows command line: each word quoted where it must be, so that the program's
// start-up code reads back exactly these words.
std::string JoinCommandLine(const std::vector<std::string>& Words);

}  // namespace kovalix
