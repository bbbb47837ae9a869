#include "windows/adapters_rules.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "core/db.h"
#include "core/lang.h"
#include "core/net/adapters.h"
#include "core/net/router_config.h"
#include "shell/adapter_list.h"

namespace kovalix {

std::vector<TAdapterItemEx*> AdapterLines(const TAdapterListEx& List) {
    std::vector<TAdapterItemEx*> Lines;
    for (TAdapterItemEx* Item : List)
        if (Item->Kind != akProcess) Lines.push_back(Item);
    return Lines;
}

std::string AdapterDetailsLine(uint8_t Kind, const std::string& Details) {
    if (Details.empty()) return {};
    if (Kind == akLocal) return Format("%s: %s", {Translate("IP address"), Details});
    if (Kind == akSNMP || Kind == akUPnP) return Format("%s: %s", {Translate("Name"), Details});
    return {};
}

bool CanDeleteSource(uint8_t Kind) { return Kind == akSNMP || Kind == akUPnP; }

bool AcceptableSourceName(const std::string& Name) {
    return std::any_of(Name.begin(), Name.end(), [](unsigned char C) { return C > ' '; });
}

TAdapterItemEx* FindSameSource(const TAdapterListEx& List, uint8_t Kind, const std::string& Config) {
    for (TAdapterItemEx* Item : List)
        if (Item->Kind == Kind && SameSourceConfig(Kind, Item->Name, Config)) return Item;
    return nullptr;
}

TAdapterItemEx* AddRouterSource(TAdapterListEx& List, uint8_t Kind, const std::string& Config,
                                const std::string& Description) {
    auto Item = std::make_unique<TAdapterItemEx>();
    Item->Name = Config;
    Item->Description = Description;
    Item->Kind = Kind;
    return List.Add(std::move(Item));
}

void DeleteSource(TAdapterListEx& List, TAdapterItemEx* Item, TKovalixDB& DB) {
    const std::string Name = Item->Name;
    List.Remove(Item);
    DB.DeleteAdapter(Name);
}

}  // namespace kovalix
