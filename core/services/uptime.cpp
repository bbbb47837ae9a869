#include "core/services/uptime.h"

#include <cmath>
#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/main_queue.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/multi_sync.h"
#include "core/net/ping.h"
#include "core/services/reporting_base.h"
#include "core/settings.h"

namespace kovalix {

namespace {

// How long a copy of the program that is not the active instance waits before it asks again.
constexpr uint32_t InactiveWaitMs = 1000;

TIPAddr ParsedAddress(const char* Text) {
    TIPAddr Result;
    TIPAddr::TryParse(Text, Result);
    return Result;
}

}  // namespace

const std::vector<TIPAddr>& UptimeTargets() {
    // Well-known public DNS resolvers of three operators, each reached over both families.
    static const std::vector<TIPAddr> Targets = {
        ParsedAddress("1.1.1.1"),
        ParsedAddress("8.8.8.8"),
        ParsedAddress("9.9.9.9"),
        ParsedAddress("2606:4700:4700::1111"),
        ParsedAddress("2001:4860:4860::8888"),
        ParsedAddress("2620:fe::fe"),
    };
    return Targets;
}

std::vector<TIPAddr> ParseUptimeTargets(std::string_view Text) {
    const auto Trimmed = [](std::string_view T) {
        const size_t First = T.find_first_not_of(" \t");
        if (First == std::string_view::npos) return std::string_view();
        return T.substr(First, T.find_last_not_of(" \t") - First + 1);
    };
    if (Trimmed(Text).empty()) return UptimeTargets();
    std::vector<TIPAddr> Targets;
    size_t Start = 0;
    while (true) {
        const size_t Comma = Text.find(',', Start);
        const std::string_view Entry =
            Trimmed(Text.substr(Start, Comma == std::string_view::npos ? Comma : Comma - Start));
        TIPAddr Addr;
        if (Entry.empty() || !TIPAddr::TryParse(Entry, Addr))
            throw Exception("UptimeTargets: \"" + std::string(Entry) + "\" is not an IP address");
        Targets.push_back(Addr);
        if (Comma == std::string_view::npos) break;
        Start = Comma + 1;
    }
    return Targets;
}

// ---- TUptimeMonitor ------------------------------------------------------------------------------------------------

TUptimeMonitor::TUptimeMonitor(TListenerList& Listeners, TUptimeLinks Links)
    : FListeners(Listeners), FLinks(std::move(Links)) {
    FPing = FLinks.CreatePing ? FLinks.CreatePing() : TPing::CreatePlatform();
}

TUptimeMonitor::~TUptimeMonitor() {
    Shutdown();
    // The thread is gone, so nothing queues any more; what it queued must not reach a freed monitor.
    MainQueue().RemoveQueuedEvents(this);
}

bool TUptimeMonitor::IsActiveInstance() const {
    try {
        return FLinks.IsActiveInstance ? FLinks.IsActiveInstance() : MultiSync().Active();
    } catch (...) {
        return false;  // an arbiter that cannot be made decides nothing: ask again later
    }
}

TKovalixDB& TUptimeMonitor::Database() const { return FLinks.Database ? FLinks.Database() : UsageDB(); }

void TUptimeMonitor::Run() {
    const std::vector<TIPAddr>& Targets = FLinks.Targets.empty() ? UptimeTargets() : FLinks.Targets;
    while (!Terminated()) {
        if (!IsActiveInstance()) {
            if (!Sleep(InactiveWaitMs)) return;
            continue;
        }
        const uint64_t Start = TickCountMs();
        uint32_t Count = 0;
        int64_t Best = NoPingReply;
        for (const TIPAddr& Target : Targets) {
            if (Terminated()) return;  // an unfinished cycle stores nothing
            uint32_t RoundTripMs = 0, Ttl = 0;
            if (!FPing || !FPing->Ping(Target, FLinks.TimeoutMs, RoundTripMs, Ttl)) continue;
            ++Count;
            if (RoundTripMs < Best) Best = RoundTripMs;
        }
        const uint64_t End = TickCountMs();
        const TDateTime Moment = Now();

        if (Count > 0 && Best != NoPingReply) StoreCycle(Moment, Best);
        const uint8_t State = FState.load(std::memory_order_relaxed);
        if (Count > 0 && State != usUp) {
            // The length comes from the monotonic clock: a wall clock set back or forward meanwhile
            // (daylight saving, a time sync) must not shorten, lengthen or negate the outage.
            if (State == usDown) StoreOutage(StateSince(), static_cast<int64_t>((End - FStateSinceTick.load()) / 1000));
            FStateSince.store(Moment, std::memory_order_relaxed);
            FStateSinceTick.store(End, std::memory_order_relaxed);
            FState.store(usUp, std::memory_order_release);
        } else if (Count == 0 && State != usDown) {
            FStateSince.store(Moment, std::memory_order_relaxed);
            FStateSinceTick.store(End, std::memory_order_relaxed);
            FState.store(usDown, std::memory_order_release);
        }
        FLastBestPing.store(static_cast<int32_t>(Best), std::memory_order_relaxed);

        // Measured from the cycle's start, so slow cycles do not push the schedule back.
        const uint64_t Elapsed = End - Start;
        if (Elapsed < FLinks.PeriodMs && !Sleep(static_cast<uint32_t>(FLinks.PeriodMs - Elapsed))) return;
    }
}

// A failed store is skipped, not fatal: a database held by another program for a moment would
// otherwise end the monitor until the user switched it off and on again.
void TUptimeMonitor::StoreCycle(TDateTime Moment, int64_t BestMs) {
    try {
        TKovalixDB& DB = Database();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        DB.Prepare(
            "INSERT INTO UPTIME (DAY, HOUR, BEST_PING, PING_TOTAL, PING_COUNT) VALUES (:DAY, :HOUR, :BEST_PING, "
            ":PING_TOTAL, 1) ON CONFLICT(DAY, HOUR) DO UPDATE SET BEST_PING = MIN(BEST_PING, excluded.BEST_PING), "
            "PING_TOTAL = PING_TOTAL + excluded.PING_TOTAL, PING_COUNT = PING_COUNT + 1");
        DB.BindDateByName("DAY", Moment);
        DB.BindIntByName("HOUR", DecodeTime(Moment).Hour);
        DB.BindInt64ByName("BEST_PING", BestMs);
        DB.BindInt64ByName("PING_TOTAL", BestMs);
        DB.ExecPrepared();
        DB.Finalize();
    } catch (const std::exception&) {
        return;
    }
    QueueNotify();
}

void TUptimeMonitor::StoreOutage(TDateTime Started, int64_t DurationSeconds) {
    try {
        TKovalixDB& DB = Database();
        const auto Lock = DB.Guard();
        TStatementScope Scope(DB);
        // Two outages starting in the same second (only after a clock change): the first one stays.
        DB.Prepare("INSERT OR IGNORE INTO DOWNTIME (DAY, STARTED, DURATION) VALUES (:DAY, :STARTED, :DURATION)");
        DB.BindDateByName("DAY", Started);
        DB.BindTimeByName("STARTED", Started);
        DB.BindInt64ByName("DURATION", DurationSeconds);
        DB.ExecPrepared();
        DB.Finalize();
    } catch (const std::exception&) {
        return;
    }
    QueueNotify();
}

void TUptimeMonitor::QueueNotify() {
    // Runs on the UI thread while the monitor exists: its destructor drops the calls still queued.
    MainQueue().Queue(this, [this] { FListeners.Notify(this); });
}

// ---- TUptime -------------------------------------------------------------------------------------------------------

TUptime::TUptime(TUptimeLinks Links) : FLinks(std::move(Links)) {}

TUptime::~TUptime() { SetActive(false); }

void TUptime::SetActive(bool On) {
    if (On == FActive) return;
    if (On) {
        TUptimeLinks Links = FLinks;
        if (Links.Targets.empty())
            Links.Targets = ParseUptimeTargets(Links.TargetsText ? Links.TargetsText() : Settings().UptimeTargets);
        auto Monitor = std::make_unique<TUptimeMonitor>(Listeners, std::move(Links));
        Monitor->Start();  // a thread that cannot be made leaves the monitor off
        FMonitor = std::move(Monitor);
    } else {
        FMonitor.reset();
    }
    FActive = On;
}

namespace {
std::unique_ptr<TUptime>& UptimeInstance() {
    static std::unique_ptr<TUptime> Instance;
    return Instance;
}
}  // namespace

TUptime& Uptime() {
    std::unique_ptr<TUptime>& Instance = UptimeInstance();
    if (!Instance) Instance = std::make_unique<TUptime>();
    return *Instance;
}

void FreeUptime() { UptimeInstance().reset(); }

// ---- Exports -------------------------------------------------------------------------------------------------------

std::string TBaseStatusExport::T(const char* English) const { return FTexts ? FTexts(English) : Translate(English); }

void TUptimeDataExport::Export(TReportWriter& Writer) {
    if (Writer.UseLocaleFormats())
        Writer.WriteHeader({T("Date"), T("Time"), T("Best ping") + ", " + T("ms"), T("Average ping") + ", " + T("ms")});
    else
        Writer.WriteHeader({"date", "time", "ping-best", "ping-average"});
    const int Day = FDB.ColumnIndex("DAY"), Hour = FDB.ColumnIndex("HOUR"), Best = FDB.ColumnIndex("BEST_PING");
    const int Total = FDB.ColumnIndex("PING_TOTAL"), Count = FDB.ColumnIndex("PING_COUNT");
    while (FDB.Step()) {
        // The monitor writes none of what is guarded against below, but a hand-edited file may hold a
        // day that is no date, an hour outside the day (midnight), values beyond 32 bits (held) or a
        // row without samples (mean 0): the row is written all the same.
        Writer.BeginRow();
        Writer.WriteDate(DateOrZero(FDB, Day));
        const int64_t H = FDB.GetInt64(Hour);
        Writer.WriteTime(H >= 0 && H <= 23 ? EncodeTime(static_cast<int>(H), 0, 0, 0) : 0);
        Writer.WriteInteger(HeldInt32(FDB.GetInt64(Best)));
        const int64_t Samples = FDB.GetInt64(Count);
        const double Mean = Samples > 0 ? static_cast<double>(FDB.GetInt64(Total)) / static_cast<double>(Samples) : 0.0;
        Writer.WriteInt64(HeldInt64(std::nearbyint(Mean)));  // halves to even
        Writer.EndRow();
    }
}

void TDowntimeDataExport::Export(TReportWriter& Writer) {
    if (Writer.UseLocaleFormats())
        Writer.WriteHeader({T("Date"), T("Time"), T("Duration") + ", " + T("s")});
    else
        Writer.WriteHeader({"date", "time", "duration"});
    const int Day = FDB.ColumnIndex("DAY"), Started = FDB.ColumnIndex("STARTED"),
              Duration = FDB.ColumnIndex("DURATION");
    while (FDB.Step()) {
        Writer.BeginRow();
        Writer.WriteDate(DateOrZero(FDB, Day));
        Writer.WriteTime(TimeOrZero(FDB, Started));
        Writer.WriteInteger(HeldInt32(FDB.GetInt64(Duration)));
        Writer.EndRow();
    }
}

}  // namespace kovalix
