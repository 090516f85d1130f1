// Controls that show a list of items: radio groups, drop-down lists, list boxes and check
// list boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Control.h"

namespace flumari::ui {

// One item: its text and an object the program attaches to it.
struct ListItem {
  std::string Text;
  intptr_t Object = 0;
};

class ItemsControl : public Control {
 public:
  explicit ItemsControl(base::Component* owner = nullptr) : Control(owner) {}
  int Count() const { return int(ItemList.size()); }
  const std::vector<ListItem>& Items() const { return ItemList; }
  const std::string& ItemText(int index) const;  // outside raises EUiError
  intptr_t ItemObject(int index) const;
  void AddItem(const std::string& text, intptr_t object = 0);
  void SetItems(const std::vector<std::string>& texts);
  void ClearItems();
  int ItemIndex() const { return Index; }
  // -1 or an index outside selects nothing.
  void SetItemIndex(int index);
  int IndexOfObject(intptr_t object) const;
  // Item changes held back until the last EndUpdate.
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();

 protected:
  void InitializeNative(NativeWidget& native) override;
  void ItemIndexChangedByUser(int index) override;
  virtual void SelectionChanged(bool byUser) {}
  virtual void ItemsChanged() {}
  std::vector<ListItem> ItemList;

 private:
  void PushItems();
  int Index = -1;
  int UpdateCount = 0;
  bool ItemsDirty = false;
};

class RadioGroup : public ItemsControl {
 public:
  explicit RadioGroup(base::Component* owner = nullptr);
  int Columns() const { return ColumnCount; }
  void SetColumns(int columns);  // at least 1
  // A change of the selected item raises OnClick, by the user or the program.

 protected:
  WidgetKind Kind() const override { return WidgetKind::RadioGroup; }
  void InitializeNative(NativeWidget& native) override;
  void SelectionChanged(bool byUser) override;
  void Click() override {}

 private:
  int ColumnCount = 1;
};

class ComboBox : public ItemsControl {
 public:
  explicit ComboBox(base::Component* owner = nullptr);
  // Raised when the user chooses an item.
  NotifyEvent OnChange;

 protected:
  WidgetKind Kind() const override { return WidgetKind::ComboBox; }
  void SelectionChanged(bool byUser) override;
};

class ListBox : public ItemsControl {
 public:
  explicit ListBox(base::Component* owner = nullptr);
  // Raised when the user selects another item.
  NotifyEvent OnSelectionChange;

 protected:
  WidgetKind Kind() const override { return WidgetKind::ListBox; }
  void SelectionChanged(bool byUser) override;
};

class CheckListBox : public ListBox {
 public:
  explicit CheckListBox(base::Component* owner = nullptr);
  bool Checked(int index) const;  // outside raises EUiError
  void SetChecked(int index, bool value);
  // Raised when the user ticks or unticks an item.
  CheckItemEvent OnClickCheck;

 protected:
  WidgetKind Kind() const override { return WidgetKind::CheckListBox; }
  void InitializeNative(NativeWidget& native) override;
  void ItemCheckedByUser(int index, bool checked) override;
  void ItemsChanged() override;

 private:
  std::vector<bool> CheckedItems;
};

}  // namespace flumari::ui
