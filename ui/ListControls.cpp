/*
 * Keeps the items and the selection in the control itself and mirrors them to the native widget
 * when there is one, so a list can be filled before its widget exists. Calls from the program
 * change the stored state first and the widget second; reports from the user change the stored
 * state alone. SetItemIndex and user choices then reach the derived class through
 * SelectionChanged, whose flag tells the two apart. Item changes between BeginUpdate and EndUpdate
 * end in one reload.
 */
#include "ui/ListControls.h"

#include "ui/Bitmap.h"

namespace flumari::ui {

namespace {
// Never returns, so callers may cast the index to size_t after their check; with 3 items, only 0
// to 2 get past it.
[[noreturn]] void ThrowIndex(int index, int count) {
  throw EUiError(Format("List index %d outside the list of %d items", index, count));
}
}  // namespace

const std::string& ItemsControl::ItemText(int index) const {
  if (index < 0 || index >= Count()) ThrowIndex(index, Count());
  return ItemList[size_t(index)].Text;
}

intptr_t ItemsControl::ItemObject(int index) const {
  if (index < 0 || index >= Count()) ThrowIndex(index, Count());
  return ItemList[size_t(index)].Object;
}

void ItemsControl::AddItem(const std::string& text, intptr_t object) {
  ItemList.push_back({text, object});
  // Runs before PushItems so that data held per item, such as the ticks of CheckListBox, already
  // has the new length.
  ItemsChanged();
  PushItems();
}

void ItemsControl::SetItems(const std::vector<std::string>& texts) {
  ItemList.clear();
  for (const std::string& t : texts) ItemList.push_back({t, 0});
  // The selection is kept by position: at index 4, three new texts clear it, while six leave it at
  // 4.
  if (Index >= Count()) Index = -1;
  ItemsChanged();
  PushItems();
}

void ItemsControl::ClearItems() {
  ItemList.clear();
  const bool had = Index != -1;
  Index = -1;
  ItemsChanged();
  PushItems();
  // Comes last, so a handler already sees the empty list and index -1.
  if (had) SelectionChanged(false);
}

// Reloads the whole widget; the index follows the texts because it refers to them.
void ItemsControl::PushItems() {
  if (UpdateCount > 0) {
    ItemsDirty = true;
    return;
  }
  ItemsDirty = false;
  if (NativeWidget* n = NativeHandle()) {
    std::vector<std::string> texts;
    texts.reserve(ItemList.size());
    for (const ListItem& item : ItemList) texts.push_back(item.Text);
    n->SetItems(texts);
    n->SetItemIndex(Index);
  }
}

void ItemsControl::EndUpdate() {
  // The decrement is reached only above 0, so an unmatched EndUpdate does nothing. After two
  // BeginUpdate calls the first EndUpdate goes from 2 to 1 and the second reloads.
  if (UpdateCount > 0 && --UpdateCount == 0 && ItemsDirty) PushItems();
}

void ItemsControl::SetItemIndex(int index) {
  if (index < -1 || index >= Count()) index = -1;
  if (index == Index) return;
  // Stored before the widget is told: if the widget reports the change back,
  // ItemIndexChangedByUser finds the same index and stops.
  Index = index;
  if (NativeHandle() && UpdateCount == 0) NativeHandle()->SetItemIndex(index);
  SelectionChanged(false);
}

int ItemsControl::IndexOfObject(intptr_t object) const {
  for (int i = 0; i < Count(); ++i)
    if (ItemList[size_t(i)].Object == object) return i;
  return -1;
}

void ItemsControl::ItemIndexChangedByUser(int index) {
  if (index < -1 || index >= Count()) index = -1;
  if (index == Index) return;
  Index = index;
  SelectionChanged(true);
}

void ItemsControl::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  std::vector<std::string> texts;
  for (const ListItem& item : ItemList) texts.push_back(item.Text);
  native.SetItems(texts);
  native.SetItemIndex(Index);
}

// RadioGroup

RadioGroup::RadioGroup(base::Component* owner) : ItemsControl(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 185, 105);
}

void RadioGroup::SetColumns(int columns) {
  ColumnCount = columns < 1 ? 1 : columns;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::Columns, ColumnCount);
}

void RadioGroup::InitializeNative(NativeWidget& native) {
  native.SetOption(WidgetOption::Columns, ColumnCount);
  ItemsControl::InitializeNative(native);
}

void RadioGroup::SelectionChanged(bool) {
  if (OnClick) OnClick(*this);
}

// ComboBox

ComboBox::ComboBox(base::Component* owner) : ItemsControl(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 100, 28);
}

void ComboBox::SelectionChanged(bool byUser) {
  if (byUser && OnChange) OnChange(*this);
}

// ListBox

ListBox::ListBox(base::Component* owner) : ItemsControl(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 100, 100);
}

void ListBox::SelectionChanged(bool byUser) {
  if (byUser && OnSelectionChange) OnSelectionChange(*this);
}

// CheckListBox

CheckListBox::CheckListBox(base::Component* owner) : ListBox(owner) {}

// Keeps one flag per item; added items start unticked.
void CheckListBox::ItemsChanged() { CheckedItems.resize(ItemList.size(), false); }

bool CheckListBox::Checked(int index) const {
  if (index < 0 || index >= Count()) ThrowIndex(index, Count());
  return CheckedItems[size_t(index)];
}

void CheckListBox::SetChecked(int index, bool value) {
  if (index < 0 || index >= Count()) ThrowIndex(index, Count());
  if (CheckedItems[size_t(index)] == value) return;
  CheckedItems[size_t(index)] = value;
  if (NativeHandle()) NativeHandle()->SetItemChecked(index, value);
}

void CheckListBox::ItemCheckedByUser(int index, bool checked) {
  // A report for an index outside is ignored here, where SetChecked would throw.
  if (index < 0 || index >= Count() || CheckedItems[size_t(index)] == checked) return;
  CheckedItems[size_t(index)] = checked;
  if (OnClickCheck) OnClickCheck(*this, index);
}

void CheckListBox::InitializeNative(NativeWidget& native) {
  // The base class fills in the items first, since ticks are set on items by index.
  ListBox::InitializeNative(native);
  for (int i = 0; i < Count(); ++i)
    if (CheckedItems[size_t(i)]) native.SetItemChecked(i, true);
}

}  // namespace flumari::ui
