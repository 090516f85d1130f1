// The C callbacks that GStreamer and GLib call (pad probes, signal handlers, bus sync handlers,
// appsink callbacks), made from C++ functions with their real signatures:
//
//   AddGstProbe<&TGstEngine::TrackTagProbe, GST_PAD_PROBE_OK>(pad, mask, engine);
//   ConnectGstSignal<&TGstEngine::SourcePadAddedCallback, kReportFailure>(element, "pad-added", engine);
//
// The callback is a member of its user data's class, or a free function whose first parameter
// is the user data by reference, or a free function without user data. The C function casts
// the user data, calls it and is the barrier that no exception crosses into GStreamer. What a
// failure does is named at each use: a callback with a result answers the value given (what
// the callback would answer for data it cannot judge); one without a result either tells its
// user data (kReportFailure: `ReportCallbackFailure(const char*) noexcept`) or ignores it
// (kIgnoreFailure).
#pragma once

#include <exception>
#include <type_traits>

#include "runtime/FlumariApi.h"

namespace flumari {

struct TGstReportFailure {};
struct TGstIgnoreFailure {};
inline constexpr TGstReportFailure kReportFailure{};
inline constexpr TGstIgnoreFailure kIgnoreFailure{};

// The text of a thrown object that is not a std::exception.
inline constexpr const char kUnknownCallbackFailure[] = "Internal failure in a GStreamer callback";

// Inside a catch handler: the text of the exception being handled. The pointer stays valid
// while that handler runs.
inline const char* CurrentExceptionText() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return kUnknownCallbackFailure;
  }
}

namespace gst_callback_detail {

// Inside a catch handler: what the callback answers after a failure.
template <class Result, auto OnFailure, class Target>
Result Failed([[maybe_unused]] Target* target) noexcept {
  using Policy = std::remove_cvref_t<decltype(OnFailure)>;
  if constexpr (std::is_same_v<Policy, TGstReportFailure>) {
    static_assert(std::is_void_v<Result>, "a callback with a result answers a value after a failure");
    static_assert(noexcept(target->ReportCallbackFailure("")), "the report must not raise past the barrier");
    target->ReportCallbackFailure(CurrentExceptionText());
  } else if constexpr (std::is_same_v<Policy, TGstIgnoreFailure>) {
    static_assert(std::is_void_v<Result>, "a callback with a result answers a value after a failure");
  } else {
    static_assert(!std::is_void_v<Result>, "a callback without a result reports or ignores a failure");
    return static_cast<Result>(OnFailure);
  }
}

template <auto Function, auto OnFailure>
struct Trampoline;

// A member of the user data's class.
template <class Target, class Result, class... Args, Result (Target::*Member)(Args...), auto OnFailure>
struct Trampoline<Member, OnFailure> {
  using Data = Target;
  static Result Call(Args... args, gpointer data) noexcept {
    auto* target = static_cast<Target*>(data);
    try {
      return (target->*Member)(args...);
    } catch (...) {
      return Failed<Result, OnFailure>(target);
    }
  }
};

// A free function that needs no user data ...
template <auto Function, auto OnFailure, class Result, class... Args>
struct FreeTrampoline {
  using Data = void;
  static Result Call(Args... args, gpointer) noexcept {
    try {
      return Function(args...);
    } catch (...) {
      return Failed<Result, OnFailure, void>(nullptr);
    }
  }
};

// ... or one whose first parameter is the user data.
template <auto Function, auto OnFailure, class Result, class Target, class... Args>
struct FreeTrampoline<Function, OnFailure, Result, Target&, Args...> {
  using Data = Target;
  static Result Call(Args... args, gpointer data) noexcept {
    auto* target = static_cast<Target*>(data);
    try {
      return Function(*target, args...);
    } catch (...) {
      return Failed<Result, OnFailure>(target);
    }
  }
};

template <class Result, class... Args, Result (*Function)(Args...), auto OnFailure>
struct Trampoline<Function, OnFailure> : FreeTrampoline<Function, OnFailure, Result, Args...> {};

}  // namespace gst_callback_detail

// The C callback of `Function`: its arguments, then the user data.
template <auto Function, auto OnFailure>
inline constexpr auto GstCallback = &gst_callback_detail::Trampoline<Function, OnFailure>::Call;

// Connects `Function` to a signal of `instance` with `data` as its user data.
template <auto Function, auto OnFailure>
gulong ConnectGstSignal(gpointer instance, const char* signal,
                        typename gst_callback_detail::Trampoline<Function, OnFailure>::Data* data) {
  using Callback = gst_callback_detail::Trampoline<Function, OnFailure>;
  return api::g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&Callback::Call), data, nullptr,
                                    static_cast<GConnectFlags>(0));
}

// Puts `Function` as a probe on `pad`; `destroy` (may be null) frees `data` when the probe goes.
template <auto Function, auto OnFailure>
gulong AddGstProbe(GstPad* pad, GstPadProbeType mask,
                   typename gst_callback_detail::Trampoline<Function, OnFailure>::Data* data,
                   GDestroyNotify destroy = nullptr) {
  return api::gst_pad_add_probe(pad, mask, GstCallback<Function, OnFailure>, data, destroy);
}

// A destroy notify that deletes user data of type T.
template <class T>
void DeleteCallbackData(gpointer data) noexcept {
  delete static_cast<T*>(data);
}

}  // namespace flumari
