#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The adapters dialog without a window: which sources it lists, the details line, which sources can be
// deleted and what a deletion removes, what a rename accepts, and how a router that is already a source
// is found. The dialog (windows/adapters.h) puts them on screen. UI thread only.
namespace kovalix {

class TAdapterItemEx;
class TAdapterListEx;
class TKovalixDB;

// The dialog's lines: every source of the list in list order but the Applications source.
std::vector<TAdapterItemEx*> AdapterLines(const TAdapterListEx& List);
// "IP address: …" for a local adapter, "Name: …" for a router (labels translated); empty when Details is
// empty or for any other kind.
std::string AdapterDetailsLine(uint8_t Kind, const std::string& Details);
// Only router sources can be deleted: a local adapter comes back with the next table.
bool CanDeleteSource(uint8_t Kind);
// A rename to an empty or blank text is refused: the source keeps its name.
bool AcceptableSourceName(const std::string& Name);
// The source of List whose configuration names the same router as Config (kind akSNMP or akUPnP):
// configurations are compared decoded, as their stored forms carry sealed secrets. Null when none does.
TAdapterItemEx* FindSameSource(const TAdapterListEx& List, uint8_t Kind, const std::string& Config);
// A new router source at the end of List, inactive (switched on by the dialog's OK); returns it.
TAdapterItemEx* AddRouterSource(TAdapterListEx& List, uint8_t Kind, const std::string& Config,
                                const std::string& Description);
// Removes and frees Item, then its ADAPTER row with its usage. A database error reaches the caller after
// the item has left the list.
void DeleteSource(TAdapterListEx& List, TAdapterItemEx* Item, TKovalixDB& DB);

}  // namespace kovalix
