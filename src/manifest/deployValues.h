// What a deployment refuses in a manifest before it touches any host: the docker
// options of opt_param, the container log sizes, and the values the hand-over
// writes into the files it copies. One step for the deploy command (before the
// first host), its dry run and the editor's check and save warning, so that each
// names what the deploy would refuse.
//
// `vantor` is the record the deployment hands on: the manifest's own
// (GetVantorInfo) for the dry run and the editor, with the password typed at the
// prompt for the deploy. The errors never show a secret.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "manifest/dovrel/manifest.h"
#include "manifest/manifest.h"
#include "manifest/orvalt/manifest.h"
#include "manifest/pelmar/manifest.h"
#include "manifest/sarnex/manifest.h"
#include "quarnLib/model.h"

namespace quarn::manifest {

// The files of the hand-over whose values are written one per line.
inline constexpr const char* PelmarInputConfigFileName = "input-config.json";
inline constexpr const char* DovrelConfigFileName = "config.properties";

// The text of a host that has neither ferrow_config_id nor group_id.
inline constexpr const char* BlankIdsMessage =
    "Please provide either ferrow_config_id or group_id in the manifest. Deployment cancelled.";

// opt_param adds docker options and nothing else.
Error CheckOptParam(const std::string& optParam);

// The log options as the container engines take them: a size is a positive number
// with an optional unit (512k, 10M, 1.5g, 10MB), a file count a positive whole
// number; empty means the engine's default.
Error CheckLogOptions(const std::string& maxSize, const std::string& maxNumFiles);

// Values written as "key=value" lines (or one JSON document) into `fileName`: none
// may hold a line break.
Error CheckSingleLineValues(const std::vector<std::pair<std::string, const std::string*>>& values,
                            const std::string& fileName);

// ferrow_config_id or group_id must hold more than blanks.
Error CheckVantorIds(const lib::Vantor& vantor);

// The Sarnex API key as its env file takes it (one line).
Error CheckSarnexApiKey(const std::string& apiKey);

// The Pelmar input-config.json document; a value that cannot be written is refused.
Result<std::string> PelmarInputConfigJSON(const std::string& trustedCerts, const lib::Vantor& vantor);
// The Dovrel config.properties file.
Result<std::string> DovrelConfigProperties(const lib::Vantor& vantor);

// The whole step, per product, in the order the deploy meets the values: the
// options of the start line, then the hand-over.
Error CheckDeployValues(const pelmar::Manifest& m, const lib::Vantor& vantor);
Error CheckDeployValues(const dovrel::Manifest& m, const lib::Vantor& vantor);
Error CheckDeployValues(const orvalt::Manifest& m);
Error CheckDeployValues(const sarnex::Manifest& m, const lib::Vantor& vantor);
Error CheckDeployValues(const Manifest& m, const lib::Vantor& vantor);

}  // namespace quarn::manifest
