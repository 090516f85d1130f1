/*
 * Carries a program from toolkit start-up through the event loop to teardown, around one backend
 * that is held from a successful Initialize until Finalize. Initialize ties the thread queue to
 * the backend, so that queued calls run when the wake descriptor becomes readable. Title and
 * cursor are stored here as well as passed on, and the screen queries fall back to fixed values
 * while there is no backend. Exceptions caught by Guarded end up in HandleException.
 */
#include "ui/Application.h"

#include <cstdio>

#include "base/ThreadQueue.h"
#include "ui/Bitmap.h"
#include "ui/Form.h"

namespace flumari::ui {

Application& Application::Instance() {
  static Application* app = new Application();  // lives to the end of the process
  return *app;
}

Application::Application() = default;
Application::~Application() = default;

void Application::Initialize(std::unique_ptr<ui::Backend> backend, int& argc, char**& argv) {
  if (BackendObject) return;
  if (!backend) throw EUiError("No user-interface backend is linked");
  // Copied before the backend receives argc and argv by reference, so Arguments() keeps the full
  // command line even if the toolkit changes them.
  Args.assign(argv, argv + argc);
  base::ThreadQueue& queue = base::ThreadQueue::Instance();
  queue.SetMainThread();
  const bool started = backend->Initialize(argc, argv, queue.WakeFd(), [] {
    Guarded([] { base::ThreadQueue::Instance().ProcessQueue(); });
  });
  if (!started)
    throw EUiError(Format("The %s user interface cannot start: %s", backend->Name().c_str(),
                          backend->NoDisplayReason().c_str()));
  queue.SetExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
  // Stored only after a successful start: a failed one leaves Initialized() false, and Initialize
  // can be called again.
  BackendObject = std::move(backend);
  if (!TitleValue.empty()) BackendObject->SetApplicationTitle(TitleValue);
}

ui::Backend& Application::Backend() {
  if (!BackendObject) throw EUiError("The user interface is not initialised");
  return *BackendObject;
}

void Application::SetTitle(const std::string& utf8) {
  TitleValue = utf8;
  if (BackendObject) BackendObject->SetApplicationTitle(utf8);
}

void Application::AdoptForm(ui::Form* form) {
  const int ppi = ScreenPixelsPerInch();
  // Laid out at the design density first, now that every control exists (the layout was
  // held since the form's constructor began), so anchors start from the designed layout.
  form->EnableAlign();
  // At 144 pixels per inch this scales by 144/96, so a width of 200 becomes 300.
  if (ScaledValue && ppi != DesignPixelsPerInch) form->ScaleBy(ppi, DesignPixelsPerInch);
  // Set before DoCreate, so code run by it already finds the main form.
  if (Main == nullptr) Main = form;
  form->DoCreate();
}

void Application::Notification(base::Component* component, Operation operation) {
  // With Main null again, the next form adopted becomes the main form.
  if (operation == Operation::Remove && component == Main) Main = nullptr;
}

void Application::Run() {
  if (Main != nullptr && (!Main->Visible() || !Main->HandleAllocated()) && !Main->Closed()) Main->ShowForm();
  // Tested after ShowForm, because a handler run while showing may already have called Terminate.
  if (TerminatedFlag || !BackendObject) return;
  Running = true;
  BackendObject->Run();
  Running = false;
}

void Application::Terminate() {
  TerminatedFlag = true;
  if (BackendObject) BackendObject->Quit();
}

void Application::ProcessMessages() {
  if (BackendObject) BackendObject->ProcessEvents();
  Guarded([] { base::ThreadQueue::Instance().ProcessQueue(); });
}

void Application::Finalize() {
  // Takes the last component afresh each round, since deleting one changes the list. The backend
  // is released after them all, so their destructors can still use it.
  while (!Components().empty()) {
    base::Component* c = Components().back();
    if (auto* form = dynamic_cast<ui::Form*>(c)) form->DoDestroy();
    delete c;
  }
  Main = nullptr;
  BackendObject.reset();
}

void Application::QueueAsyncCall(const void* object, std::function<void()> call) {
  base::ThreadQueue::Instance().QueueAsyncCall(object, std::move(call));
}

void Application::RemoveAsyncCalls(const void* object) {
  base::ThreadQueue::Instance().RemoveAsyncCalls(object);
}

ui::Size Application::ScreenSize() {
  return BackendObject ? BackendObject->ScreenSize() : ui::Size{1920, 1080};
}

ui::Rect Application::ScreenWorkArea() {
  const ui::Size screen = ScreenSize();
  const ui::Rect area = BackendObject ? BackendObject->ScreenWorkArea() : ui::Rect{};
  return area.IsEmpty() ? ui::Rect{0, 0, screen.Width, screen.Height} : area;
}

int Application::ScreenPixelsPerInch() {
  const int ppi = BackendObject ? BackendObject->ScreenPixelsPerInch() : DesignPixelsPerInch;
  // A density of zero or less would otherwise reach ScaleBy as its numerator.
  return ppi > 0 ? ppi : DesignPixelsPerInch;
}

void Application::SetScreenCursor(ui::Cursor cursor) {
  CursorValue = cursor;
  if (BackendObject) BackendObject->SetScreenCursor(cursor);
}

void Application::HandleException(std::exception_ptr error) {
  if (OnException) {
    try {
      OnException(error);
      return;
    } catch (...) {
      error = std::current_exception();  // the hook itself failed: report that
    }
  }
  try {
    // An exception_ptr gives no access to its message, so it is rethrown to be caught by type.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", TitleValue.empty() ? "flumari" : TitleValue.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown exception\n", TitleValue.empty() ? "flumari" : TitleValue.c_str());
  }
}

void Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    Application::Instance().HandleException(std::current_exception());
  }
}

}  // namespace flumari::ui
