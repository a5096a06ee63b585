// Text checks shared by the tests.
#pragma once

#include "common/strings.h"

namespace testsupport {

using quarn::Contains;

}  // namespace testsupport
