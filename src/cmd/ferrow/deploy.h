// `quarn ferrow deploy`: reads and checks the manifest, selects the hosts, settles
// where the image comes from (a registry path, or a .tar.gz image archive whose tag
// is read from the archive), collects the passwords the manifest does not hold and
// hands everything to the SSH or the Ansible engine. `--dry-run` only checks.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "common/error.h"
#include "manifest/manifest.h"
#include "quarnLib/model.h"

namespace quarn::cmd {

// Attaches `deploy` to the Ferrow group.
void attachDeployCommand(Command& group);

// SSH: DeploySSH; Ansible: ansible::DeployAnsible; any other engine: "deployment
// type not supported". The engine's error is returned unchanged.
Error Deploy(lib::DeployEngine engine, const std::vector<lib::ContainerHost>& hosts,
             const std::string& imageSource, const std::string& imageName, int forks,
             const lib::Vantor& vantor, const manifest::Manifest& manifest);

// ---- Image archives, exposed for tests ------------------------------------------------

// The first tag of an image archive (a gzip-compressed tar as `docker save | gzip`
// writes it), read from its top-level "manifest.json" entry (the last one when there
// are several). `gzipError` tells a file that is no gzip stream from other failures.
struct ArchiveImage {
  std::string imageName;
  Error error;
  bool gzipError = false;
};
ArchiveImage ReadImageNameFromArchive(const std::string& path);

// The first tag of a manifest.json document: a JSON array of objects whose first
// object has a non-empty "RepoTags" array of texts.
Result<std::string> ImageNameFromManifestJSON(const std::string& json);

// An archive path from the manifest expanded ($VAR and ${VAR}, then a leading "~")
// and, when relative, joined to ImagesDir.
Result<std::string> ResolveImageArchivePath(const std::string& imageName);

// The image archive check of the dry run: for an image_name ending in ".tar.gz", the
// archive is found and read exactly as the deploy reads it (gzip, "manifest.json",
// its first tag), so an archive the deploy would refuse fails here too. No error for
// a registry path (checked elsewhere).
Error CheckImageArchive(const std::string& imageName);

}  // namespace quarn::cmd
