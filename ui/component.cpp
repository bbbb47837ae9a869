/*
 * Keeps the owner tree: each component joins its owner's list when made, frees what it owns newest
 * first when it dies, and leaves its owner's list.
 */
#include "ui/component.h"

#include <algorithm>

namespace kovalix::ui {

TComponent::TComponent(TComponent* Owner) : FOwner(Owner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    // Resetting the token first makes weak references to this component report it gone while its
    // children are still being freed.
    FLife.reset();
    DestroyComponents();
    if (FOwner) {
        auto& List = FOwner->FComponents;
        List.erase(std::remove(List.begin(), List.end(), this), List.end());
    }
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* Last = FComponents.back();
        FComponents.pop_back();
        // Cleared so the child's destructor does not search a list it was already popped from.
        Last->FOwner = nullptr;
        delete Last;
    }
}

TComponent* TComponent::FindComponent(const std::string& ComponentName) const {
    for (TComponent* C : FComponents)
        if (C->Name == ComponentName) return C;
    return nullptr;
}

}  // namespace kovalix::ui
