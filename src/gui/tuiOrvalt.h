// The editor's handler for the Orvalt policy-engine manifest (orvalt_manifest.yml):
// no Vantor section, no host entries, a Java heap size pair and a per-host API port.
#pragma once

#include "gui/tuiFamily.h"

namespace quarn::gui {

class orvaltHandler : public familyHandler {
 public:
  void BuildContainerForm(FormContext& ctx, Form& form) const override;
  // "  api_port" right after the host's address, bound to the slot's apiPort.
  void BuildHostExtras(FormContext& ctx, Form& form, std::vector<hostSlot>& slots, int index) const override;
  void BuildVantorForm(FormContext&, Form&) const override {}
  void CollectHostExtras(HostFormData& host, const hostSlot& slot) const override {
    host.APIPort = slot.apiPort;
  }
  std::string ContainerKey() const override { return "orvalt_policy_engine"; }
  std::string DefaultManifestFilename() const override { return "orvalt_manifest.yml"; }
  Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                       const GenerateOptions& options) const override;
  bool HasHostEntries() const override { return false; }
  bool HasVantorSection() const override { return false; }
  std::string Label() const override { return "Orvalt Policy Engine"; }
  Result<FormData> LoadManifest(const std::string& bytes) const override;
  std::vector<std::string> SectionOrder() const override {
    return {"orvalt_policy_engine", "hosts", "additional"};
  }
  // A new manifest's heap sizes: xms "256m", xmx "2g".
  void SetDefaults(FormData& data) const override;
  std::string TemplateStr() const override;
  std::vector<std::string> ValidateManifest(const std::string& path) const override;
  Error CheckAsCommands(const std::string& path) const override;
};

}  // namespace quarn::gui
