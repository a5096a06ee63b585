// The session's side of the product forms, as far as a handler needs it: the
// Vantor, container and hosts forms and the host slots, built through the
// handler and gathered back into FormData the way the editor does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/tuiHandler.h"
#include "gui/tuiRegistry.h"
#include "support/tempDir.h"

namespace quarn::gui::formtest {

// The path is built from this header's own location through __FILE__, so the fixtures folder must
// exist beside the source at run time.
inline std::string Fixture(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
}

class FormSession {
 public:
  // The handler is held by reference and must outlive the session. screen_ is declared before
  // app_, so it is already constructed when app_ receives it.
  FormSession(const ContainerHandler& handler, std::string containerType)
      : handler_(handler), type_(std::move(containerType)), screen_(100, 40), app_(screen_) {
    vantor_ = std::make_shared<Form>();
    container_ = std::make_shared<Form>();
    hosts_ = std::make_shared<Form>();
    app_.SetRoot(vantor_);
  }
  // Start must run before BuildHosts or Prepared. ctx_ holds pointers to app_ and data_, so those
  // pointers belong to this object only.
  void Start(const FormData& data) {
    data_ = data;
    ctx_ = FormContext{};
    ctx_.App = &app_;
    ctx_.FormData = &data_;
    ctx_.Ph = ExtractComments(handler_.TemplateStr());
    ctx_.ContainerKey = handler_.ContainerKey();
    slots_.clear();
    // One slot is made per host, in the order of the hosts.
    for (const HostFormData& h : data_.Container.Hosts) {
      slots_.push_back({h.Address, h.ServerRole, h.SubnetRange, h.Label, h.HostBaseDir, h.APIPort,
                        h.HostInfo.SSHUser, h.HostInfo.SSHKeyPath, h.HostInfo.SSHPassword,
                        h.HostInfo.SSHPort});
    }
    // With no hosts, one empty slot still gives the hosts form an address field.
    if (slots_.empty()) slots_.emplace_back();
    // The Vantor form is built only for handlers that have that section, so for other handlers it
    // stays empty.
    if (handler_.HasVantorSection()) handler_.BuildVantorForm(ctx_, *vantor_);
    handler_.BuildContainerForm(ctx_, *container_);
    BuildHosts();
  }
  // Rebuilds the whole hosts form from slots_. Call it again after slots are added or removed.
  void BuildHosts() {
    hosts_->Clear(true);
    handler_.BuildHostsHeader(ctx_, *hosts_);
    // For each slot the fields go in this order: address, then the handler's extras, then its
    // trailing fields.
    for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
      hosts_->AddInputField("  address:", slots_[static_cast<size_t>(i)].address);
      handler_.BuildHostExtras(ctx_, *hosts_, slots_, i);
      handler_.BuildHostTrailingFields(ctx_, *hosts_, slots_, i);
    }
  }
  // Collects the slots and prepares the record as save does.
  FormData Prepared() {
    // The hosts are rebuilt from the slots on each call, so earlier results are replaced rather
    // than appended to.
    data_.Container.Hosts.clear();
    for (const hostSlot& s : slots_) {
      // A slot with an empty address is skipped, whatever else it holds.
      if (s.address.empty()) continue;
      HostFormData h;
      h.Address = s.address;
      h.Label = s.label;
      h.HostBaseDir = s.baseDir;
      handler_.CollectHostExtras(h, s);
      // A per-host login is kept only when there are no global credentials, or when host info is
      // allowed alongside them, and at least one login field is set. For example, with global
      // credentials on and HostInfoWithSharedCreds off, a slot's SSH user is dropped.
      if ((!data_.SSHGlobalCreds || data_.HostInfoWithSharedCreds) &&
          !(s.sshUser.empty() && s.sshKey.empty() && s.sshPassword.empty() && s.sshPort.empty())) {
        h.HostInfo = {s.sshUser, s.sshKey, s.sshPassword, s.sshPort};
      }
      data_.Container.Hosts.push_back(h);
    }
    // PreGenerate may change data_ before it is returned by value.
    handler_.PreGenerate(ctx_, data_);
    return data_;
  }
  Result<FormData> Load(const std::string& path) { return LoadManifestFromFile(handler_, path, type_); }
  // Focuses the form, moves to the labelled item and feeds each key through the app, as a user
  // would type them.
  void Type(const std::shared_ptr<Form>& form, const std::string& label, const std::vector<Key>& keys) {
    app_.SetFocus(form);
    int i = form->FocusableIndexOf(label);
    // A failed assertion here returns only from Type. The calling test goes on, so it should check
    // HasFatalFailure if it needs to stop.
    ASSERT_GE(i, 0) << label;
    form->SetFocusIndex(i);
    for (const Key& k : keys) app_.HandleKey(k);
  }
  // Lists every item's label, focusable or not.
  static std::vector<std::string> Labels(const Form& form) {
    std::vector<std::string> out;
    for (int i = 0; i < form.ItemCount(); ++i) out.push_back(form.ItemAt(i)->Label());
    return out;
  }
  // The option a drop-down shows; "" for none, "?" when there is no such drop-down.
  static std::string Shown(const Form& form, const std::string& label) {
    // Returns "?" both when the label is absent and when the item at that label is not a
    // drop-down.
    int i = form.FocusableIndexOf(label);
    auto* d = i < 0 ? nullptr : dynamic_cast<DropDown*>(form.ItemAt(i));
    if (d == nullptr) return "?";
    // A negative current index means no option is chosen.
    return d->Current() < 0 ? "" : d->Options()[static_cast<size_t>(d->Current())];
  }
  // Returns nullptr when the label is absent or the item is not an input field.
  static InputField* Field(const Form& form, const std::string& label) {
    int i = form.FocusableIndexOf(label);
    return i < 0 ? nullptr : dynamic_cast<InputField*>(form.ItemAt(i));
  }

  const ContainerHandler& handler_;
  std::string type_;
  MemoryScreen screen_;
  App app_;
  std::shared_ptr<Form> vantor_, container_, hosts_;
  FormData data_;
  FormContext ctx_;
  std::vector<hostSlot> slots_;
  quarn::testsupport::TempDir dir_;
};

}  // namespace quarn::gui::formtest
