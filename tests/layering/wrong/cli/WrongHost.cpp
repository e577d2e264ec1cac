#include "logic/VlxAppLogic.h"
#include "VlxCliHost.h"
#include "service/server/SvcSettings.h"
