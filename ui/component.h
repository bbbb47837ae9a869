#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"

// Event convention of the toolkit: `OnXxx` members are notifications (std::function, may be empty);
// `OnGetXxx` members are queries that fill out-parameters. A handler may free the sender only through
// Release() (deferred), never directly.
namespace kovalix::ui {

using TNotify = std::function<void(TObject* Sender)>;

// Owner-managed lifetime: a component frees the components it owns, newest first, when it dies, and
// leaves its owner's list when freed earlier. Weak references (TWeakRef) see the death.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }
    TComponent* FindComponent(const std::string& ComponentName) const;

    std::string Name;
    std::intptr_t Tag = 0;

    std::weak_ptr<void> LifeToken() const { return FLife; }

protected:
    // Frees the owned components now. Window classes call it first in their destructor, so children
    // go while the parent's handle still exists.
    void DestroyComponents();

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::shared_ptr<void> FLife = std::make_shared<int>(0);
};

// A pointer that knows whether its component still lives; closures posted to the UI thread capture
// these, never raw pointers to a window that can close.
template <class T>
class TWeakRef {
public:
    TWeakRef() = default;
    explicit TWeakRef(T* Component)
        : FPtr(Component), FLife(Component ? Component->LifeToken() : std::weak_ptr<void>()) {}
    T* Get() const { return FLife.expired() ? nullptr : FPtr; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return Get(); }

private:
    T* FPtr = nullptr;
    std::weak_ptr<void> FLife;
};

}  // namespace kovalix::ui
