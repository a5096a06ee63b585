// The list of the editor's product handlers, above the handlers themselves.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "gui/tuiHandler.h"

namespace quarn::gui {

// The handler of a container type key, or nullptr for a key without one.
const ContainerHandler* GetHandler(const std::string& containerType);

// Each product's top-level manifest key and its container type key, in a fixed order.
const std::vector<std::pair<std::string, std::string>>& ManifestRootTypes();

// Reads the manifest at `path` for `handler`: the handler's LoadManifest when the
// file has the handler's top-level key (ContainerType and Version then set), a
// "manifest type mismatch" error when it belongs to another product or to none.
Result<FormData> LoadManifestFromFile(const ContainerHandler& handler, const std::string& path,
                                      const std::string& containerType);

}  // namespace quarn::gui
