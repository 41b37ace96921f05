// A store with one message to convert, built through the store's own
// interfaces, and helpers to run the converter and parse its output back.
#pragma once

#include <gmime/gmime.h>

#include <functional>
#include <string>
#include <vector>

#include "mapi/mime/iconverter_session.h"
#include "mapi/mime/converter_session.h"
#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_tags.h"
#include "store_test_support.h"

// Gives conversion tests a store with an Inbox and a converter, and the helpers to fill a message
// and run it through. A test takes a message from NewMessage, fills it with the static setters,
// and passes it to Convert for MIME text or to Import for the way back; both go through a memory
// stream. The free functions then read tables or take the MIME text apart. The setters assert
// inside their own void functions, so a failed one ends only itself and the test goes on unless it
// checks for that.
class MimeFixture : public StoreFixture {
 protected:
  void SetUp() override {
    // The base comes first because NewFolder needs the store it sets up.
    StoreFixture::SetUp();
    inbox_ = NewFolder(u"Inbox");
    ConverterSession* session = nullptr;
    ASSERT_EQ(S_OK, ConverterSession::CreateInstance(&session));
    converter_.Attach(session);
    int counter = 0;
    // Tokens are numbered instead of random, so output can be compared literally: the first one
    // asked for is "token1". The counter lives inside the lambda and starts afresh for each test.
    converter_->SetTokenSource([counter]() mutable { return "token" + std::to_string(++counter); });
  }
  void TearDown() override {
    // The converter and the folder are let go before the base takes down the store they belong to.
    converter_.Release();
    inbox_.Release();
    StoreFixture::TearDown();
  }

 public:
  RefPtr<IMessage> NewMessage() {
    IMessage* raw = nullptr;
    // The message exists only as an open object so far; it enters the folder's contents table once
    // the caller saves it.
    EXPECT_EQ(S_OK, inbox_->CreateMessage(nullptr, 0, &raw));
    return RefPtr<IMessage>(raw);
  }

  static void SetBinary(IMAPIProp* prop, ULONG tag, const std::string& bytes) {
    SPropValue value{};
    value.ulPropTag = tag;
    // The length is passed explicitly, so zero bytes inside the data survive. The property only
    // points at the caller's bytes, which have to live until HrSetOneProp returns.
    value.Value.bin.cb = static_cast<ULONG>(bytes.size());
    value.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
    ASSERT_EQ(S_OK, HrSetOneProp(prop, &value));
  }
  static void SetTime(IMAPIProp* prop, ULONG tag, int64_t filetime) {
    SPropValue value{};
    value.ulPropTag = tag;
    // A FILETIME holds its 64 bits in two halves. 0x01D0000080000000, for example, is split into
    // low 0x80000000 and high 0x01D00000.
    value.Value.ft.dwLowDateTime = static_cast<uint32_t>(filetime);
    value.Value.ft.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(filetime) >> 32);
    ASSERT_EQ(S_OK, HrSetOneProp(prop, &value));
  }
  static void SetBool(IMAPIProp* prop, ULONG tag, bool flag) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.b = flag ? 1 : 0;
    ASSERT_EQ(S_OK, HrSetOneProp(prop, &value));
  }
  // A PS_INTERNET_HEADERS property, written as 8-bit text.
  static void SetInternetHeader(IMAPIProp* prop, const std::u16string& name, const std::string& value) {
    GUID set = PS_INTERNET_HEADERS;
    MAPINAMEID id{};
    id.lpguid = &set;
    id.ulKind = MNID_STRING;
    // MAPINAMEID takes a non-const pointer, so the name is copied into a local that outlives the
    // lookup.
    std::u16string copy = name;
    id.Kind.lpwstrName = copy.data();
    LPMAPINAMEID ids[] = {&id};
    LPSPropTagArray tags = nullptr;
    // MAPI_CREATE registers the name when the store has no id for it yet, so a header's first use
    // works too.
    ASSERT_EQ(S_OK, prop->GetIDsFromNames(1, ids, MAPI_CREATE, &tags));
    SPropValue v{};
    // The lookup yields an id without a property type, so the type is put in here. The tag has to
    // be read before the array is freed two lines below.
    v.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_STRING8);
    v.Value.lpszA = const_cast<char*>(value.c_str());
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, HrSetOneProp(prop, &v));
  }

  struct Recipient {
    ULONG type;
    std::u16string name;
    std::u16string addrtype;
    std::u16string email;
    std::u16string smtp;  // empty: none
  };
  // Builds the address list out of pointers only. The texts stay in the caller's recipients and
  // the property arrays in rows, so both must stay unchanged until ModifyRecipients returns.
  static void AddRecipients(IMessage* message, const std::vector<Recipient>& recipients) {
    std::vector<std::vector<SPropValue>> rows;
    // Iterating by reference matters: with a copy for each round, the row's pointers would refer
    // to strings that are gone after it.
    for (const Recipient& r : recipients) {
      std::vector<SPropValue> row(4);
      row[0].ulPropTag = PR_RECIPIENT_TYPE;
      row[0].Value.l = static_cast<LONG>(r.type);
      row[1].ulPropTag = PR_DISPLAY_NAME_W;
      row[1].Value.lpszW = const_cast<char16_t*>(r.name.c_str());
      row[2].ulPropTag = PR_ADDRTYPE_W;
      row[2].Value.lpszW = const_cast<char16_t*>(r.addrtype.c_str());
      row[3].ulPropTag = PR_EMAIL_ADDRESS_W;
      row[3].Value.lpszW = const_cast<char16_t*>(r.email.c_str());
      // The fifth column is added only when there is an SMTP address, so a recipient without one
      // lacks the property instead of holding an empty text.
      if (!r.smtp.empty()) {
        SPropValue smtp{};
        smtp.ulPropTag = PR_SMTP_ADDRESS_W;
        smtp.Value.lpszW = const_cast<char16_t*>(r.smtp.c_str());
        row.push_back(smtp);
      }
      rows.push_back(row);
    }
    // An ADRLIST ends in an array of variable length, so its size in bytes depends on the number
    // of rows. The vector owns that memory and frees it on every way out.
    std::vector<char> buffer(CbNewADRLIST(static_cast<ULONG>(rows.size())));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    list->cEntries = static_cast<ULONG>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Taken only after all rows are in place, since another push_back on a row or on rows could
      // move what these pointers refer to. The count is 4, or 5 with an SMTP address.
      list->aEntries[i] = ADRENTRY{0, static_cast<ULONG>(rows[i].size()), rows[i].data()};
    }
    ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, list));
  }

  static void SetSender(IMessage* message, const std::u16string& name, const std::u16string& smtp) {
    // The represented author and the actual sender get the same name and address, so the message
    // does not look sent on behalf of somebody else.
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENT_REPRESENTING_NAME_W, name));
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP"));
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, smtp));
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENDER_NAME_W, name));
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENDER_ADDRTYPE_W, u"SMTP"));
    ASSERT_EQ(S_OK, SetUnicode(message, PR_SENDER_EMAIL_ADDRESS_W, smtp));
  }

  // Adds an attachment by value (and returns its number).
  static void AddFile(IMessage* message, const std::u16string& name, const std::u16string& mime_tag,
                      const std::string& data, const std::u16string& content_id = u"") {
    ULONG number = 0;
    IAttach* raw = nullptr;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &raw));
    RefPtr<IAttach> attach(raw);
    ASSERT_EQ(S_OK, SetLong(attach.get(), PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    ASSERT_EQ(S_OK, SetUnicode(attach.get(), PR_ATTACH_LONG_FILENAME_W, name));
    // An empty argument leaves the property unset, so a test can cover attachments that have no
    // media type or content id at all.
    if (!mime_tag.empty()) {
      ASSERT_EQ(S_OK, SetUnicode(attach.get(), PR_ATTACH_MIME_TAG_W, mime_tag));
    }
    if (!content_id.empty()) {
      ASSERT_EQ(S_OK, SetUnicode(attach.get(), PR_ATTACH_CONTENT_ID_W, content_id));
    }
    SetBinary(attach.get(), PR_ATTACH_DATA_BIN, data);
    // This commits the attachment to its message; saving the message itself is left to the caller.
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }

  // The embedded message of a new attachment, open for writing; the caller
  // saves it, then calls the returned attachment's SaveChanges.
  static RefPtr<IMessage> AddEmbedded(IMessage* message, RefPtr<IAttach>* attach) {
    ULONG number = 0;
    IAttach* raw = nullptr;
    EXPECT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &raw));
    // The caller's holder takes over the attachment before the embedded message is opened from it,
    // because the attachment is needed again for its own SaveChanges.
    attach->Attach(raw);
    void* opened = nullptr;
    // A new attachment has no embedded message yet, so MAPI_CREATE is needed to make one.
    EXPECT_EQ(S_OK, (*attach)->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &opened));
    return RefPtr<IMessage>(static_cast<IMessage*>(opened));
  }

  HRESULT Convert(IMessage* message, ULONG flags, std::string* mime) {
    MemoryStream* raw = nullptr;
    EXPECT_EQ(S_OK, MemoryStream::CreateInstance(&raw));
    RefPtr<MemoryStream> stream(raw);
    // The result is kept and returned, not asserted, so tests can expect failures. Whatever
    // reached the stream by then is still copied out.
    const HRESULT hr = converter_->MAPIToMIMEStm(message, stream.get(), flags);
    mime->assign(stream->GetSize(), '\0');
    // Writing leaves the position at the end, and a read from there would return nothing.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    uint32_t got = 0;
    if (!mime->empty()) stream->Read(mime->data(), static_cast<uint32_t>(mime->size()), &got);
    return hr;
  }

  HRESULT Import(const std::string& mime, IMessage* message) {
    MemoryStream* raw = nullptr;
    EXPECT_EQ(S_OK, MemoryStream::CreateInstance(&raw));
    RefPtr<MemoryStream> stream(raw);
    stream->Write(mime.data(), static_cast<uint32_t>(mime.size()), nullptr);
    // Rewound for the same reason as in Convert: the converter reads from the current position.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return converter_->MIMEToMAPI(stream.get(), message, nullptr, 0);
  }

  static constexpr ULONG kMigrationFlags = CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_GLOBAL_MESSAGE;

  RefPtr<IMAPIFolder> inbox_;
  RefPtr<ConverterSession> converter_;
};

// Calls visit with the given columns of every row of the folder's contents
// (or, with hierarchy, its subfolders), in table order.
inline void ForEachRow(IMAPIFolder* folder, bool hierarchy, std::vector<ULONG> tags,
                       const std::function<void(const SPropValue*)>& visit) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, hierarchy ? folder->GetHierarchyTable(0, &raw) : folder->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  if (!table) return;
  // An SPropTagArray is a count followed by that many tags, all of them ULONG, so putting the
  // count in front gives the vector this layout: tags A and B become 2, A, B. The parameter is a
  // copy, so the caller's list is untouched.
  tags.insert(tags.begin(), static_cast<ULONG>(tags.size()));
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<const SPropTagArray*>(tags.data()), nullptr, nullptr, 0,
                                 &rows));
  // After a failed query rows is still null, and then nothing is visited.
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) visit(rows->aRow[i].lpProps);
  // The pointers handed to visit die here, so a visitor has to copy what it wants to keep.
  FreeProws(rows);
}

// Parses MIME text with GMime; null when it cannot.
inline GMimeMessage* ParseMime(const std::string& mime) {
  EnsureGMimeInitialized();
  // The memory stream makes its own copy of the text, so mime need not outlive this call.
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  // The caller owns the returned message and has to release it, for instance through a
  // GObjectHolder.
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

// The header lines of the top-level header block that start with name.
inline std::vector<std::string> HeaderLines(const std::string& mime, const std::string& name) {
  std::vector<std::string> lines;
  // The first blank line ends the search, so lines in the body and headers of inner parts do not
  // count. The last header's line break lies exactly at end, and stepping over it ends the loop.
  const size_t end = mime.find("\r\n\r\n");
  size_t pos = 0;
  while (pos < end) {
    size_t eol = mime.find("\r\n", pos);
    const std::string line = mime.substr(pos, eol - pos);
    // The colon is part of the comparison: "To" is checked as "To:" and does not match "Topic: x".
    // Case matters, and a folded header yields its first line only.
    if (line.compare(0, name.size() + 1, name + ":") == 0) lines.push_back(line);
    pos = eol + 2;
  }
  return lines;
}
