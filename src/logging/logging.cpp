#include "logging/logging.h"
