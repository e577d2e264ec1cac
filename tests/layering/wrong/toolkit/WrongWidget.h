#pragma once
#include "imaging/WmImage.h"
#include "logic/VlxAppLogic.h"
