// Components: objects with an owner that frees them, a designing and a loading flag, and
// free notifications for components that refer to each other.
#pragma once

#include <string>
#include <vector>

namespace flumari::base {

class Component {
 public:
  enum class Operation { Insert, Remove };

  explicit Component(Component* owner = nullptr);
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  // Frees the owned components, the newest first, after telling every component that asked
  // for a free notification.
  virtual ~Component();

  Component* Owner() const { return OwnerComponent; }
  const std::string& Name() const { return ComponentName; }
  void SetName(const std::string& name) { ComponentName = name; }

  // Designing: the component is edited in a designer, not run.
  bool Designing() const { return DesigningFlag; }
  void SetDesigning(bool value, bool includeOwned = true);
  // Loading: stored properties are being read; Loaded ends it.
  bool Loading() const { return LoadingFlag; }
  void BeginLoading() { LoadingFlag = true; }
  void EndLoading();

  const std::vector<Component*>& Components() const { return Owned; }

  // `other` is told through Notification(this, Remove) when this component is freed.
  void FreeNotification(Component* other);
  void RemoveFreeNotification(Component* other);

 protected:
  virtual void Notification(Component* component, Operation operation) {}
  virtual void Loaded() {}
  // Tells every component that asked for a free notification now. The destructor does it
  // anyway, but only after the derived parts are gone: a component that other threads may
  // be using through such a reference calls this first thing in its own destructor.
  void SendFreeNotifications();

 private:
  void InsertOwned(Component* child);
  void RemoveOwned(Component* child);

  Component* OwnerComponent;
  std::string ComponentName;
  bool DesigningFlag = false;
  bool LoadingFlag = false;
  std::vector<Component*> Owned;
  std::vector<Component*> Notified;  // components told when this one is freed
  std::vector<Component*> Notifying; // components that tell this one (for symmetric removal)
};

}  // namespace flumari::base
