/*
 * Translates between a capability mask and four check boxes. The constructor ticks the boxes from
 * the mask and OnOk builds a new mask from them, both by walking kBoxes; until then Caps returns
 * the value passed in.
 */
#include "mivex_ui/imap_capabilities_dialog.h"

#include <iterator>

#include "imap_migration/imap_server_types.h"

namespace {

constexpr ControlSpec kControls[] = {
    {ImapCapabilitiesDialog::kBySize, ControlKind::kCheckBox, u"By message &size", nullptr, nullptr, nullptr},
    {ImapCapabilitiesDialog::kByDeleted, ControlKind::kCheckBox, u"By &DELETED flags", nullptr, nullptr, nullptr},
    {ImapCapabilitiesDialog::kByDate, ControlKind::kCheckBox, u"By date &range", nullptr, nullptr, nullptr},
    {ImapCapabilitiesDialog::kByRange, ControlKind::kCheckBox, u"By message &ID range", nullptr, nullptr, nullptr},
};

struct Box {
  int id;
  uint32_t bit;
};
// Pairs each box with its bit. A box added to kControls needs an entry here too, or its state is
// neither set nor read.
constexpr Box kBoxes[] = {
    {ImapCapabilitiesDialog::kBySize, kImapCapsSearchBySize},
    {ImapCapabilitiesDialog::kByDeleted, kImapCapsSearchDeleted},
    {ImapCapabilitiesDialog::kByDate, kImapCapsSearchByDate},
    {ImapCapabilitiesDialog::kByRange, kImapCapsSearchByRange},
};

}  // namespace

ImapCapabilitiesDialog::ImapCapabilitiesDialog(uint32_t caps)
    : ModalDialogModel(134, u"IMAP Server Capabilities", kControls), caps_(caps) {
  for (const Box& box : kBoxes) SetChecked(box.id, (caps & box.bit) != 0);
}

bool ImapCapabilitiesDialog::OnOk(WizardPrompts* /*prompts*/) {
  // Starts from zero, so any other bit in the original mask is dropped.
  caps_ = 0;
  for (const Box& box : kBoxes) {
    if (Control(box.id).checked) caps_ |= box.bit;
  }
  return true;
}
