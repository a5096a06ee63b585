// `quarn <product> init [path]` of the Pelmar, Dovrel, Orvalt and Sarnex groups: a
// new manifest from the product's template (never over an existing file), the
// upgrade of an existing one (-u), and the folders and scripts beside the
// executable that every deployment uses.
#pragma once

#include <functional>
#include <string>

#include "cmd/cli/command.h"
#include "cmd/family/group.h"
#include "common/error.h"
#include "constants/constants.h"
#include "manifest/family.h"

namespace quarn::cmd {

// Attaches `init [path]` for the product to its group.
void AttachProductInitCommand(Command& group, const product::Product& p);

// The init hooks of a product whose manifest package gives a template, its view
// and an upgrade check.
template <class M>
std::function<Result<std::string>(bool)> RenderManifestWith(const std::string& (*templateText)(),
                                                            manifest::TemplateData (*view)(const M&)) {
  return [templateText, view](bool showComments) {
    M m;
    m.Version = constants::ProgramVersion;
    m.ShowComments = showComments;
    return manifest::family::RenderManifestTemplate(templateText(), view(m));
  };
}
template <class M>
std::function<Result<bool>(const std::string&, const std::string&, bool)> UpgradeManifestWith(
    Result<M> (*check)(const std::string&, const std::string&, bool)) {
  return [check](const std::string& bytes, const std::string& path, bool noComments) -> Result<bool> {
    Result<M> m = check(bytes, path, noComments);
    if (!m.ok()) return m.error();
    return !m->Version.empty();
  };
}

// The example text of the product's init (the install folder filled in).
std::string ProductInitExample(const std::string& key);

// Writes `text` to a new file at `path` with mode 0600, through a temporary file
// beside it that is linked into place: an existing file at `path` is never
// replaced ("file exists").
Error WriteNewManifestFile(const std::string& path, const std::string& text);

}  // namespace quarn::cmd
