// The editor's handler for the Ferrow manifest (fr_manifest.yml).
#pragma once

#include "gui/tuiHandler.h"

namespace quarn::gui {

class ferrowHandler : public ContainerHandler {
 public:
  void BuildContainerForm(FormContext& ctx, Form& form) const override;
  void BuildHostExtras(FormContext& ctx, Form& form, std::vector<hostSlot>& slots, int index) const override;
  void BuildHostTrailingFields(FormContext& ctx, Form& form, std::vector<hostSlot>& slots,
                               int index) const override;
  void BuildHostsHeader(FormContext& ctx, Form& form) const override;
  void BuildVantorForm(FormContext& ctx, Form& form) const override;
  void CollectHostExtras(HostFormData& host, const hostSlot& slot) const override;
  std::string ContainerKey() const override { return "ferrow_server"; }
  std::string DefaultManifestFilename() const override { return "fr_manifest.yml"; }
  Result<std::string> GenerateManifest(FormData data, const std::string& outputPath,
                                       const GenerateOptions& options) const override;
  bool HasHostEntries() const override { return true; }
  bool HasVantorSection() const override { return true; }
  std::string Label() const override { return "Ferrow Server"; }
  Result<FormData> LoadManifest(const std::string& bytes) const override;
  int MaxHosts() const override { return 0; }
  void PreGenerate(FormContext& ctx, FormData& data) const override;
  std::vector<std::string> SectionOrder() const override {
    return {"vantor", "ferrow_server", "hosts", "additional"};
  }
  void SetDefaults(FormData& data) const override { (void)data; }
  std::string TemplateStr() const override;
  std::vector<std::string> ValidateManifest(const std::string& path) const override;
  Error CheckAsCommands(const std::string& path) const override;
  // The authentication method not chosen, the outbound proxy (switch off),
  // ssh_login_credentials (shared login off), enable_l3_vpn (option off), the
  // hosts' host_info (shared login on, unless kept beside it), subnet_range
  // (per-host ranges off) and host_base_dir (one base folder for all hosts), and
  // the permissions (non-sudo mode off).
  std::vector<std::string> LeftOutOnSave(const FormData& d) const override;
};

}  // namespace quarn::gui
