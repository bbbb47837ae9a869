#pragma once

#include <vector>

#include "base/datetime.h"
#include "core/db.h"
#include "ui/form.h"

namespace kovalix {

namespace ui {
class TDividerBevel;
}  // namespace ui

class TLazVirtualStringTree;
class TUsageChart;

// "Downtime": one day of the connection log, its hours' mean pings as bars and its outages with their
// start and length. Read once when made; the uptime window makes it for a day, shows it modally and
// frees it. A statement that fails raises from the constructor: the view does not open.
class TfmDowntime : public ui::TForm {
public:
    TfmDowntime(ui::TComponent* Owner, TDateTime Day);
    ~TfmDowntime() override;

    TDateTime Day() const { return FDay; }
    const std::vector<TDowntimeItem>& Items() const { return FItems; }

    ui::TDividerBevel *dbTitle, *dbBottom;
    TUsageChart* Chart;
    TLazVirtualStringTree* stDowntime;

private:
    void CreateChart();
    void LoadPings();
    void LoadOutages();

    TDateTime FDay;
    std::vector<TDowntimeItem> FItems;  // in start order
};

}  // namespace kovalix
