// A local store made of a PST's mail copied many times: the PST's mail
// folders (below its IPM subtree) read as MIME through the store layer's
// converter, then written into a new local store with every message copied
// N times, each copy under a Message-ID of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/hresult.h"

struct SampleMessage {
  std::string mime;
  // The item's own Message-ID (PR_INTERNET_MESSAGE_ID) without its angle
  // brackets; "" when it has none (its MIME then carries one made up by
  // the converter, different on every conversion).
  std::string message_id;
  int32_t message_flags = 0;  // PR_MESSAGE_FLAGS (read, unsent, ...)
};

struct SampleFolder {
  // Display names from below the IPM subtree ("Inbox", "Inbox/Projects").
  std::vector<std::string> path;
  std::vector<SampleMessage> messages;
};

// Reads every e-mail (notes, posts and meeting messages with their
// subclasses) of the folders of a
// PST (a ".pst" name) or a local store, in folder and table order. A PST is
// opened in place: it must be writable, since the store layer keeps an
// overlay file beside it.
HRESULT ReadStoreMail(const std::string& pst_path, std::vector<SampleFolder>* folders, std::string* error);

// An item of the store by its class and names.
struct SampleItem {
  std::string message_class;  // PR_MESSAGE_CLASS
  std::string subject;        // PR_SUBJECT ("" without)
  std::string display_name;   // PR_DISPLAY_NAME ("" without)
  std::string photo;          // a contact's picture (contact_picture.h), "" without
};

// Every item of the folders below the IPM subtree whose class is one of the
// classes or a subclass of one ("IPM.Appointment", "IPM.Contact"...), in
// folder and table order, contacts with their picture. A PST is opened in
// place, as by ReadStoreMail.
HRESULT ReadStoreItems(const std::string& path, const std::vector<std::string>& classes,
                       std::vector<SampleItem>* items, std::string* error);

// The Message-ID of copy `copy` of a message: copy 0 keeps the original
// (one is made from the folder and position when it has none); later copies
// add ".copy<n>" before the "@".
std::string SampleMessageId(const std::string& original, const SampleFolder& folder, size_t index, int copy);

// Writes a new local store (MAPI_E_COLLISION when the path exists) holding
// `copies` copies of every message, the copies of a message side by side,
// with the default folders; the folders keep their names and nesting below
// "Top of Information Store".
HRESULT WriteSampleStore(const std::vector<SampleFolder>& folders, int copies, const std::string& store_path,
                         std::string* error);

// The number of messages the store would hold.
size_t SampleMessageCount(const std::vector<SampleFolder>& folders, int copies);
