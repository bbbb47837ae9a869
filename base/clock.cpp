#include "base/clock.h"

#include <chrono>
#include <ctime>

namespace kovalix {

namespace {

#ifdef _WIN32
bool LocalTime(std::time_t Seconds, std::tm& Result) { return localtime_s(&Result, &Seconds) == 0; }
#else
bool LocalTime(std::time_t Seconds, std::tm& Result) { return localtime_r(&Seconds, &Result) != nullptr; }
#endif

class TSystemClock final : public TClock {
public:
    TDateTime Now() const override {
        const auto Point = std::chrono::system_clock::now();
        const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Point.time_since_epoch()).count();
        const std::time_t Seconds = static_cast<std::time_t>(Ms / 1000);
        std::tm Local{};
        if (!LocalTime(Seconds, Local)) return 0;
        TDateTime Date, Time;
        if (!TryEncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Date)) return 0;
        // A leap second shows as :59.
        if (!TryEncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec,
                           static_cast<int>(Ms % 1000), Time))
            return Date;
        return Date + Time;
    }

    uint64_t TickCountMs() const override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
};

const TSystemClock SystemClock;
const TClock* CurrentClock = &SystemClock;

}  // namespace

TDateTime Now() { return CurrentClock->Now(); }

uint64_t TickCountMs() { return CurrentClock->TickCountMs(); }

TWaitResult WaitForEvent(TEvent& Event, uint32_t TimeoutMs) { return CurrentClock->WaitForEvent(Event, TimeoutMs); }

void SetClock(const TClock* Clock) { CurrentClock = Clock ? Clock : &SystemClock; }

}  // namespace kovalix
