// The editor's handler for the Pelmar manifest (pelmar_manifest.yml).
#pragma once

#include "gui/tuiFamily.h"

namespace quarn::gui {

// Pelmar has a Vantor section but no host entries. Host hooks, MaxHosts, PreGenerate and
// SetDefaults are not overridden, so they come from familyHandler.
class pelmarHandler : public familyHandler {
 public:
  void BuildContainerForm(FormContext& ctx, Form& form) const override;
  void BuildVantorForm(FormContext& ctx, Form& form) const override;
  // This key also prefixes the Cph hints and names the section in the "pelmar.image_name" warning.
  std::string ContainerKey() const override { return "pelmar"; }
  std::string DefaultManifestFilename() const override { return "pelmar_manifest.yml"; }
  Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                       const GenerateOptions& options) const override;
  bool HasHostEntries() const override { return false; }
  bool HasVantorSection() const override { return true; }
  std::string Label() const override { return "Pelmar"; }
  Result<FormData> LoadManifest(const std::string& bytes) const override;
  // The Vantor form comes after the hosts form in the editor's navigation.
  std::vector<std::string> SectionOrder() const override {
    return {"pelmar", "hosts", "vantor", "additional"};
  }
  std::string TemplateStr() const override;
  std::vector<std::string> ValidateManifest(const std::string& path) const override;
  Error CheckAsCommands(const std::string& path) const override;
};

}  // namespace quarn::gui
