#pragma once

#include <string>
#include <vector>

#include "core/net/net_selection.h"

// The network selection dialog without a window: the cells of its list of known networks.
namespace kovalix {

class TFormatter;

// The list's columns.
enum : int { nsName = 0, nsGatewayMAC = 1, nsLastConnect = 2 };

// Name: the user's name, or translated "Unnamed"; gateway: six hexadecimal pairs joined by "-"; last
// connect: the short date, "Today" or "Yesterday" for those days. Another column: empty.
std::string NetSelectionCellText(const TNetSelectionItem& Item, int Column, const TFormatter& Formatter);
// The network the computer is on now: its gateway is one of the current ones.
bool IsCurrentNetwork(const TNetSelectionItem& Item, const std::vector<THWAddr>& Gateways);

}  // namespace kovalix
