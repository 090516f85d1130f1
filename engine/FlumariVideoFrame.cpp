#include "engine/FlumariVideoFrame.h"
