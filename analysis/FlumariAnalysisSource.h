// The interface through which a component offers the engine that feeds frame analysers.
// An analyser asks its video source for it at run time (dynamic_cast); it carries no
// reference counting, so asking for it never changes the source's lifetime.
#pragma once

namespace flumari {

class TGstEngine;

class IGstAnalysisSource {
 public:
  // The engine that feeds analysers, null when there is none.
  virtual TGstEngine* GetEngine() = 0;

 protected:
  ~IGstAnalysisSource() = default;
};

}  // namespace flumari
