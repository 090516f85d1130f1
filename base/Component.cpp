/*
 * Keeps an ownership tree and, beside it, a two-way record of who wants to hear of whose end.
 * Notified and Notifying mirror each other, so both sides are changed together and either
 * component may be destroyed first. Destruction sends the notices, unlinks, frees the children and
 * finally leaves the owner.
 */
#include "base/Component.h"

#include <algorithm>

namespace flumari::base {

namespace {
void Erase(std::vector<Component*>& list, Component* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

Component::Component(Component* owner) : OwnerComponent(owner) {
  if (OwnerComponent != nullptr) {
    OwnerComponent->InsertOwned(this);
    DesigningFlag = OwnerComponent->DesigningFlag;
  }
}

void Component::SendFreeNotifications() {
  // A handler may change Notified, so the loop walks a copy; clearing the list first also makes a
  // repeated call find nothing to send.
  const std::vector<Component*> notified = Notified;
  Notified.clear();
  for (Component* other : notified) {
    Erase(other->Notifying, this);
    other->Notification(this, Operation::Remove);
  }
}

Component::~Component() {
  // Tell everyone that refers to this component, then forget the reverse links.
  SendFreeNotifications();
  // Otherwise a surviving component would later notify this freed one.
  for (Component* other : Notifying) Erase(other->Notified, this);
  Notifying.clear();
  while (!Owned.empty()) {
    Component* child = Owned.back();
    delete child;  // the child's destructor removes it from Owned
  }
  // RemoveOwned nulls OwnerComponent, so the pointer is kept locally for the notification.
  if (Component* owner = OwnerComponent) {
    owner->RemoveOwned(this);
    owner->Notification(this, Operation::Remove);
  }
}

void Component::InsertOwned(Component* child) {
  Owned.push_back(child);
  Notification(child, Operation::Insert);
}

void Component::RemoveOwned(Component* child) {
  Erase(Owned, child);
  child->OwnerComponent = nullptr;
}

void Component::SetDesigning(bool value, bool includeOwned) {
  DesigningFlag = value;
  if (includeOwned)
    for (Component* child : Owned) child->SetDesigning(value, true);
}

void Component::EndLoading() {
  if (!LoadingFlag) return;
  LoadingFlag = false;
  Loaded();
}

void Component::FreeNotification(Component* other) {
  if (other == nullptr || other == this) return;
  if (std::find(Notified.begin(), Notified.end(), other) != Notified.end()) return;
  Notified.push_back(other);
  other->Notifying.push_back(this);
}

void Component::RemoveFreeNotification(Component* other) {
  if (other == nullptr) return;
  Erase(Notified, other);
  Erase(other->Notifying, this);
}

}  // namespace flumari::base
