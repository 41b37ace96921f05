// Whether an item found in a mail folder goes up as mail. Mail classes (and
// classes under "IPM" the system does not know) go up; an item with no class,
// or a class outside "IPM" it does not know, goes up when it carries what a
// mail carries (a subject, body, sender, submit or delivery time, or
// transport headers). Items of the other known kinds (contacts, calendar
// items, tasks, notes, distribution lists, reports, stored views) are left
// out, never uploaded as an empty mail: the reason says which.
#pragma once

#include <string>

#include "mapi/objects/mapi_interfaces.h"

struct MailFolderItemVerdict {
  bool mail = true;
  // Why the item stays out; empty for mail.
  std::u16string reason;
};

HRESULT JudgeMailFolderItem(IMessage* message, MailFolderItemVerdict* verdict);
