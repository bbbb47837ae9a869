// The speed test's null stream: its per-second buckets on a clock of the test's own.
#include "core/services/speed_test.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"

namespace kovalix {
namespace {

class TTickClock : public TClock {
public:
    uint64_t Tick = 5000;
    TDateTime Now() const override { return 0; }
    uint64_t TickCountMs() const override { return Tick; }
};

class NullStream : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&Clock); }
    void TearDown() override { SetClock(nullptr); }
    TTickClock Clock;
};

TEST_F(NullStream, BucketsGiveAverageAndMaximumWithThePartialLastOneCounted) {
    struct TWrite {
        uint64_t AtMs;
        int64_t Bytes;
    };
    struct TCase {
        const char* Name;
        std::vector<TWrite> Writes;
        uint64_t Average, Maximum;
        std::vector<int64_t> Seconds;  // what OnSecond was told
    } const Cases[] = {
        {"one bucket counts as no measurement", {{0, 100}, {400, 100}, {1000, 100}}, 0, 0, {}},
        {"a write after 1000 ms opens the next bucket", {{0, 100}, {1001, 50}}, 75, 100, {100}},
        {"the partial last bucket lowers the average",
         {{0, 600}, {500, 600}, {1200, 1200}, {2300, 30}},
         810,
         1200,
         {1200, 1200}},
        {"a pause leaves no empty buckets", {{0, 10}, {5000, 20}, {5500, 20}}, 25, 40, {10}},
    };
    for (const TCase& Case : Cases) {
        TNullStream Stream;
        Stream.OnContinue = [] { return true; };
        std::vector<int64_t> Seconds;
        Stream.OnSecond = [&](int64_t Bytes) { Seconds.push_back(Bytes); };
        const uint64_t Start = Clock.Tick;
        for (const TWrite& Write : Case.Writes) {
            Clock.Tick = Start + Write.AtMs;
            EXPECT_EQ(Stream.Write(nullptr, Write.Bytes), Write.Bytes) << Case.Name;
        }
        EXPECT_EQ(Stream.AverageRate(), Case.Average) << Case.Name;
        EXPECT_EQ(Stream.MaximumRate(), Case.Maximum) << Case.Name;
        EXPECT_EQ(Seconds, Case.Seconds) << Case.Name;
    }
}

TEST_F(NullStream, ReadsStopAtTheSizeAndRefusalsCountNothing) {
    TNullStream Stream;
    uint64_t In = 0, Out = 0;
    Stream.OnTraffic = [&](uint64_t I, uint64_t O) {
        In += I;
        Out += O;
    };
    char Buffer[100];
    Stream.SetSize(150);
    EXPECT_EQ(Stream.Read(Buffer, 100), 0);  // no OnContinue: refused
    bool Go = true;
    Stream.OnContinue = [&] { return Go; };
    std::fill(std::begin(Buffer), std::end(Buffer), 'x');
    EXPECT_EQ(Stream.Read(Buffer, 100), 100);
    EXPECT_EQ(std::count(std::begin(Buffer), std::end(Buffer), '\0'), 100);
    EXPECT_EQ(Stream.Read(Buffer, 100), 50);  // never past Size
    EXPECT_EQ(Stream.Read(Buffer, 100), 0);
    EXPECT_EQ(Stream.Position(), 150);
    EXPECT_EQ(Out, 150u);
    EXPECT_EQ(Stream.Write(Buffer, 70), 70);
    EXPECT_EQ(Stream.Size(), 220);  // a write past the end grows the size
    EXPECT_EQ(In, 70u);
    Go = false;
    EXPECT_EQ(Stream.Write(Buffer, 70), 0);
    Stream.SetPosition(0);
    EXPECT_EQ(Stream.Read(Buffer, 10), 0);
    EXPECT_EQ(In + Out, 220u);
    EXPECT_THROW(Stream.Seek(0, 0), EStreamError);
    try {
        Stream.Seek(10, 1);
    } catch (const EStreamError& E) {
        EXPECT_STREQ(E.what(), "Seeking NULL stream");
    }
}

}  // namespace
}  // namespace kovalix
