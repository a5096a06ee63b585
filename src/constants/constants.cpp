#include "constants/constants.h"
// Layout computation lives here (being written).
