// Milliseconds since boot, wrapping at 2^32 like the platform's counter.
#pragma once
#include "media/system/win_types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
