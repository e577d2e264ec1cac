#include "service/index/SvcTrackIndex.h"
#include "storage/VlxTrack.h"
