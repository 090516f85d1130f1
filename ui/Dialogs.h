// The file dialog.
#pragma once

#include <string>

#include "base/Component.h"
#include "ui/Backend.h"

namespace flumari::ui {

class OpenDialog : public base::Component {
 public:
  explicit OpenDialog(base::Component* owner = nullptr) : base::Component(owner) {}

  const std::string& Title() const { return Options.Title; }
  void SetTitle(const std::string& utf8) { Options.Title = utf8; }
  // Pairs of description and patterns: "Pictures|*.png;*.jpg|All files|*".
  const std::string& Filter() const { return Options.Filter; }
  void SetFilter(const std::string& filter) { Options.Filter = filter; }
  const std::string& InitialDir() const { return Options.InitialDir; }
  void SetInitialDir(const std::string& dir) { Options.InitialDir = dir; }
  bool FileMustExist() const { return Options.FileMustExist; }
  void SetFileMustExist(bool value) { Options.FileMustExist = value; }
  const std::string& FileName() const { return Options.FileName; }
  void SetFileName(const std::string& name) { Options.FileName = name; }

  // Modal; true when the user chose a file, which FileName then holds.
  bool Execute();

 private:
  OpenDialogOptions Options;
};

}  // namespace flumari::ui
