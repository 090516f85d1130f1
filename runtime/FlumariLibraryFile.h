// A look at a shared-object file before the dynamic loader maps it.
#pragma once

#include <string>

namespace flumari {

// Why an ELF shared object cannot be mapped safely, or "" when nothing speaks against it.
// A file that ends before the segments and tables its headers describe is refused: the
// loader would map it and fault on the missing pages. Files that are not 64-bit ELF are
// left to the loader, which reports them itself.
std::string SharedObjectDefect(const std::string& file);

}  // namespace flumari
