// The quota editor's fields and the quota picture without a window: the setters' and getters' values,
// the allowance text, the fields by hours, the kind list, the period's days, and the picture's rows on
// the recording canvas.
#include "windows/quota_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "core/db.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "core/services/quota.h"
#include "core/settings.h"
#include "ui/canvas_recording.h"
#include "usage_fixture.h"
#include "windows/quota_view.h"

namespace kovalix {
namespace {

constexpr uint64_t GiB = 1ull << 30;

TEST(QuotaEditorRulesTest, FieldsReadAndShowWhatTheEditorsListsAndTextsHold) {
    // A setter selects a value of its list and leaves the selection for any other.
    for (const auto& [Value, Count, Index] : std::vector<std::tuple<unsigned, int, int>>{
             {0, 4, 0}, {3, 4, 3}, {4, 4, -1}, {255, 3, -1}, {1, 2, 1}, {2, 2, -1}, {0, 0, -1}})
        EXPECT_EQ(QuotaListIndex(Value, Count), Index) << Value << " of " << Count;
    // A getter reads the selection; none reads 0.
    EXPECT_EQ(QuotaListValue(-1), 0);
    EXPECT_EQ(QuotaListValue(0), 0);
    EXPECT_EQ(QuotaListValue(2), 2);

    // An allowance is a whole number; any other text is refused (nullopt), never read as 0 MB.
    constexpr uint32_t Max = std::numeric_limits<uint32_t>::max();
    const std::pair<const char*, std::optional<uint32_t>> Allowances[] = {
        {"50", 50},
        {"007", 7},
        {" 100", 100},
        {"100\t ", 100},
        {"+100", 100},
        {" +5 ", 5},
        {"-5", 0},  // never a huge unsigned allowance
        {"-0", 0},
        {"4294967295", Max},
        {"4294967296", Max},  // more than the setting holds: held, not wrapped to 0
        {"99999999999999999999999999", Max},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"10.5", std::nullopt},
        {"1e3", std::nullopt},
        {"5 GB", std::nullopt},
        {"1 000", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"+ 5", std::nullopt},
        {"-abc", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [Text, Expected] : Allowances) {
        uint32_t Value = 12345;
        const bool Read = ReadQuotaAllowance(Text, Value);
        EXPECT_EQ(Read, Expected.has_value()) << "'" << Text << "'";
        EXPECT_EQ(Value, Expected.value_or(12345)) << "'" << Text << "' (refused text leaves the value)";
        EXPECT_EQ(QuotaAllowanceValue(Text), Expected.value_or(0)) << "'" << Text << "'";
    }

    const TAllowanceFields Flat = AllowanceFieldsFor(0), Separate = AllowanceFieldsFor(1),
                           None = AllowanceFieldsFor(-1);
    EXPECT_TRUE(Flat.Known);
    EXPECT_FALSE(Flat.OffPeakVisible);
    EXPECT_STREQ(Flat.OnPeakLabel, "Allowance");
    EXPECT_TRUE(Separate.OffPeakVisible);
    EXPECT_STREQ(Separate.OnPeakLabel, "Peak allowance");
    EXPECT_FALSE(None.Known) << "no selection changes nothing";
}

TEST(QuotaEditorRulesTest, TheFourthKindIsTheSlidingWindowInTheCurrentLanguage) {
    EXPECT_EQ(QuotaKindItems(24), (std::vector<std::string>{"Per Day", "Per Week", "Per Month", "Last 24 hours"}));
    Language().SetLanguage("Russian");
    const std::vector<std::string> Russian = QuotaKindItems(24);
    Language().SetLanguage("English");
    EXPECT_EQ(Russian.at(0), "\u041f\u043e \u0434\u043d\u044f\u043c");                             // По дням
    EXPECT_EQ(Russian.at(3), "\u041f\u043e\u0441\u043b\u0435\u0434\u043d\u0438\u0435 24 \u0447");  // Последние 24 ч
}

TEST(QuotaDaysTest, ThePeriodBarCountsWholeDaysAndTheDaysLeftIncludeToday) {
    const TDateTime March1 = EncodeDate(2025, 3, 1), March31 = EncodeDate(2025, 3, 31);
    struct TCase {
        TDateTime First, Last, Now;
        TQuotaDays Days;
    };
    const TCase Cases[] = {
        {March1, March31, March1 + 0.25, {30, 31, 1}},                   // the first morning: all of it left
        {March1, March31, EncodeDate(2025, 3, 12) + 0.6, {30, 20, 10}},  // the 12th to the 31st left
        {March1, March31, EncodeDate(2025, 3, 30) + 0.9, {30, 2, 28}},
        {March1, March31, March31 + 0.5, {30, 1, 29}},  // the last day: 1 left
        {March31, March31, March31 + 0.5, {1, 1, 1}},   // a daily quota: full
    };
    for (const TCase& C : Cases) {
        const TQuotaDays D = QuotaDaysOf(C.First, C.Last, C.Now);
        EXPECT_EQ(D.TotalDays, C.Days.TotalDays) << C.Now;
        EXPECT_EQ(D.DaysLeft, C.Days.DaysLeft) << C.Now;
        EXPECT_EQ(D.Elapsed, C.Days.Elapsed) << C.Now;
    }
}

class QuotaPictureTest : public ::testing::Test {
protected:
    // Paints Figures at 600 x 300 and Dpi on a recording canvas.
    const std::vector<TQuotaInfoView::TRow>& Paint(const TQuotaFigures& Figures, int Dpi = 96) {
        ui::TRecordingCanvas Canvas({600, 300});
        View.Paint(Canvas, {600, 300}, Dpi, Figures, Now, F);
        Ops = Canvas.Ops();
        return View.Rows();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> Out;
        for (const ui::TCanvasOp& Op : Ops)
            if (Op.Kind == ui::TCanvasOp::TKind::Text) Out.push_back(Op.Text);
        return Out;
    }

    TFormatter F;
    TQuotaInfoView View;
    std::vector<ui::TCanvasOp> Ops;
    TDateTime Now = EncodeDate(2025, 3, 31) + 0.5;
};

TEST_F(QuotaPictureTest, AFlatQuotaHasTwoRowsAndSeparatePeakHoursThree) {
    TQuotaFigures Flat;
    Flat.Kind = 2;  // per month, on its last day
    Flat.OnPeakAllowance = 2 * GiB;
    Flat.OnPeakUsed = GiB + GiB / 2;
    Flat.First = EncodeDate(2025, 3, 1);
    Flat.Last = EncodeDate(2025, 3, 31);
    Flat.PeriodCaption = "Mar 01 - Mar 31";
    const auto& Rows = Paint(Flat);
    ASSERT_EQ(Rows.size(), 2u);
    // Bars on the left 60 %, texts on the right, each cell 10 px in from its row's edges.
    EXPECT_EQ(Rows[0].Track, (ui::TRect{10, 10, 350, 140}));
    EXPECT_EQ(Rows[0].TextCell, (ui::TRect{370, 10, 590, 140}));
    EXPECT_EQ(Rows[0].Filled, (ui::TRect{10, 10, 265, 140})) << "three quarters of 340";
    EXPECT_EQ(Rows[0].Color, View.RecvColor);
    EXPECT_EQ(Rows[1].Track, (ui::TRect{10, 160, 350, 290}));
    EXPECT_EQ(Rows[1].Filled.Width(), 329) << "29 of 30 days";
    EXPECT_EQ(Rows[1].Color, View.TextColor);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Used", "1.5 GB of 2.0 GB (75%)", "Period", "Mar 01 - Mar 31 (1 days left)"}))
        << "the last day of a monthly quota leaves 1 day";

    TQuotaFigures Separate = Flat;
    Separate.Separate = true;
    Separate.OffPeakAllowance = 4 * GiB;
    Separate.OffPeakUsed = GiB;
    const auto& Three = Paint(Separate);
    ASSERT_EQ(Three.size(), 3u);
    EXPECT_EQ(Three[1].Track, (ui::TRect{10, 110, 350, 190}));
    EXPECT_EQ(Three[1].Filled.Width(), 85);
    EXPECT_EQ(Three[1].Color, View.SendColor);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Used Peak", "1.5 GB of 2.0 GB (75%)", "Used Off-Peak",
                                                 "1.0 GB of 4.0 GB (25%)", "Period", "Mar 01 - Mar 31 (1 days left)"}));
}

TEST_F(QuotaPictureTest, NoAllowanceLeavesAnEmptyTrackAndUsageBeyondItFillsTheBar) {
    TQuotaFigures Day;
    Day.Kind = 0;  // per day: the period bar is full and names the day alone
    Day.First = Day.Last = EncodeDate(2025, 3, 31);
    Day.PeriodCaption = "Today";
    Day.OnPeakUsed = 5 * GiB;
    auto Rows = Paint(Day);
    EXPECT_TRUE(Rows[0].Filled.IsEmpty());
    EXPECT_EQ(Rows[0].Value, "");
    EXPECT_EQ(Rows[1].Filled, Rows[1].Track);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Used", "Period", "Today"}));
    // The empty track is still drawn, in the darkened colour.
    const int Fills = static_cast<int>(std::count_if(
        Ops.begin(), Ops.end(), [](const ui::TCanvasOp& Op) { return Op.Kind == ui::TCanvasOp::TKind::Fill; }));
    EXPECT_EQ(Fills, 3) << "usage track, period track, period bar";

    Day.OnPeakAllowance = 2 * GiB;
    Rows = Paint(Day);
    EXPECT_EQ(Rows[0].Filled, Rows[0].Track);
    EXPECT_EQ(Rows[0].Value, "5.0 GB of 2.0 GB (250%)");
}

TEST_F(QuotaPictureTest, TheMarginFollowsTheScreensResolution) {
    TQuotaFigures Flat;
    Flat.First = Flat.Last = EncodeDate(2025, 3, 31);
    EXPECT_EQ(Paint(Flat, 144)[0].Track, (ui::TRect{15, 15, 345, 135}));
    EXPECT_EQ(View.MarginPx(), 15);
    EXPECT_EQ(Paint(Flat, 96)[0].Track, (ui::TRect{10, 10, 350, 140}));
    // A short row keeps a quarter of its height above and below, not the whole margin.
    ui::TRecordingCanvas Canvas({600, 60});
    View.Paint(Canvas, {600, 60}, 144, Flat, Now, F);
    EXPECT_EQ(View.Rows()[0].Track, (ui::TRect{15, 7, 345, 23}));
}

// The figures come from the quota object: allowances by unit, usage of the period, its days and caption.
TEST(QuotaFiguresTest, TheFiguresAreTheQuotasAllowancesUsageAndPeriod) {
    test::TFakeClock Clock;
    Clock.Moment = EncodeDate(2025, 3, 12) + 0.6;
    SetClock(&Clock);
    auto DB = TKovalixDB::OpenOrThrow(":memory:");
    test::InsertUsage(*DB, test::AdapterId(*DB, "{LAN}"), test::UserId(*DB, "alice"), EncodeDate(2025, 3, 3), 10,
                      3 * GiB, GiB);
    TSettingsValues Values;
    Values.MonthStartsOn = 1;
    Values.WeekStartsOn = 1;
    Values.SlidingWindowHours = 24;
    const TFormatter Formatter(std::make_shared<const TSettingsValues>(Values));
    TQuota Quota(TQuotaSources{&Values, &Formatter, DB.get()});
    Quota.QuotaKind = 2;
    Quota.QuotaUnit = 1;
    Quota.OnPeakAllowance = 10;
    const TQuotaFigures F = QuotaFiguresOf(Quota);
    SetClock(nullptr);
    EXPECT_FALSE(F.Separate);
    EXPECT_EQ(F.Kind, 2);
    EXPECT_EQ(F.OnPeakAllowance, 10 * GiB);
    EXPECT_EQ(F.OnPeakUsed, 4 * GiB);
    EXPECT_EQ(F.First, EncodeDate(2025, 3, 1));
    EXPECT_EQ(F.Last, EncodeDate(2025, 3, 31));
    EXPECT_EQ(F.PeriodCaption, "Mar 01 - Mar 31");
}

}  // namespace
}  // namespace kovalix
