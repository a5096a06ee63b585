/*
 * Holds the out-of-line parts of the shared product handler: the host base-dir field and the
 * permissions copy.
 */
#include "gui/tuiFamily.h"

namespace quarn::gui {

void familyHandler::BuildHostTrailingFields(FormContext&, Form& form, std::vector<hostSlot>& slots,
                                            int index) const {
  AddSlotField(form, "  host_base_dir", slots, index, &hostSlot::baseDir, "default $HOME");
}

namespace family {

lib::Permissions PermissionsToRecord(const PermissionsFormData& p) {
  lib::Permissions out;
  // Copies the four no_sudo switches one by one.
  out.Docker.NoSudo = p.Docker.NoSudo;
  out.FileOperations.NoSudo = p.FileOperations.NoSudo;
  out.System.NoSudo = p.System.NoSudo;
  out.Network.NoSudo = p.Network.NoSudo;
  return out;
}

}  // namespace family
}  // namespace quarn::gui
