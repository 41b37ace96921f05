// A mailbox as the mapistore tool reads it from JSON and writes it back: the
// store's properties and the folder tree below the root folder, with each
// folder's messages and associated items, their recipients and attachments
// (embedded messages nested to any depth the reader allows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapi/objects/prop_value.h"
#include "mapi/local_store/store_file.h"

struct MailboxProp {
  ULONG tag = 0;  // PROP_TAG(type, id); a named property's id is 0 until the store maps it
  bool named = false;
  NamedKey name;
  PropVal value;
};
using MailboxProps = std::vector<MailboxProp>;

struct MailboxMessage;

struct MailboxAttach {
  MailboxProps props;
  // The bytes of a "file" member, read from below the document's folder and
  // written to PR_ATTACH_DATA_BIN through a property stream.
  bool has_file = false;
  std::string file_data;
  std::unique_ptr<MailboxMessage> embedded;
};

struct MailboxMessage {
  // The bytes of an "eml" member: the message is first converted from this
  // MIME text, then its listed properties are set over what that gave.
  bool has_eml = false;
  std::string eml;
  MailboxProps props;
  std::vector<MailboxProps> recipients;
  std::vector<MailboxAttach> attachments;
};

struct MailboxFolder {
  std::string name;  // UTF-8; empty for the root folder
  MailboxProps props;
  std::vector<MailboxMessage> messages;
  std::vector<MailboxMessage> associated;
  std::vector<MailboxFolder> folders;
};

struct Mailbox {
  // Adds the default folders below "Top of Information Store" (those the
  // document does not list) and records their ids on the store and Inbox.
  bool default_folders = false;
  MailboxProps store_props;
  MailboxFolder root;
};

// The folder below the root that holds the default folders.
constexpr char kTopOfInformationStore[] = "Top of Information Store";

// The deepest chain of embedded messages a document may hold.
constexpr int kMaxEmbeddingDepth = 32;
