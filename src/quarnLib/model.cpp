#include "quarnLib/model.h"
