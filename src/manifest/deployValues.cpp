/*
 * Checks the manifest values a deployment would refuse before it touches a host: opt_param must
 * split into option words, log sizes and file counts must be positive, and values written into
 * hand-over files must stay on one line. Each product's CheckDeployValues runs the start-line
 * checks in a fixed order (opt_param, then log options) and then the hand-over checks, and returns
 * the first error it meets. PelmarInputConfigJSON and DovrelConfigProperties run
 * CheckSingleLineValues before they build any text, so the check step calls them and keeps only
 * their error.
 */
#include "manifest/deployValues.h"

#include <re2/re2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/strings.h"
#include "quarnLib/shellQuote.h"

namespace quarn::manifest {

Error CheckOptParam(const std::string& optParam) {
  // SplitOptionWords is the only judge here; its error is wrapped with %w so callers can still
  // reach the cause.
  if (Result<std::vector<std::string>> words = lib::SplitOptionWords(optParam); !words.ok()) {
    return Errorf("Incorrect data in manifest: the opt_param field is refused: %w", words.error());
  }
  return Error();
}

Error CheckLogOptions(const std::string& maxSize, const std::string& maxNumFiles) {
  // Only the number is captured: "1.5g" gives "1.5", "10MB" gives "10" and "512k" gives "512";
  // "0k" matches the pattern but strtod gives 0, so it is refused.
  static const RE2 sizePattern(R"(^([0-9]+(\.[0-9]+)?) ?([kKmMgGtTpP][iI]?)?[bB]?$)");
  std::string number;
  // An empty max_size skips the check, leaving the engine's default.
  if (!maxSize.empty() &&
      (!RE2::FullMatch(maxSize, sizePattern, &number) || std::strtod(number.c_str(), nullptr) <= 0)) {
    return NewError(Sprintf(
        "invalid max_size %q: the container engine takes a positive number with an optional unit K, M or G",
        maxSize));
  }
  if (!maxNumFiles.empty()) {
    // "007" passes because not every digit is zero; "0", "000", "-1" and "1.5" are refused.
    const bool digits = maxNumFiles.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || maxNumFiles.find_first_not_of('0') == std::string::npos) {
      return NewError(Sprintf("invalid max_num_files %q: must be a positive integer", maxNumFiles));
    }
  }
  return Error();
}

Error CheckSingleLineValues(const std::vector<std::pair<std::string, const std::string*>>& values,
                            const std::string& fileName) {
  // Stops at the first value holding \r or \n; the message names only the key and the file, never
  // the value, so a password is not echoed.
  for (const auto& [key, value] : values) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      return NewError(
          Sprintf("the value for %s in %s holds a line break, which is not allowed", key, fileName));
    }
  }
  return Error();
}

Error CheckVantorIds(const lib::Vantor& vantor) {
  // Whitespace-only counts as blank, so "  " in both ids is refused, while either id on its own is
  // enough.
  if (TrimSpace(vantor.FerrowConfigId).empty() && TrimSpace(vantor.GroupId).empty()) {
    return NewError(BlankIdsMessage);
  }
  return Error();
}

Error CheckSarnexApiKey(const std::string& apiKey) {
  if (apiKey.find_first_of("\r\n") != std::string::npos) {
    return NewError("the api_token of the manifest holds a line break");
  }
  return Error();
}

Result<std::string> PelmarInputConfigJSON(const std::string& trustedCerts, const lib::Vantor& vantor) {
  // The four values that go into the JSON document must each be one line before the document is
  // built.
  if (Error err = CheckSingleLineValues({{"apiServerUrl", &vantor.Url},
                                         {"apiServerUsername", &vantor.Username},
                                         {"apiServerPassword", &vantor.Password},
                                         {"tavrelConfigGuid", &vantor.TavrelGUID}},
                                        PelmarInputConfigFileName)) {
    return err;
  }
  lib::InputJSON doc;
  doc.APIServerURL = vantor.Url;
  doc.APIServerUsername = vantor.Username;
  doc.APIServerPassword = vantor.Password;
  doc.TavrelConfigGuid = vantor.TavrelGUID;
  doc.TrustedCerts = trustedCerts;
  try {
    // Pretty-printed with a two-space indent; nlohmann's dump can throw, for example on a string
    // that is not valid UTF-8, and that case is turned into an error here.
    return doc.ToJSON().dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Wrap("failed to marshal JSON", NewError(e.what()));
  }
}

Result<std::string> DovrelConfigProperties(const lib::Vantor& v) {
  // The vector order is the line order of the written file.
  const std::vector<std::pair<std::string, const std::string*>> lines = {
      {"username", &v.Username},
      {"password", &v.Password},
      {"api_uuid", &v.ApiUUID},
      {"api_domain", &v.Url},
      {"tolvar_hostname", &v.DovrelEndpointAddress}};
  if (Error err = CheckSingleLineValues(lines, DovrelConfigFileName)) return err;
  std::string out;
  // Each pair becomes "key=value\n", for example "username=admin\n", with no escaping, which is
  // why line breaks were refused above.
  for (const auto& [key, value] : lines) out += key + "=" + *value + "\n";
  return out;
}

namespace {

// The options every family product puts on its start line.
Error checkStartOptions(const std::string& optParam, const std::string& maxSize,
                        const std::string& maxNumFiles) {
  // opt_param is checked first, so when both it and the log options are wrong only the opt_param
  // error is reported.
  if (Error err = CheckOptParam(optParam)) return err;
  return CheckLogOptions(maxSize, maxNumFiles);
}

}  // namespace

Error CheckDeployValues(const pelmar::Manifest& m, const lib::Vantor& vantor) {
  const pelmar::Logging& logs = m.PelmarContainer.ContainerLogging;
  if (Error err = checkStartOptions(m.GetOptParam(), logs.MaxFileSize, logs.MaxNumFiles)) return err;
  // The CA block is Base64 text and cannot spoil the document.
  if (Error err = PelmarInputConfigJSON("", vantor).error()) {
    return Wrap("failed to create input config JSON", err);
  }
  // Without sudo the administrator runs the set-up script; otherwise it is filled in with the port.
  const bool noSudoSetup = lib::SetupScriptWithoutSudo(m.Permissions);
  const std::string& port = vantor.ApiPort;
  // Digits only and not empty: "8443" passes, while "" and "84a3" are refused; the range of the
  // number is not checked here.
  if (!noSudoSetup && (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)) {
    return NewError(Sprintf("invalid api_port %q: the host set-up script needs a port number", port));
  }
  return Error();
}

Error CheckDeployValues(const dovrel::Manifest& m, const lib::Vantor& vantor) {
  const dovrel::Logging& logs = m.DovrelContainer.ContainerLogging;
  if (Error err = checkStartOptions(m.GetOptParam(), logs.MaxFileSize, logs.MaxNumFiles)) return err;
  // Building the properties text is the hand-over check; the text itself is dropped.
  return DovrelConfigProperties(vantor).error();
}

Error CheckDeployValues(const orvalt::Manifest& m) {
  const orvalt::Logging& logs = m.OrvaltContainer.ContainerLogging;
  return checkStartOptions(m.GetOptParam(), logs.MaxFileSize, logs.MaxNumFiles);
}

Error CheckDeployValues(const sarnex::Manifest& m, const lib::Vantor& vantor) {
  // For Sarnex the ids are checked before the start-line options, then the API key last.
  if (Error err = CheckVantorIds(vantor)) return err;
  const sarnex::Logging& logs = m.Sarnex.ContainerLogging;
  if (Error err = checkStartOptions(m.GetOptParam(), logs.MaxFileSize, logs.MaxNumFiles)) return err;
  return CheckSarnexApiKey(vantor.APIKey);
}

// The generic manifest checks only the ids and opt_param, and no log options.
Error CheckDeployValues(const Manifest& m, const lib::Vantor& vantor) {
  if (Error err = CheckVantorIds(vantor)) return err;
  return CheckOptParam(m.GetOptParam());
}

}  // namespace quarn::manifest
