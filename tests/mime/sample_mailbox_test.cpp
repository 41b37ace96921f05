// The demo's sample mailbox: every EML file it names goes through the mailbox
// import (MIMEToMAPI into a new store) and back out through MAPIToMIMEStm,
// and what a reader sees of each message must survive the trip.
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/exports/mapi_exports.h"
#include "platform/file_system.h"

#include "mime_test_support.h"

namespace {

const std::string kSampleFolder = MIVEX_SOURCE_DIR "/data/sample_mailbox";

// Turns CRLF into LF, keeps a lone CR inside the text, and trims trailing spaces and line ends, so
// different line endings do not count as a change: "Hi" followed by a space and two CRLFs becomes
// "Hi".
std::string Normalized(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string DecodedBytes(GMimePart* part) {
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
  // A part can come without content; it then counts as an empty file.
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// What a reader sees of a message, in a form two parses can compare.
struct Summary {
  std::string subject;
  std::string message_id;
  // Unix seconds, so the same instant written in two time zones is equal. A message without a date
  // has 0.
  int64_t date = 0;
  // Sets, so the order of recipients and repeated entries are ignored.
  std::map<std::string, std::set<std::string>> addresses;  // header -> "name <addr>"
  bool has_text = false, has_html = false;
  std::string text, html;
  std::set<std::pair<std::string, std::string>> files;  // name, bytes
  std::set<std::string> related_ids;  // Content-IDs of parts under multipart/related
  // Unlike the sets above, compared in order.
  std::vector<Summary> embedded;

  // Covers each field and, through embedded, nested messages to any depth. A field added here
  // joins the comparison by itself, but Describe has to be extended by hand.
  bool operator==(const Summary&) const = default;
};

void PutAddresses(InternetAddressList* list, std::set<std::string>* out) {
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // Group members are listed directly under the header, and the group's own name is not kept.
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      PutAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    const std::string addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    const char* name = internet_address_get_name(address);
    // An absent or empty name is replaced by the address, so a mailbox with no name and one with
    // its address as the name give the same entry.
    out->insert(std::string(name != nullptr && *name != '\0' ? name : addr.c_str()) + " <" + addr + ">");
  }
}

// Needed ahead of Walk: an embedded message sends Walk back into Summarize.
Summary Summarize(GMimeMessage* message);

// Sorts each leaf into the first kind that fits: embedded message, file, or body text. The order
// of the checks matters, since a named text/plain part must count as a file and not as the body.
// under_related speaks of the direct parent alone.
void Walk(GMimeObject* object, bool under_related, Summary* out) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool related = g_mime_content_type_is_type(type, "multipart", "related");
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i) {
      // Passes this multipart's own answer and not the inherited one: an alternative inside a
      // related starts again with false.
      Walk(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), related, out);
    }
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) out->embedded.push_back(Summarize(inner));
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  const char* id = g_mime_object_get_content_id(object);
  // Noted before the name is looked at, so an inline image with a file name lands in both
  // related_ids and files.
  if (under_related && id != nullptr) out->related_ids.insert(id);
  const char* name = g_mime_part_get_filename(part);
  const char* disposition = g_mime_object_get_disposition(object);
  if (name != nullptr) {
    out->files.insert({name, DecodedBytes(part)});
    return;
  }
  // Keeps an unnamed text attachment from being taken for the body.
  if (disposition != nullptr && strcasecmp(disposition, "attachment") == 0) return;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // Each tuple points into out. The first part of a kind wins; a later one of the same kind finds
  // seen set and is passed over.
  for (auto [subtype, seen, text] : {std::tuple{"plain", &out->has_text, &out->text},
                                     std::tuple{"html", &out->has_html, &out->html}}) {
    if (g_mime_content_type_is_type(type, "text", subtype) && !*seen && GMIME_IS_TEXT_PART(object)) {
      GStringHolder content(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
      *text = Normalized(content.str());
      *seen = true;
      return;
    }
  }
}

Summary Summarize(GMimeMessage* message) {
  Summary out;
  const char* subject = g_mime_message_get_subject(message);
  out.subject = subject != nullptr ? subject : "";
  const char* id = g_mime_message_get_message_id(message);
  out.message_id = id != nullptr ? id : "";
  GDateTime* date = g_mime_message_get_date(message);
  out.date = date != nullptr ? g_date_time_to_unix(date) : 0;
  // Indexing creates the four keys even for missing headers, so an absent Cc and an empty one
  // compare equal.
  PutAddresses(g_mime_message_get_from(message), &out.addresses["From"]);
  PutAddresses(g_mime_message_get_to(message), &out.addresses["To"]);
  PutAddresses(g_mime_message_get_cc(message), &out.addresses["Cc"]);
  PutAddresses(g_mime_message_get_bcc(message), &out.addresses["Bcc"]);
  if (GMimeObject* body = g_mime_message_get_mime_part(message); body != nullptr) Walk(body, false, &out);
  return out;
}

// Gives a mismatch a readable form, two spaces deeper per embedded level. Files appear by name and
// size and not by content, which is why CheckFolder also compares the summaries themselves.
std::string Describe(const Summary& s, int depth = 0) {
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  std::string text = pad + "subject: " + s.subject + "\n" + pad + "id: " + s.message_id + "\n" + pad +
                     "date: " + std::to_string(s.date) + "\n";
  for (const auto& [header, list] : s.addresses) {
    text += pad + header + ":";
    for (const std::string& a : list) text += " [" + a + "]";
    text += "\n";
  }
  text += pad + "text(" + std::to_string(s.has_text) + "): " + s.text + "\n";
  text += pad + "html(" + std::to_string(s.has_html) + "): " + s.html + "\n";
  for (const auto& [name, bytes] : s.files) text += pad + "file: " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  for (const std::string& id : s.related_ids) text += pad + "related: " + id + "\n";
  for (const Summary& inner : s.embedded) text += pad + "embedded:\n" + Describe(inner, depth + 1);
  return text;
}

class SampleMailbox : public MimeFixture {
 protected:
  // The object whose entry id the value holds; the caller owns the reference.
  static IUnknown* Open(IMAPIFolder* folder, const SPropValue& entry_id) {
    ULONG type = 0;
    IUnknown* opened = nullptr;
    EXPECT_EQ(S_OK, folder->OpenEntry(entry_id.Value.bin.cb, reinterpret_cast<const ENTRYID*>(entry_id.Value.bin.lpb),
                                      nullptr, 0, &type, &opened));
    return opened;
  }

  // The store folder at the path of names below the root.
  RefPtr<IMAPIFolder> OpenPath(IMAPIFolder* start, const std::vector<std::string>& names) {
    RefPtr<IMAPIFolder> folder(start);
    // The RefPtr takes over the pointer without adding a reference, so this one pays for its
    // release and the caller keeps its own.
    start->AddRef();
    for (const std::string& name : names) {
      RefPtr<IMAPIFolder> next;
      ForEachRow(folder.get(), true, {PR_ENTRYID, PR_DISPLAY_NAME_W}, [&](const SPropValue* props) {
        // Columns arrive in the order asked for, the entry id first. A property that is missing
        // has another type in its tag, so the type is checked before the string is read.
        if (PROP_TYPE(props[1].ulPropTag) != PT_UNICODE || Utf16ToUtf8(props[1].Value.lpszW) != name) return;
        next.Attach(static_cast<IMAPIFolder*>(Open(folder.get(), props[0])));
      });
      if (!next) {
        ADD_FAILURE() << "no folder " << name;
        return RefPtr<IMAPIFolder>();
      }
      folder = std::move(next);
    }
    return folder;
  }

  // The folder's messages by their Internet message ids.
  std::map<std::string, RefPtr<IMessage>> MessagesById(IMAPIFolder* folder) {
    std::map<std::string, RefPtr<IMessage>> out;
    ForEachRow(folder, false, {PR_ENTRYID, PR_INTERNET_MESSAGE_ID_W}, [&](const SPropValue* props) {
      if (PROP_TYPE(props[1].ulPropTag) != PT_UNICODE) return;
      // Keys keep their angle brackets. Two messages with one id share a slot, which makes the map
      // smaller and trips the count in CheckFolder.
      out[Utf16ToUtf8(props[1].Value.lpszW)].Attach(static_cast<IMessage*>(Open(folder, props[0])));
    });
    return out;
  }

  // Checks every EML-backed message of the mailbox folder against its copy
  // in the store folder; returns how many were checked.
  int CheckFolder(const MailboxFolder& source, IMAPIFolder* stored) {
    int checked = 0;
    std::map<std::string, RefPtr<IMessage>> by_id = MessagesById(stored);
    const auto with_eml = std::count_if(source.messages.begin(), source.messages.end(),
                                        [](const MailboxMessage& m) { return m.has_eml; });
    // Catches lost, surplus and merged messages. Messages without an EML fit in here only if they
    // carry no Internet message id, since MessagesById skips those.
    EXPECT_EQ(static_cast<size_t>(with_eml), by_id.size()) << source.name;
    for (const MailboxMessage& message : source.messages) {
      if (!message.has_eml) continue;
      GObjectHolder<GMimeMessage> original(ParseMime(message.eml));
      // Expectations with continue, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_TRUE(original);
      if (!original) continue;
      const Summary expected = Summarize(original.get());
      SCOPED_TRACE(expected.subject);
      // GMime gives the id bare, while the store keeps it in angle brackets.
      auto found = by_id.find("<" + expected.message_id + ">");
      EXPECT_NE(by_id.end(), found);
      if (found == by_id.end()) continue;
      std::string mime;
      EXPECT_EQ(S_OK, Convert(found->second.get(), kMigrationFlags, &mime));
      GObjectHolder<GMimeMessage> written(ParseMime(mime));
      EXPECT_TRUE(written) << mime;
      if (!written) continue;
      const Summary actual = Summarize(written.get());
      EXPECT_EQ(Describe(expected), Describe(actual)) << mime;
      EXPECT_TRUE(expected == actual);
      ++checked;
    }
    for (const MailboxFolder& child : source.folders) {
      RefPtr<IMAPIFolder> next = OpenPath(stored, {child.name});
      if (next) checked += CheckFolder(child, next.get());
    }
    return checked;
  }
};

TEST_F(SampleMailbox, EveryMessageKeepsWhatAReaderSeesThroughTheStoreAndBack) {
  std::string text;
  ASSERT_EQ(0, ReadWholeFile(kSampleFolder + "/mailbox.json", &text));
  Mailbox mailbox;
  std::string error;
  ASSERT_EQ(S_OK, ReadMailboxJson(text, kSampleFolder, &mailbox, &error)) << error;
  const std::string store_path = (folder_ / "sample.db").string();
  ASSERT_EQ(S_OK, ImportMailbox(mailbox, store_path, &error)) << error;

  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenLocalMsgStore(store_path.c_str(), 0, store.Receive()));
  ULONG type = 0;
  IUnknown* root = nullptr;
  // An entry id of zero length asks for the store's root folder.
  ASSERT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, 0, &type, &root));
  RefPtr<IMAPIFolder> root_folder(static_cast<IMAPIFolder*>(root));
  // A fixed total, so a walk that finds nothing to check cannot pass.
  EXPECT_EQ(12, CheckFolder(mailbox.root, root_folder.get()));

  // The default folders are there and the store records where they are.
  for (const char* name : {"Inbox", "Sent Items", "Deleted Items", "Calendar", "Contacts", "Drafts"}) {
    EXPECT_TRUE(OpenPath(root_folder.get(), {kTopOfInformationStore, name})) << name;
  }
  LPSPropValue subtree = nullptr;
  EXPECT_EQ(S_OK, HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &subtree));
  MAPIFreeBuffer(subtree);
  // The message class the document sets wins over the one the MIME gave.
  RefPtr<IMAPIFolder> inbox = OpenPath(root_folder.get(), {kTopOfInformationStore, "Inbox"});
  ASSERT_TRUE(inbox);
  auto messages = MessagesById(inbox.get());
  // Fatal, because indexing the map with an absent id below would insert a null message.
  ASSERT_EQ(1u, messages.count("<meeting-req-12@northwind.example>"));
  LPSPropValue message_class = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(messages["<meeting-req-12@northwind.example>"].get(), PR_MESSAGE_CLASS_W, &message_class));
  EXPECT_EQ(u"IPM.Schedule.Meeting.Request", std::u16string(message_class->Value.lpszW));
  MAPIFreeBuffer(message_class);
}

}  // namespace
