// The small dialog that edits the IMAP search capabilities: four boxes for
// the four search bits; OK rebuilds the bits from the boxes only.
#pragma once

#include <cstdint>

#include "mivex_ui/page_model.h"

class ImapCapabilitiesDialog : public ModalDialogModel {
 public:
  static constexpr int kBySize = 1210;
  static constexpr int kByDeleted = 1211;
  static constexpr int kByDate = 1212;
  static constexpr int kByRange = 1213;

  explicit ImapCapabilitiesDialog(uint32_t caps);
  bool OnOk(WizardPrompts* prompts) override;
  uint32_t Caps() const { return caps_; }

 private:
  uint32_t caps_;
};
