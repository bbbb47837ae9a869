/*
 * Gives the text of each cell in the list of known networks and tells whether a network is current
 * by matching its gateway's hardware address.
 */
#include "windows/net_selection_rules.h"

#include <algorithm>

#include "core/formatter.h"
#include "core/lang.h"

namespace kovalix {

std::string NetSelectionCellText(const TNetSelectionItem& Item, int Column, const TFormatter& Formatter) {
    switch (Column) {
        case nsName:
            return Item.Name.empty() ? Translate("Unnamed") : Item.Name;
        case nsGatewayMAC:
            return HWAddrToStr(Item.HWAddr, '-');
        case nsLastConnect:
            return Formatter.FormatDate(Item.LastSeen, true);
        default:
            return {};
    }
}

bool IsCurrentNetwork(const TNetSelectionItem& Item, const std::vector<THWAddr>& Gateways) {
    // This is a linear search by address equality, so an empty list of gateways makes no network
    // current.
    return std::find(Gateways.begin(), Gateways.end(), Item.HWAddr) != Gateways.end();
}

}  // namespace kovalix
