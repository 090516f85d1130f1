// The application object: backend, forms, event loop, asynchronous calls, screen and
// cursor, and the hook for exceptions that escape event handlers.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/Component.h"
#include "ui/Backend.h"
#include "ui/UiTypes.h"

namespace flumari::ui {

class Form;

class Application : public base::Component {
 public:
  // Forms and the sizes and positions they are built with are given at this density.
  static constexpr int DesignPixelsPerInch = 96;

  static Application& Instance();

  // Starts the backend that the program is linked with (CreateDefaultBackend); raises
  // EUiError when the toolkit cannot start (no display).
  void Initialize(int& argc, char**& argv);
  // The same with a given backend.
  void Initialize(std::unique_ptr<ui::Backend> backend, int& argc, char**& argv);
  bool Initialized() const { return BackendObject != nullptr; }
  // The running backend; raises EUiError before Initialize.
  ui::Backend& Backend();
  ui::Backend* BackendOrNull() const { return BackendObject.get(); }

  const std::string& Title() const { return TitleValue; }
  void SetTitle(const std::string& utf8);
  // Forms are scaled from DesignPixelsPerInch to the screen's density when created.
  bool Scaled() const { return ScaledValue; }
  void SetScaled(bool value) { ScaledValue = value; }
  const std::vector<std::string>& Arguments() const { return Args; }

  // Constructs a form owned by the application, scales it, raises its OnCreate; the first
  // form created is the main form.
  template <class F, class... A>
  F* CreateForm(A&&... args) {
    static_assert(std::is_base_of_v<Form, F>);
    ++FormsBeingBuilt;
    F* form = nullptr;
    try {
      form = new F(this, std::forward<A>(args)...);
    } catch (...) {
      --FormsBeingBuilt;
      throw;
    }
    --FormsBeingBuilt;
    AdoptForm(form);
    return form;
  }
  ui::Form* MainForm() const { return Main; }

  // Shows the main form and runs the event loop until Terminate or the main form closes.
  void Run();
  void Terminate();
  bool Terminated() const { return TerminatedFlag; }
  // Handles waiting toolkit events and queued calls, then returns.
  void ProcessMessages();
  // Frees every form (raising OnDestroy first) and the backend.
  void Finalize();

  // Calls run on the UI thread from the event loop, never inline; removal by object.
  void QueueAsyncCall(const void* object, std::function<void()> call);
  void RemoveAsyncCalls(const void* object);

  // Screen.
  ui::Size ScreenSize();
  ui::Rect ScreenWorkArea();  // the whole screen without a backend
  int ScreenPixelsPerInch();  // 96 without a backend
  ui::Cursor ScreenCursor() const { return CursorValue; }
  void SetScreenCursor(ui::Cursor cursor);

  // Exceptions that escape a handler of an event, a queued call or a timer come here:
  // OnException when set, else the message goes to standard error.
  std::function<void(std::exception_ptr)> OnException;
  void HandleException(std::exception_ptr error);

 private:
  Application();
  ~Application() override;
  void AdoptForm(ui::Form* form);
  friend class Form;
  int FormsBeingBuilt = 0;  // CreateForm is running a form's constructor
  void Notification(base::Component* component, Operation operation) override;

  std::unique_ptr<ui::Backend> BackendObject;
  std::string TitleValue;
  bool ScaledValue = true;
  bool TerminatedFlag = false;
  bool Running = false;
  std::vector<std::string> Args;
  ui::Form* Main = nullptr;
  ui::Cursor CursorValue = ui::Cursor::Default;
};

// Runs `fn`, sending an exception to the application's handling.
void Guarded(const std::function<void()>& fn);

}  // namespace flumari::ui
