// The base of settings objects that can be copied from one another through a virtual Assign.
#pragma once

#include <string>

#include "base/FlumariError.h"

namespace flumari::base {

// Raised when Assign is given a source of a class it cannot copy from.
FLUMARI_DECLARE_ERROR(AssignError, EGstError);

class Persistent {
 public:
  virtual ~Persistent() = default;

  // Copies the settings of `source`; a derived class handles the sources it knows and hands
  // every other one here, which refuses it.
  virtual void Assign(const Persistent& source) {
    throw AssignError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
  }

  virtual const char* ClassName() const { return "Persistent"; }
};

}  // namespace flumari::base
