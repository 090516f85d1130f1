// The GTK backend's native widgets show what the core tells them, and report nothing back
// for the program's own changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "GalleryForm.h"
#include "ui/gtk/GtkNative.h"

namespace flumari::ui {
namespace {

using testing::GalleryForm;

// The form is created but never shown, and no test here runs the event loop, so each check sees
// what a setter did to the GTK widget before it returned. Expected values are read through GTK's
// own getters where possible, because the control's getters could agree with a setter that never
// reached the widget.
class GtkBackend : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The name and argument array are static so that pointers into
  // them stay valid after this function returns.
  static void SetUpTestSuite() {
    static char name[] = "flumari_tests_ui_gtk";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    Application::Instance().Initialize(argc, argv);
  }
  void SetUp() override {
    Form = Application::Instance().CreateForm<GalleryForm>();
    Form->HandleNeeded();
  }
  void TearDown() override { delete Form; }

  static GtkWidget* Widget(Control* c) { return gtk::ControlWidget(*c); }
  // For controls whose outer widget is a GtkBin around the real one, such as the memo and the
  // lists. The child is borrowed from its container and must not be unreferenced by the caller.
  static GtkWidget* Inner(Control* c) { return gtk_bin_get_child(GTK_BIN(Widget(c))); }

  static std::string MemoText(Memo* memo) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner(memo)));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out invisible text. GTK returns a newly allocated string, hence the copy and
    // the g_free.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
  }

  GalleryForm* Form = nullptr;
};

TEST_F(GtkBackend, MemoLinesAppendDeleteAndHeldBackUpdates) {
  Memo* memo = Form->Log;
  for (const char* line : {"one", "two", "three"}) memo->Append(line);
  EXPECT_EQ(MemoText(memo), "one\ntwo\nthree");
  memo->DeleteLine(0);
  EXPECT_EQ(MemoText(memo), "two\nthree");
  // "two\nthree" has no break after its last line, so the one before it has to go; otherwise
  // "two\n" would remain.
  memo->DeleteLine(1);  // the last line takes its line break along
  EXPECT_EQ(MemoText(memo), "two");
  memo->DeleteLine(0);
  EXPECT_EQ(MemoText(memo), "");

  // A log's pattern: a bounded number of lines, each update held back.
  for (int i = 0; i < 150; ++i) {
    // At i = 100 the memo holds 100 lines: one is deleted, leaving 99, and the append makes it 100
    // again. After i = 149 the lines left are 50 to 149.
    memo->BeginUpdate();
    while (memo->LineCount() >= 100) memo->DeleteLine(0);
    memo->Append("line " + std::to_string(i));
    memo->CaretToEnd();
    memo->EndUpdate();
  }
  std::string expected;
  for (int i = 50; i < 150; ++i) expected += (i > 50 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(MemoText(memo), expected);
  // Many operations under one update become one reload.
  memo->BeginUpdate();
  for (int i = 0; i < 200; ++i) memo->Append("x");
  memo->DeleteLine(0);
  memo->EndUpdate();
  std::string all;
  for (const std::string& line : memo->Lines()) all += (all.empty() ? "" : "\n") + line;
  // 100 lines from the loop above, plus 200 appended, minus the one deleted.
  EXPECT_EQ(memo->LineCount(), 299);
  EXPECT_EQ(MemoText(memo), all);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner(memo)));
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  // CaretToEnd was last called in the loop, before the 200 appends, so the reload itself has to
  // leave the caret at the end.
  EXPECT_TRUE(gtk_text_iter_is_end(&caret));
}

TEST_F(GtkBackend, ListsShowTheirItemsAndSelection) {
  GtkComboBox* combo = GTK_COMBO_BOX(Widget(Form->Combo));
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr), 2);
  EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
  // Looks the item up by the value attached to it, not by position; 20 belongs to the second item,
  // index 1.
  Form->Combo->SetItemIndex(Form->Combo->IndexOfObject(20));
  EXPECT_EQ(gtk_combo_box_get_active(combo), 1);

  Form->List->SetItemIndex(2);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(Inner(Form->List)));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_selection_get_selected(selection, &model, &iter));
  gchar* text = nullptr;
  // Column 0 holds the text, -1 ends the argument list, and the string is a copy that has to be
  // freed.
  gtk_tree_model_get(model, &iter, 0, &text, -1);
  EXPECT_STREQ(text, "three");
  g_free(text);

  Form->Checks->SetChecked(1, true);
  GtkTreeModel* checks = gtk_tree_view_get_model(GTK_TREE_VIEW(Inner(Form->Checks)));
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(checks, &iter, nullptr, 1));
  gboolean active = FALSE;
  // In this list's model the check state is column 1.
  gtk_tree_model_get(checks, &iter, 1, &active, -1);
  EXPECT_TRUE(active);

  // Three items in three columns: one row; no item selected leaves every button off.
  Form->Radio->SetColumns(3);
  GtkWidget* table = gtk_bin_get_child(GTK_BIN(Widget(Form->Radio)));
  guint rows = 0, columns = 0;
  gtk_table_get_size(GTK_TABLE(table), &rows, &columns);
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(columns, 3u);
  Form->Radio->SetItemIndex(-1);
  // The list is the caller's to free, but the buttons in it still belong to the table.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(table));
  for (GList* b = buttons; b != nullptr; b = b->next)
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b->data)));
  g_list_free(buttons);
}

TEST_F(GtkBackend, ProgramChangesRaiseTheirEventOnce) {
  // The counters tell three cases apart: 0 means a program change raised no event, 1 is right, and
  // 2 would mean that the widget's own change signal was reported as well.
  int checks = 0, tracks = 0, radios = 0;
  Form->Check->OnChange = [&](base::Component&) { ++checks; };
  Form->Track->OnChange = [&](base::Component&) { ++tracks; };
  Form->Radio->OnClick = [&](base::Component&) { ++radios; };
  Form->Check->SetChecked(true);
  Form->Track->SetPosition(40);
  Form->Radio->SetItemIndex(1);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(tracks, 1);
  EXPECT_EQ(radios, 1);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget(Form->Check))));
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(Widget(Form->Track))), 40.0);
  // An empty range (a position bar before the duration is known) is no error.
  Form->Track->SetRange(0, 0);
  // The position was 40 and is pulled into the new range of 0 to 0.
  EXPECT_EQ(Form->Track->Position(), 0);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(Widget(Form->Track))), 0.0);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Widget(Form->Spin))), 32);
}

TEST_F(GtkBackend, TextPropertiesReachTheWidgets) {
  Form->SpinLabel->SetAlignment(TextAlignment::Center);
  gfloat x = 0, y = 0;
  gtk_misc_get_alignment(GTK_MISC(Widget(Form->SpinLabel)), &x, &y);
  EXPECT_EQ(x, 0.5f);
  gchar* tip = gtk_widget_get_tooltip_text(Widget(Form->PressButton));
  EXPECT_STREQ(tip, "Presses");
  g_free(tip);
  Form->OpenButton->SetEnabled(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(Widget(Form->OpenButton)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(Widget(Form))), "flumari ui gallery");
#if GTK_MAJOR_VERSION >= 3
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(Widget(Form->LocationEdit))), "File or URI");
#endif
  // The custom-drawn control's client area is a layout, found under "Fixed" as well.
  GtkWidget* client = gtk::ClientWidget(*Form->Canvas);
  EXPECT_TRUE(GTK_IS_LAYOUT(client));
  EXPECT_EQ(g_object_get_data(G_OBJECT(gtk::ControlWidget(*Form->Canvas)), "Fixed"), client);
  EXPECT_EQ(gtk::ClientWindow(*Form->Canvas), nullptr);  // not realized yet
  // Realizing creates the layout's bin window, so the null check has to come before this line and
  // the comparison after it.
  gtk_widget_realize(client);
  EXPECT_EQ(gtk::ClientWindow(*Form->Canvas), gtk_layout_get_bin_window(GTK_LAYOUT(client)));
}

TEST_F(GtkBackend, ScreenCursorAndDroppedFiles) {
  GtkWidget* window = Widget(Form);
  // The cursor is set on a GdkWindow, which exists only once the widget is realized.
  gtk_widget_realize(window);
  Application::Instance().SetScreenCursor(Cursor::Hourglass);
  GdkCursor* cursor = gdk_window_get_cursor(gtk_widget_get_window(window));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_WATCH);
  Application::Instance().SetScreenCursor(Cursor::Default);
  // Null means that the window has no cursor of its own and shows its parent's. Going back to the
  // default also keeps the application-wide hourglass out of later tests.
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(window)), nullptr);

  EXPECT_EQ(gtk_drag_dest_get_target_list(window), nullptr);
  Form->SetAllowDropFiles(true);
  EXPECT_NE(gtk_drag_dest_get_target_list(window), nullptr);
  std::vector<std::string> dropped;
  Form->OnDropFiles = [&](base::Component&, const std::vector<std::string>& files) { dropped = files; };
  // Calls the form's entry point directly, without a real drag, so this covers only the way from
  // there to the event, including the order of the files.
  Form->NativeFilesDropped({"/tmp/a.mp4", "/tmp/b.mp4"});
  EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a.mp4", "/tmp/b.mp4"}));
}

TEST_F(GtkBackend, PictureFilesInTheToolkitsFormats) {
  // Red fills columns 0 to 3 and blue 4 to 7. The colours are compared exactly after loading, so a
  // format that loses detail would not fit in this list.
  Bitmap picture(8, 4, PixelFormat::Bits24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) picture.SetPixel(x, y, x < 4 ? colors::Red : colors::Blue);
  for (const char* ext : {".png", ".bmp", ".tiff"}) {
    const std::string name = ::testing::TempDir() + "flumari_ui_picture" + ext;
    picture.SaveToFile(name);
    Bitmap loaded;
    loaded.LoadFromFile(name);
    std::remove(name.c_str());
    // Fatal on purpose: the pixel reads below need a picture of this width.
    ASSERT_EQ(loaded.Width(), 8) << ext;
    EXPECT_EQ(loaded.Pixel(1, 1), colors::Red) << ext;
    EXPECT_EQ(loaded.Pixel(6, 2), colors::Blue) << ext;
  }
  Bitmap missing;
  try {
    missing.LoadFromFile("/nonexistent/picture.png");
    FAIL() << "no error";
  } catch (const EUiError& e) {
    // The message has to name the file, not just say that loading failed.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/picture.png"), std::string::npos) << e.what();
  }
  EXPECT_THROW(picture.SaveToFile(::testing::TempDir() + "picture.unknown"), EUiError);
}

}  // namespace
}  // namespace flumari::ui
