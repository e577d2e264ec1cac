#pragma once
#include "platform/HResult.h"
#include "wire/Base64.h"
#include "protocol/VwsPivraClient.h"
#include "imaging/WmImage.h"
#include <vector>
