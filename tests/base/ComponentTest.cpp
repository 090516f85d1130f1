/*
 * Checks component ownership and free notifications, the property table's text round trip, and the
 * case-insensitive text list. The component tests observe destruction through side effects:
 * destructors append names to a shared list, and watchers note the Remove operation they receive.
 * The property test drives one table through writing, reading, assigning and resetting, so its
 * later steps build on values set earlier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Component.h"
#include "base/Lists.h"
#include "base/Properties.h"

using namespace flumari::base;

namespace {

std::vector<std::string> FreedOrder;

struct Named : Component {
  Named(Component* owner, std::string name) : Component(owner) { SetName(std::move(name)); }
  // This body runs before the base destructor, while the name can still be read, so an owner is
  // recorded ahead of the components it owns.
  ~Named() override { FreedOrder.push_back(Name()); }
  Component* Seen = nullptr;

 protected:
  void Notification(Component* component, Operation operation) override {
    if (operation == Operation::Remove) Seen = component;
  }
};

enum class Colour { gcRed, gcGreen, gcBlue };

// The initial values equal the defaults the test registers in the table, so a fresh object has
// nothing to store.
struct Settings {
  int Width = 0;
  std::string Title = "none";
  Colour Tint = Colour::gcRed;
  bool Flag = true;
  double Ratio = 1.5;
};

}  // namespace

template <>
struct flumari::base::EnumNames<Colour> {
  static constexpr const char* Names[] = {"gcRed", "gcGreen", "gcBlue"};
};

TEST(Component, OwnerFreesOwnedInReverseOrderAndNotifies) {
  FreedOrder.clear();
  auto* owner = new Named(nullptr, "owner");
  new Named(owner, "first");
  auto* second = new Named(owner, "second");
  auto watcher = std::make_unique<Named>(nullptr, "watcher");
  second->FreeNotification(watcher.get());
  owner->SetDesigning(true);
  EXPECT_TRUE(second->Designing());
  delete owner;
  EXPECT_EQ(FreedOrder, (std::vector<std::string>{"owner", "second", "first"}));
  // second is already freed here; the comparison uses its address and does not touch the object.
  EXPECT_EQ(watcher->Seen, second);
}

TEST(Component, RemovedFreeNotificationIsNotSent) {
  auto a = std::make_unique<Named>(nullptr, "a");
  auto b = std::make_unique<Named>(nullptr, "b");
  a->FreeNotification(b.get());
  a->RemoveFreeNotification(b.get());
  a.reset();
  EXPECT_EQ(b->Seen, nullptr);
  // A watcher freed first unlinks itself, so the watched one does not call it later.
  auto c = std::make_unique<Named>(nullptr, "c");
  auto d = std::make_unique<Named>(nullptr, "d");
  c->FreeNotification(d.get());
  d.reset();
  c.reset();
}

TEST(PropertyTable, StoresOnlyWhatDiffersReadsLegacyNamesAndAssigns) {
  PropertyTable<Settings> table;
  table.Field("Width", &Settings::Width, 0)
      .Field("Title", &Settings::Title, std::string("none"))
      .Field("Tint", &Settings::Tint, Colour::gcRed)
      .Field("Flag", &Settings::Flag, true)
      .Field("Ratio", &Settings::Ratio, 1.5)
      .Legacy("Colour", [](Settings& s, const std::string& text) { s.Tint = text == "2" ? Colour::gcBlue : Colour::gcGreen; });

  Settings s;
  EXPECT_TRUE(table.WriteStored(s).empty());
  s.Width = 640;
  s.Tint = Colour::gcBlue;
  s.Flag = false;
  const auto stored = table.WriteStored(s);
  // Title and Ratio still hold their defaults, so three of the five fields remain, in the order
  // they were registered.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], (std::pair<std::string, std::string>{"Width", "640"}));
  EXPECT_EQ(stored[1], (std::pair<std::string, std::string>{"Tint", "gcBlue"}));
  EXPECT_EQ(stored[2], (std::pair<std::string, std::string>{"Flag", "False"}));

  Settings read;
  table.ReadAll(read, stored);
  EXPECT_EQ(read.Width, 640);
  EXPECT_EQ(read.Tint, Colour::gcBlue);
  EXPECT_FALSE(read.Flag);
  // The old name goes to the Legacy handler, where "1" is not "2" and so gives gcGreen.
  table.Read(read, "Colour", "1");
  EXPECT_EQ(read.Tint, Colour::gcGreen);
  EXPECT_THROW(table.Read(read, "Height", "1"), flumari::EGstError);
  EXPECT_THROW(table.Read(read, "Width", "wide"), flumari::EGstError);

  Settings copy;
  table.Assign(copy, s);
  EXPECT_EQ(copy.Width, 640);
  EXPECT_EQ(copy.Ratio, 1.5);
  table.ResetToDefaults(copy);
  EXPECT_EQ(copy.Width, 0);
  EXPECT_TRUE(copy.Flag);
}

TEST(TextList, ComparesWithoutCase) {
  TextList list;
  EXPECT_EQ(list.Add("Video0"), 0);
  // With true, a text that is already present returns its existing index; the next Add getting 1
  // shows that nothing was inserted.
  EXPECT_EQ(list.Add("VIDEO0", true), 0);
  EXPECT_EQ(list.Add("video1"), 1);
  EXPECT_EQ(list.IndexOf("VIDEO1"), 1);
  EXPECT_FALSE(list.Contains("video2"));
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "video1");
}

namespace {
struct EarlyNotifier : Component {
  int* Count;
  explicit EarlyNotifier(int* count) : Count(count) {}
  // The base destructor still runs after this and must not notify the watcher a second time.
  ~EarlyNotifier() override { SendFreeNotifications(); }
};
struct Counting : Component {
  int Removed = 0;

 protected:
  void Notification(Component*, Operation operation) override {
    if (operation == Operation::Remove) ++Removed;
  }
};
}  // namespace

TEST(Component, EarlyFreeNotificationIsSentOnce) {
  Counting watcher;
  int unused = 0;
  auto early = std::make_unique<EarlyNotifier>(&unused);
  early->FreeNotification(&watcher);
  early.reset();
  EXPECT_EQ(watcher.Removed, 1);
}
