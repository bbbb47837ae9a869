// The network selection dialog's cells, without a window.
#include "windows/net_selection_rules.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/formatter.h"
#include "core/lang.h"
#include "tests/usage_fixture.h"

namespace kovalix {
namespace {

TEST(NetSelectionRulesTest, CellsNameTheNetworkItsGatewayAndTheDayItWasLastCurrent) {
    test::TFakeClock Clock;
    // Noon of a fixed day on a fake clock, so Today and Yesterday do not depend on when the test
    // runs. Older days fall back to the formatter's date.
    Clock.Moment = EncodeDate(2025, 3, 8) + 0.5;
    SetClock(&Clock);
    TFormatter Formatter;
    const THWAddr MAC{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xEF}};
    const struct {
        TNetSelectionItem Item;
        int Column;
        std::string Text;
    } Cases[] = {
        {{"", MAC, false, 0}, nsName, "Unnamed"},
        {{"Home", MAC, true, 0}, nsName, "Home"},
        {{"", MAC, false, 0}, nsGatewayMAC, "00-1A-2B-3C-4D-EF"},
        {{"", MAC, false, EncodeDate(2025, 3, 8)}, nsLastConnect, "Today"},
        {{"", MAC, false, EncodeDate(2025, 3, 7)}, nsLastConnect, "Yesterday"},
        {{"", MAC, false, EncodeDate(2025, 3, 6)}, nsLastConnect, Formatter.FormatDate(EncodeDate(2025, 3, 6), false)},
        {{"", MAC, false, 0}, 3, ""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(NetSelectionCellText(Case.Item, Case.Column, Formatter), Case.Text) << Case.Column;
    // The fake clock is removed so it cannot reach later tests.
    SetClock(nullptr);

    // The current gateways are searched for the item's MAC, which is found even behind a zero
    // address. An empty list matches nothing.
    EXPECT_TRUE(IsCurrentNetwork({"", MAC, false, 0}, {ZeroHWAddr, MAC}));
    EXPECT_FALSE(IsCurrentNetwork({"", MAC, false, 0}, {}));
}

}  // namespace
}  // namespace kovalix
