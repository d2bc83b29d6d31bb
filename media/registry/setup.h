// The setup records live with the other types (base classes describe
// themselves with them); filter libraries keep including them from here.
#pragma once
#include "media/types/setup.h"
