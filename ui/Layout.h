// The layout of one parent's children, computed here for every backend alike.
//
// Visible aligned children are placed first, grouped by side in the order top, bottom,
// left, right, and within a group in creation order (the first top-aligned control lies
// highest, the first bottom-aligned one lowest); each takes its height (or width) from the
// space that is left, keeps its border spacing, and is held to its constraints. Client-
// aligned children share what remains. Children without align keep their bounds relative to
// their anchor base: anchored left and right they stretch with the parent, right only they
// move with its right edge, neither left nor right they keep their centre; the same holds
// vertically for top and bottom.
#pragma once

#include "ui/UiTypes.h"

namespace flumari::ui {

class Control;

// Computes and applies the bounds of `parent`'s children (not recursively: a child whose
// size changes aligns its own children).
void AlignChildren(Control& parent);

// A size held to the constraints (0 = no limit), never negative.
int ConstrainWidth(const Constraints& limits, int width);
int ConstrainHeight(const Constraints& limits, int height);

}  // namespace flumari::ui
