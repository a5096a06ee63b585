// The editor's handler for the Dovrel manifest (dovrel_manifest.yml).
#pragma once

#include "gui/tuiFamily.h"

namespace quarn::gui {

// The Dovrel handler takes the host rows and no-op hooks from familyHandler and adds the Vantor
// section and the Dovrel record mapping.
class dovrelHandler : public familyHandler {
 public:
  void BuildContainerForm(FormContext& ctx, Form& form) const override;
  void BuildVantorForm(FormContext& ctx, Form& form) const override;
  // This key also prefixes the empty-hosts warning, as in "No hosts configured under
  // dovrel.hosts".
  std::string ContainerKey() const override { return "dovrel"; }
  std::string DefaultManifestFilename() const override { return "dovrel_manifest.yml"; }
  Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                       const GenerateOptions& options) const override;
  // Both are true, so the editor has host entries and a Vantor section for this product.
  bool HasHostEntries() const override { return true; }
  bool HasVantorSection() const override { return true; }
  std::string Label() const override { return "Dovrel"; }
  Result<FormData> LoadManifest(const std::string& bytes) const override;
  std::vector<std::string> SectionOrder() const override {
    return {"dovrel", "hosts", "vantor", "additional"};
  }
  std::string TemplateStr() const override;
  std::vector<std::string> ValidateManifest(const std::string& path) const override;
  Error CheckAsCommands(const std::string& path) const override;
};

}  // namespace quarn::gui
