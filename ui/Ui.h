// Everything a program of the user-interface library uses.
#pragma once

#include "ui/Application.h"
#include "ui/Bitmap.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/CustomControl.h"
#include "ui/Dialogs.h"
#include "ui/ExtControls.h"
#include "ui/Form.h"
#include "ui/Layout.h"
#include "ui/ListControls.h"
#include "ui/RangeControls.h"
#include "ui/StdControls.h"
#include "ui/Timer.h"
