// The list of the editor's product handlers, above the handlers themselves.
#pragma once

#include <string>

#include "gui/tuiHandler.h"

namespace quarn::gui {

// The handler of a container type key, or nullptr for a key without one.
const ContainerHandler* GetHandler(const std::string& containerType);

}  // namespace quarn::gui
