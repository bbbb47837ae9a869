#include "core/services/notifications.h"

#include <algorithm>
#include <array>
#include <exception>

#include "base/ascii.h"
#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/os_util.h"
#include "core/services/email.h"
#include "core/settings.h"

namespace kovalix {

// ---- The window ----------------------------------------------------------------------------------------------------

void TTrafficAccumulator::Add(uint32_t Down, uint32_t Up) {
    Downloaded += Down;
    Uploaded += Up;
}

void TTrafficAccumulator::Reset() {
    Started = TickCountMs();
    Downloaded = 0;
    Uploaded = 0;
    Uncounted = false;
}

uint64_t TTrafficAccumulator::ElapsedSeconds() const {
    const uint64_t Tick = TickCountMs();
    return (Tick >= Started ? Tick - Started : Started - Tick) / 1000;
}

// ---- The operating system's side -----------------------------------------------------------------------------------

bool TNotifySystem::IsElevated() const { return OSUtilInstance().IsAdmin(); }

std::string TNotifySystem::ExpandEnvironment(const std::string& Text) const {
    return OSUtilInstance().ExpandEnvironment(Text);
}

namespace {

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
    return Text;
}

// A sound file named in quotes (it has a blank in its path) is still that file.
std::string_view SoundFileName(std::string_view FileName) {
    FileName = Trimmed(FileName);
    if (FileName.size() >= 2 && FileName.front() == '"' && FileName.back() == '"')
        FileName = FileName.substr(1, FileName.size() - 2);
    return FileName;
}

}  // namespace

TExecKind ClassifyExecFile(std::string_view FileName) {
    static constexpr std::array<std::string_view, 12> SoundTypes = {".mp3", ".wav",  ".flac", ".m4a",  ".aac", ".wma",
                                                                    ".ogg", ".aiff", ".ape",  ".alac", ".dts", ".midi"};
    FileName = SoundFileName(FileName);
    const size_t Dot = FileName.rfind('.');
    if (Dot == std::string_view::npos) return TExecKind::Program;
    const std::string_view Extension = FileName.substr(Dot);
    for (const std::string_view Type : SoundTypes)
        if (SameAsciiText(Extension, Type)) return Type == ".wav" ? TExecKind::Wave : TExecKind::Media;
    return TExecKind::Program;
}

std::vector<std::string> SplitCommandLine(std::string_view Text) {
    // The rules of the Windows start-up code, so a line the user tried in a console splits the same way:
    // 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n and a plain quote,
    // backslashes before anything else are plain, "" inside quotes is a plain quote.
    std::vector<std::string> Words;
    std::string Word;
    bool InWord = false, Quoted = false;
    for (size_t I = 0; I < Text.size();) {
        const char C = Text[I];
        if (!Quoted && (C == ' ' || C == '\t')) {
            if (InWord) Words.push_back(std::move(Word));
            Word.clear();
            InWord = false;
            ++I;
            continue;
        }
        InWord = true;
        if (C == '\\') {
            size_t Count = 0;
            while (I < Text.size() && Text[I] == '\\') ++Count, ++I;
            if (I < Text.size() && Text[I] == '"') {
                Word.append(Count / 2, '\\');
                if (Count % 2) {
                    Word += '"';
                    ++I;
                }
            } else {
                Word.append(Count, '\\');
            }
            continue;
        }
        if (C == '"') {
            if (Quoted && I + 1 < Text.size() && Text[I + 1] == '"') {
                Word += '"';
                I += 2;
                continue;
            }
            Quoted = !Quoted;
            ++I;
            continue;
        }
        Word += C;
        ++I;
    }
    if (InWord) Words.push_back(std::move(Word));
    return Words;
}

std::string JoinCommandLine(const std::vector<std::string>& Words) {
    std::string Line;
    for (const std::string& W : Words) {
        if (!Line.empty()) Line += ' ';
        if (!W.empty() && W.find_first_of(" \t\"") == std::string::npos) {
            Line += W;
            continue;
        }
        Line += '"';
        size_t Backslashes = 0;
        for (const char C : W) {
            if (C == '\\') {
                ++Backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped; before anything else plain.
            Line.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
            Backslashes = 0;
            Line += C;
        }
        Line.append(Backslashes * 2, '\\');  // before the closing quote
        Line += '"';
    }
    return Line;
}

namespace {

// "NotifyCondition": 0 the upload, 1 the download, 2 either; another value never matches.
bool Matches(uint8_t Condition, bool Down, bool Up) {
    if (Condition == 0) return Up;
    if (Condition == 1) return Down;
    return Condition == 2 && (Down || Up);
}

}  // namespace

// ---- The handler ---------------------------------------------------------------------------------------------------

// The first window starts now, not at the monotonic clock's origin (a "less than" rule would fire at
// once otherwise); the settings apply step starts a new one anyway.
TNotifyHandler::TNotifyHandler() : FAlive(std::make_shared<TNotifyHandler*>(this)) { Accumulator.Reset(); }

TNotifyHandler::~TNotifyHandler() = default;

TNotifySystem& TNotifyHandler::System() {
    if (!FSystem) FSystem = TNotifySystem::CreatePlatform();
    return *FSystem;
}

void TNotifyHandler::SetSystem(std::unique_ptr<TNotifySystem> System) { FSystem = std::move(System); }

bool TNotifyHandler::Threshold(const TSettingsValues& Values, uint64_t UnitBase, uint64_t& Bytes) {
    if (Values.NotifySizeUnit > 2) return false;
    Bytes = Values.NotifySizeValue;
    for (int I = 0; I <= Values.NotifySizeUnit; ++I) Bytes *= UnitBase;  // at most 2^32 x 1024^3: no overflow
    return true;
}

bool TNotifyHandler::WindowSeconds(const TSettingsValues& Values, uint64_t& Seconds) {
    static constexpr uint64_t Factor[] = {1, 60, 3600};
    if (Values.NotifyTimeUnit > 2) return false;
    // In 64 bits: a window of more than 136 years of seconds must not wrap to a short one.
    Seconds = Values.NotifyTimeValue * Factor[Values.NotifyTimeUnit];
    return true;
}

void TNotifyHandler::Check(uint32_t Downloaded, uint32_t Uploaded) { Check(Settings(), Downloaded, Uploaded); }

void TNotifyHandler::Check(const TSettingsValues& Values, uint32_t Downloaded, uint32_t Uploaded) {
    if (!Values.NotificationEnabled) return;
    if (Values.NotifyHours != 2) {
        // The database caches the hour's status and locks itself only when the hour changes.
        const int Status = HourStatus ? HourStatus() : UsageDB().CurrentHourStatus();
        if (Status != Values.NotifyHours) {
            // Not counted, and the window goes on; but its end can no longer judge "less than".
            Accumulator.Uncounted = true;
            return;
        }
    }
    Accumulator.Add(Downloaded, Uploaded);

    uint64_t T = 0, W = 0;
    if (!Threshold(Values, Formatter().UnitBase(), T) || !WindowSeconds(Values, W)) return;  // never fires
    const uint64_t D = Accumulator.Downloaded, U = Accumulator.Uploaded;
    const bool WindowOver = Accumulator.ElapsedSeconds() >= W;
    // "More than" is tested every second; "less than" only when the window has run out, and not at all
    // for a window with uncounted seconds: otherwise the first counted second after the rule's hours
    // would be judged as if it were the whole window.
    bool Fire = false;
    if (Values.NotifyComparison == 0)
        Fire = Matches(Values.NotifyCondition, D > T, U > T);
    else if (Values.NotifyComparison == 1 && WindowOver && !Accumulator.Uncounted)
        Fire = Matches(Values.NotifyCondition, D < T, U < T);
    if (!Fire) {
        if (WindowOver) Accumulator.Reset();
        return;
    }
    // The window is over before the actions run: an action that throws must not make the rule fire
    // again every second.
    const std::string Text = GetMessageText();
    Accumulator.Reset();
    RunActions(Values, Text);
}

void TNotifyHandler::RunActions(const TSettingsValues& Values, const std::string& Text) {
    // Each action runs even when one before it failed (a graph window that cannot open must not cancel
    // the shutdown or the e-mail); the first error is raised afterwards.
    std::exception_ptr First;
    const auto Run = [&First](auto&& Action) {
        try {
            Action();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    };
    const uint8_t Actions = Values.NotifyActions;
    if ((Actions & naShowGraph) && OnShowGraph) Run([this] { OnShowGraph(); });
    if ((Actions & naShowMessage) && OnShowMessage) Run([this, &Text] { OnShowMessage(Text); });
    if ((Actions & naRunFile) && !Values.NotifyExecFile.empty())
        Run([this, &Values] { RunFile(Values.NotifyExecFile); });
    if ((Actions & naShutdown) && OnShutdown) Run([this] { OnShutdown(); });
    if ((Actions & naSendEmail) && !Values.SmtpAddr.empty()) Run([this, &Values, &Text] { SendEmail(Values, Text); });
    if (First) std::rethrow_exception(First);
}

void TNotifyHandler::RunFile(const std::string& ExecFile) {
    TNotifySystem& Sys = System();
    // Kept as designed: never start the user's program with administrator rights.
    if (Sys.IsElevated()) return;
    try {
        // Variables are expanded before the line is split, so a variable may hold blanks or a quoted path.
        const std::string Expanded = Sys.ExpandEnvironment(ExecFile);
        const TExecKind Kind = ClassifyExecFile(Expanded);
        if (Kind == TExecKind::Wave) {
            Sys.PlayWave(std::string(SoundFileName(Expanded)));
        } else if (Kind == TExecKind::Media) {
            Sys.PlayMedia(std::string(SoundFileName(Expanded)));
        } else {
            std::vector<std::string> Words = SplitCommandLine(Expanded);
            if (Words.empty()) return;
            const std::string Program = std::move(Words.front());
            Words.erase(Words.begin());
            Sys.StartProgram(Program, Words);
        }
    } catch (...) {
        // A sound that cannot play or a program that cannot start is not reported.
    }
}

void TNotifyHandler::SendEmail(const TSettingsValues& Values, const std::string& Text) {
    auto Message = std::make_unique<TEmailMessage>();
    Message->Body = Text;
    Message->Subject = "Kovalix " + Translate("Notification");
    Message->Recipients = Values.SmtpAddr;
    // The completion is queued to the UI thread and may arrive after the handler is gone.
    std::weak_ptr<TNotifyHandler*> Alive = FAlive;
    EmailSender().SendInBackground(
        Values.GetEmailSettings(), std::move(Message),
        [Alive](bool Success, const std::string& ErrorText, intptr_t) {
            const auto Handler = Alive.lock();
            if (!Handler || Success) return;
            if ((*Handler)->OnEmailFailed) (*Handler)->OnEmailFailed(ErrorText);
        },
        0);
}

std::string TNotifyHandler::GetMessageText() const {
    const TFormatter& F = Formatter();
    return F.FormatSize(Accumulator.Uploaded, "\xE2\x96\xB2", 0) + "\t" +
           F.FormatSize(Accumulator.Downloaded, "\xE2\x96\xBC");
}

namespace {

std::unique_ptr<TNotifyHandler>& Instance() {
    static std::unique_ptr<TNotifyHandler> Handler;
    return Handler;
}

}  // namespace

TNotifyHandler& NotifyHandler() {
    if (!Instance()) Instance() = std::make_unique<TNotifyHandler>();
    return *Instance();
}

void FreeNotifyHandler() { Instance().reset(); }

}  // namespace kovalix
