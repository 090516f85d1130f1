// Drawing the marks onto the result picture with the user-interface library's canvas.
#pragma once

#include "apps/barcodepicture/BarcodePictureMarks.h"
#include "ui/Bitmap.h"

namespace flumari {

inline constexpr ui::Color LabelTextColor = ui::colors::Black;

// Outlines every mark in `colour` and gives it a filled label with its texts.
void DrawMarks(ui::Bitmap& bitmap, const TPictureMarkList& marks, ui::Color colour);

}  // namespace flumari
