// The editor's handler for the Sarnex manifest (sx_manifest.yml).
#pragma once

#include "gui/tuiFamily.h"

namespace quarn::gui {

class sarnexHandler : public familyHandler {
 public:
  void BuildContainerForm(FormContext& ctx, Form& form) const override;
  void BuildVantorForm(FormContext& ctx, Form& form) const override;
  std::string ContainerKey() const override { return "sarnex"; }
  std::string DefaultManifestFilename() const override { return "sx_manifest.yml"; }
  Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                       const GenerateOptions& options) const override;
  bool HasHostEntries() const override { return true; }
  bool HasVantorSection() const override { return true; }
  std::string Label() const override { return "Sarnex"; }
  Result<FormData> LoadManifest(const std::string& bytes) const override;
  // One host: the hosts form offers no second host block.
  int MaxHosts() const override { return 1; }
  std::vector<std::string> SectionOrder() const override {
    return {"sarnex", "hosts", "vantor", "additional"};
  }
  std::string TemplateStr() const override;
  std::vector<std::string> ValidateManifest(const std::string& path) const override;
  Error CheckAsCommands(const std::string& path) const override;
};

// The log level a stored log_level text stands for: its leading decimal integer
// (blanks skipped, a sign allowed, the rest ignored), 3 when it has none.
int SarnexLogLevel(const std::string& stored);

}  // namespace quarn::gui
