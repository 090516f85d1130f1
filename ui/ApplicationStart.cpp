// Kept apart from Application.cpp so that the core links without a backend when a program
// never calls the default Initialize (tests of the layout, bitmaps).
#include "ui/Application.h"

namespace flumari::ui {

void Application::Initialize(int& argc, char**& argv) {
  Initialize(CreateDefaultBackend(), argc, argv);
}

}  // namespace flumari::ui
