// The hosts form and the additional form (CA certificates, non-sudo switches and,
// for the products that have them, the host entries). Both are rebuilt from the
// session's slots; every field writes its slot as it changes. Callbacks hold the
// session (which owns the slot lists) and a row index, never a pointer into a
// list, and a button's rebuild runs on the loop after the button's own callback.
#include "common/format.h"
#include "gui/tuiSession.h"
#include "gui/tuiUtils.h"

namespace quarn::gui {
namespace {

// Returns the row, or nullptr when `index` is outside the list. The field callbacks call it at
// every change, so a row that was removed after its field was built gets no write instead of an
// out-of-range index.
template <class Slot>
Slot* At(std::vector<Slot>& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return &list[static_cast<size_t>(index)];
}

// The field shows the row's `member`, or empty when the row is absent. The callback captures the
// list's address and the row index rather than a pointer to the row, because emplace_back or erase
// on the list can move its elements. With `masked` set, the text is shown as '*'.
template <class Slot>
void AddSlotText(Form& form, const std::string& label, std::vector<Slot>& list, int index,
                 std::string Slot::*member, const std::string& placeholder, bool masked = false) {
  std::vector<Slot>* l = &list;
  Slot* slot = At(list, index);
  InputField& f = AddFieldWithDefault(form, label, slot ? slot->*member : "", placeholder,
                                      [l, index, member](const std::string& t) {
                                        if (Slot* s = At(*l, index)) s->*member = t;
                                      });
  if (masked) f.SetMaskCharacter(U'*');
}

// Adds nothing while EnableNonSudoOperations is off. Each of the four rows adds a label and a
// check box that reads and writes that item's NoSudo through a pointer to member. `d` must
// therefore outlive the form.
void AddPermissions(Form& form, FormData* d) {
  if (!d->EnableNonSudoOperations) return;
  AddLabel(form, "permissions:");
  const std::pair<const char*, PermissionItemFormData PermissionsFormData::*> rows[] = {
      {"  docker:", &PermissionsFormData::Docker},
      {"  file_operations:", &PermissionsFormData::FileOperations},
      {"  system:", &PermissionsFormData::System},
      {"  network:", &PermissionsFormData::Network},
  };
  for (const auto& [text, member] : rows) {
    AddLabel(form, text);
    form.AddCheckbox("    no_sudo:", (d->Permissions.*member).NoSudo,
                     [d, member](bool on) { (d->Permissions.*member).NoSudo = on; });
  }
}

}  // namespace

// Rebuilds the whole hosts form from hostSlots_, with one block per slot in order. The host_info
// fields appear when SSHGlobalCreds is off, or when a loaded Ferrow manifest kept per-host logins
// beside the shared one.
void EditorSession::BuildHostsForm() {
  Form& form = *hostsForm_;
  form.Clear(true);
  handler_->BuildHostsHeader(ctx_, form);
  const int n = static_cast<int>(hostSlots_.size());
  std::string addressHint = ctx_.Cph("hosts.address");
  // Hint used when the placeholders have none for hosts.address.
  if (addressHint.empty()) addressHint = "Enter IP address of the host";
  for (int i = 0; i < n; ++i) {
    AddLabel(form, Sprintf("- host [%d]:", i));
    AddSlotText(form, "  address", hostSlots_, i, &hostSlot::address, addressHint);
    handler_->BuildHostExtras(ctx_, form, hostSlots_, i);
    if (!data_.SSHGlobalCreds || data_.HostInfoWithSharedCreds) {
      AddLabel(form, "  host_info:");
      AddSlotText(form, "    ssh_user", hostSlots_, i, &hostSlot::sshUser, "SSH username for this host");
      AddSlotText(form, "    ssh_key_path", hostSlots_, i, &hostSlot::sshKey, "e.g. /home/admin/id_rsa");
      AddSlotText(form, "    ssh_password", hostSlots_, i, &hostSlot::sshPassword,
                  "SSH password (not recommended)", true);
      AddSlotText(form, "    ssh_port", hostSlots_, i, &hostSlot::sshPort, "default 22");
    }
    handler_->BuildHostTrailingFields(ctx_, form, hostSlots_, i);
    // Remove buttons appear only with two or more hosts, so the last host can't be removed. The
    // click only queues RemoveHost, because the rebuild clears the form that holds the button
    // being pressed.
    if (n > 1) {
      form.AddButton(Sprintf("[ - Remove Host %d ]", i),
                     [this, i]() { app_.QueueUpdate([this, i]() { RemoveHost(i); }); });
    }
  }
  // 0 means no limit. For example, with MaxHosts 3 and three slots, no add button is built until a
  // host is removed.
  const int maxHosts = handler_->MaxHosts();
  if (maxHosts == 0 || n < maxHosts) {
    form.AddButton("[ + Add Host ]", [this]() { app_.QueueUpdate([this]() { AddHost(); }); });
  }
}

// A stale index is ignored. After the rebuild, focus goes to the first item, but only when neither
// the exit dialog nor the preferences page has the screen.
void EditorSession::RemoveHost(int index) {
  if (index < 0 || index >= static_cast<int>(hostSlots_.size())) return;
  hostSlots_.erase(hostSlots_.begin() + index);
  BuildHostsForm();
  hostsForm_->SetFocusIndex(0);
  if (!exitDialogOpen_ && !prefsOpen_) app_.SetFocus(*hostsForm_);
}

void EditorSession::AddHost() {
  hostSlots_.emplace_back();
  BuildHostsForm();
  hostsForm_->SetFocusIndex(0);
  if (!exitDialogOpen_ && !prefsOpen_) app_.SetFocus(*hostsForm_);
}

// Builds the CA certificate field, then the permission switches, then, only for products with host
// entries, one block per entry slot. Entries get a remove button at any count, so that list may
// end up empty.
void EditorSession::BuildAdditionalForm() {
  Form& form = *additionalForm_;
  FormData* d = &data_;
  form.Clear(true);
  AddFieldWithDefault(form, "ca_cert_files", d->CaCertFiles, ctx_.PhOf("ca_cert_files"),
                      [d](const std::string& t) { d->CaCertFiles = t; });
  AddPermissions(form, d);
  if (!handler_->HasHostEntries()) return;
  AddLabel(form, "");
  AddLabel(form, "host_entries:");
  const int n = static_cast<int>(entrySlots_.size());
  for (int i = 0; i < n; ++i) {
    AddSlotText(form, "  - host_name", entrySlots_, i, &hostEntrySlot::hostname, "e.g. server.example.com");
    AddSlotText(form, "    ip_address", entrySlots_, i, &hostEntrySlot::ip, "e.g. 192.168.1.1");
    form.AddButton(Sprintf("  [ - Remove Entry %d ]", i),
                   [this, i]() { app_.QueueUpdate([this, i]() { RemoveEntry(i); }); });
  }
  form.AddButton("  [ + Add Host Entry ]", [this]() { app_.QueueUpdate([this]() { AddEntry(); }); });
}

void EditorSession::RemoveEntry(int index) {
  if (index < 0 || index >= static_cast<int>(entrySlots_.size())) return;
  entrySlots_.erase(entrySlots_.begin() + index);
  BuildAdditionalForm();
  additionalForm_->SetFocusIndex(0);
  if (!exitDialogOpen_ && !prefsOpen_) app_.SetFocus(*additionalForm_);
}

void EditorSession::AddEntry() {
  entrySlots_.emplace_back();
  BuildAdditionalForm();
  additionalForm_->SetFocusIndex(0);
  if (!exitDialogOpen_ && !prefsOpen_) app_.SetFocus(*additionalForm_);
}

}  // namespace quarn::gui
