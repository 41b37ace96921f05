// MAPI messages to MIME text: the PST fixture's mails, the repairs made on
// the working copy, and the size limits before and after conversion.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mailsource/mailsource_support.h"
#include "mapi/mime/gmime_holders.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/email/email_upload_results.h"
#include "migration/email/migration_email_upload_listener.h"
#include "mivex/mapi_migration/email/migration_email_translator.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "platform/memory_stream.h"

namespace mailsource {
namespace {

// Rewinds before reading, so the text is whole wherever the stream was left. A null stream gives
// an empty string, which lets callers pass on the result of a failed translation without a check
// of their own.
std::string StreamText(MemoryStream* stream) {
  if (stream == nullptr) return std::string();
  std::string text(stream->GetSize(), '\0');
  EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
  uint32_t read = 0;
  EXPECT_EQ(S_OK, stream->Read(text.data(), static_cast<uint32_t>(text.size()), &read));
  return text;
}

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparison of the PST
// needs. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The caller owns the returned message and puts it in a GObjectHolder. The memory stream copies
// the buffer, so a temporary string may be passed in. Null means that no message could be built,
// so tests assert on the result before they use it.
GMimeMessage* Parse(const std::string& mime) {
  EnsureGMimeInitialized();
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

// Callback for g_mime_message_foreach, which also visits multiparts and other objects that are no
// leaf parts; those are skipped, as are parts without a file name, such as a plain body. The set
// passed through data keeps a repeated name once.
void CollectFileName(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  if (!GMIME_IS_PART(part)) return;
  const char* name = g_mime_part_get_filename(GMIME_PART(part));
  if (name != nullptr) static_cast<std::set<std::string>*>(data)->insert(name);
}

// A missing header and an empty one both give "", so comparing with "" is how the tests assert
// that a header was not written.
std::string Header(GMimeMessage* message, const char* name) {
  const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
  return value == nullptr ? std::string() : std::string(value);
}

// Builds translators with chosen limits and runs them on saved messages. The translators of one
// test share the named property cache, while each gets a converter session of its own.
class TranslatorTest : public MailSourceTest {
 protected:
  void TearDown() override {
    // The flag is global to the process and the size limit test leaves it set, so it is cleared
    // here before another test can see it.
    FLAGS_enable_mbox_logging = false;
    MailSourceTest::TearDown();
  }

  // A translator over the store with the limits.
  RefPtr<EmailMessageTranslator> Translator(IMsgStore* store, int32_t before = 26214400, int32_t after = 35882577,
                                            const char16_t* domain = kUserDomain,
                                            const char16_t* address = kUserAddress) {
    // Only the first call creates the cache, from the store passed then; later calls reuse it
    // whatever store they name. A test that needs the cache earlier may fill cache_ itself.
    if (!cache_) {
      EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache_.Receive()));
    }
    RefPtr<IConverterSession> converter;
    EXPECT_EQ(S_OK, CreateMimeConverterSession(converter.Receive()));
    return RefPtr<EmailMessageTranslator>(new EmailMessageTranslator(cache_.get(), converter.get(), before, after,
                                                                     domain, nullptr, nullptr, address));
  }
  // The MIME text of a saved message, or the failure.
  HRESULT Translate(EmailMessageTranslator* translator, IMAPIFolder* folder, const std::string& entry_id,
                    RefPtr<MemoryStream>* mime, IMsgStore* store) {
    // The message is opened anew for each translation, so the translator starts from what was
    // saved and not from changes left on another open object.
    RefPtr<IMessage> message = OpenMessage(store, entry_id);
    return translator->Translate(folder, message.get(), mime->Receive());
  }
  // The size the store computes for the message.
  LONG SizeOf(IMsgStore* store, const std::string& entry_id) {
    RefPtr<IMessage> message = OpenMessage(store, entry_id);
    LPSPropValue value = nullptr;
    EXPECT_EQ(S_OK, mapiprops::Mapi().HrGetOneProp(message.get(), PR_MESSAGE_SIZE, &value));
    const LONG size = value != nullptr ? value->Value.l : 0;
    // HrGetOneProp allocates the value it returns, so the size is copied out before the buffer is
    // freed.
    mapiprops::Mapi().MAPIFreeBuffer(value);
    return size;
  }
};

TEST_F(TranslatorTest, EveryPstMailTranslatesAndTheSourceStaysUnchanged) {
  RefPtr<IMsgStore> store = OpenPst("outlook-mail.pst");
  RefPtr<MigrationEmailUploadController> controller = Controller(store.get());
  const std::string pst = folder_.File("outlook-mail.pst");
  // Read after the store and the controller are open, so the comparison at the end covers what
  // translating does to the file, not what opening it does.
  const std::string pst_before = FileBytes(pst);
  // The controller's names are no write: no overlay is made for them.
  ASSERT_FALSE(std::filesystem::exists(pst + ".vxoverlay"));
  int translated = 0;
  std::string test_message_date;
  for (const char16_t* name : {u"Inbox", u"Sent Items"}) {
    RefPtr<MapiMigrationFolder> folder;
    ASSERT_EQ(S_OK, MapiMigrationFolder::CreateInstance(FolderAt(store.get(), {name}).get(), folder.Receive()));
    RefPtr<IMigrationMessageIterator> messages;
    ASSERT_EQ(S_OK, controller->GetMessagesForUpload(folder.get(), messages.Receive()));
    bool has_current = false;
    ASSERT_EQ(S_OK, messages->Reset(&has_current));
    // Reset and MoveNext both report through has_current whether a message is there, so an empty
    // folder skips the loop.
    while (has_current) {
      RefPtr<IMigrationMessage> message;
      ASSERT_EQ(S_OK, messages->GetCurrent(false, message.Receive()));
      CoTaskMemStringW subject;
      ASSERT_EQ(S_OK, message->GetMessageSubject(subject.Receive()));
      CoTaskMemStringW names;
      ASSERT_EQ(S_OK, message->GetAttachmentNames(names.Receive()));
      RefPtr<IStream> mime;
      ASSERT_EQ(S_OK, controller->TranslateMessage(folder.get(), message.get(), mime.Receive())) << Utf8(subject.get());
      GObjectHolder<GMimeMessage> parsed(Parse(StreamText(mime.get())));
      ASSERT_TRUE(parsed.get() != nullptr) << Utf8(subject.get());
      EXPECT_EQ("true", Header(parsed.get(), "X-Vorlix-Migrated"));
      const char* parsed_subject = g_mime_message_get_subject(parsed.get());
      // GMime gives null for a message without a subject; it is compared as an empty string, since
      // streaming or comparing a null pointer as text is not allowed.
      EXPECT_EQ(Utf8(subject.get()), parsed_subject != nullptr ? parsed_subject : "");
      std::set<std::string> files;
      g_mime_message_foreach(parsed.get(), CollectFileName, &files);
      std::string expected_names;
      for (const std::string& file : files) expected_names += file;
      // The names are listed as "[a.txt][b.doc]". This loop shows that each file in the MIME text
      // is listed, and the length check after it that nothing else is: 14 characters there, 10 for
      // the two names and 2 brackets for each.
      for (const std::string& file : files) {
        EXPECT_NE(std::string::npos, Utf8(names.get()).find("[" + file + "]")) << file;
      }
      EXPECT_EQ(Utf8(names.get()).size(), expected_names.size() + 2 * files.size()) << Utf8(names.get());
      if (Utf8(subject.get()) == "Microsoft Outlook Test Message") {
        GDateTime* date = g_mime_message_get_date(parsed.get());
        ASSERT_TRUE(date != nullptr);
        // Formatting in UTC makes the expected text independent of the offset the Date header
        // carries. The message keeps ownership of date, while the converted time and the formatted
        // text belong to the test and are freed below.
        GDateTime* utc = g_date_time_to_utc(date);
        gchar* text = g_date_time_format(utc, "%Y-%m-%d %H:%M:%S");
        test_message_date = text;
        g_free(text);
        g_date_time_unref(utc);
      }
      ++translated;
      ASSERT_EQ(S_OK, messages->MoveNext(&has_current));
    }
  }
  // The total over both folders guards against a loop that passes because it found no messages.
  EXPECT_EQ(14, translated);
  // A received item without a submit time keeps the day it arrived.
  EXPECT_EQ("2011-06-21 23:42:35", test_message_date);
  // Everything that may hold the store is let go before the file is read again, so a write made
  // only on closing would show up too.
  controller.Release();
  cache_.Release();
  store.Release();
  EXPECT_TRUE(FileBytes(pst) == pst_before);
  EXPECT_FALSE(std::filesystem::exists(pst + ".vxoverlay"));
}

class LocalTranslatorTest : public TranslatorTest {
 protected:
  // The base fixture is set up first and torn down last, so the folder and the store are released
  // while what they rest on still exists.
  void SetUp() override {
    TranslatorTest::SetUp();
    store_ = NewMailbox("translate.db");
    inbox_ = FolderAt(store_.get(), {u"Inbox"});
  }
  void TearDown() override {
    inbox_.Release();
    store_.Release();
    TranslatorTest::TearDown();
  }
  // Each call makes a new translator with the default limits. A failed translation is reported
  // here, and the caller then gets an empty string if no stream was made.
  std::string Mime(const std::string& entry_id) {
    RefPtr<MemoryStream> mime;
    EXPECT_EQ(S_OK, Translate(Translator(store_.get()).get(), inbox_.get(), entry_id, &mime, store_.get()));
    return StreamText(mime.get());
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> inbox_;
};

// The first message has a line break in its subject, a receipt request and no sender; the second
// is an unsent draft, also without a sender. Both go through the full translation and are checked
// in the parsed MIME text.
TEST_F(LocalTranslatorTest, HeadersSendersAndReceiptsAreRepaired) {
  SPropValue receipt{};
  receipt.ulPropTag = PR_READ_RECEIPT_REQUESTED;
  receipt.Value.b = 1;
  const std::string broken = SaveMessage(inbox_.get(), {TextProp(PR_SUBJECT_W, u"a\r\nb"),
                                                        TextProp(PR_MESSAGE_CLASS_W, u"IPM.Note"), receipt,
                                                        TimeProp(PR_MESSAGE_DELIVERY_TIME, Ticks(2020, 5, 4, 3, 2, 1))});
  GObjectHolder<GMimeMessage> parsed(Parse(Mime(broken)));
  ASSERT_TRUE(parsed.get() != nullptr);
  // The carriage return and the line feed each become one space, hence two spaces. Left in place,
  // they would end the header line in the middle of the subject.
  EXPECT_STREQ("a  b", g_mime_message_get_subject(parsed.get()));
  EXPECT_EQ("Unknown Sender <unknown@xp.local>", Header(parsed.get(), "From"));
  EXPECT_EQ("", Header(parsed.get(), "Disposition-Notification-To"));
  EXPECT_EQ("", Header(parsed.get(), "Return-Receipt-To"));
  // No submit time was saved, so the Date header has to come from the delivery time set above.
  GDateTime* utc = g_date_time_to_utc(g_mime_message_get_date(parsed.get()));
  gchar* date = g_date_time_format(utc, "%Y-%m-%d %H:%M:%S");
  EXPECT_STREQ("2020-05-04 03:02:01", date);
  g_free(date);
  g_date_time_unref(utc);

  const std::string draft = SaveMessage(inbox_.get(), {TextProp(PR_SUBJECT_W, u"draft"),
                                                       TextProp(PR_MESSAGE_CLASS_W, u"IPM.Note"),
                                                       LongProp(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT)});
  GObjectHolder<GMimeMessage> parsed_draft(Parse(Mime(draft)));
  ASSERT_TRUE(parsed_draft.get() != nullptr);
  // The unsent flag decides here: a draft without a sender gets a real address, where the
  // delivered message above got the placeholder.
  EXPECT_NE(std::string::npos, Header(parsed_draft.get(), "From").find("saqib.razzaq@xp.local"));
  EXPECT_EQ(std::string::npos, Header(parsed_draft.get(), "From").find("Unknown Sender"));

  // The source item itself is not changed by its translation.
  RefPtr<IMessage> source = OpenMessage(store_.get(), broken);
  EXPECT_EQ("a\r\nb", TextOf(source.get(), PR_SUBJECT_W));
  LPSPropValue value = nullptr;
  // HrGetOneProp fails for a missing property, so S_OK shows that the receipt request dropped from
  // the MIME text is still on the source.
  EXPECT_EQ(S_OK, mapiprops::Mapi().HrGetOneProp(source.get(), PR_READ_RECEIPT_REQUESTED, &value));
  mapiprops::Mapi().MAPIFreeBuffer(value);
}

// Calls the preparation step directly and reads the results from the same open object, without a
// conversion or a save between.
TEST_F(LocalTranslatorTest, PreparationOfTheWorkingCopy) {
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
  RefPtr<CalendarNamedPropTags> calendar;
  ASSERT_EQ(S_OK, cache_->GetCalendarNamedPropTags(calendar.Receive()));
  // The id of a named property is assigned by the store, so it is taken from the cache; only its
  // type is set to PT_LONG, for writing and reading it as a number.
  const ULONG busy = CHANGE_PROP_TYPE(calendar->PR_APPOINTMENT_INTENDED_BUSY_STATUS, PT_LONG);
  const uint64_t delivered = Ticks(2021, 3, 3, 3, 3, 3);
  const struct {
    const char* name;
    std::vector<SPropValue> props;
    LONG busy;          // -1: none afterwards
    bool delivery_time; // the submit time is the delivery time, else the creation time
  } kCases[] = {
      {"request", {TextProp(PR_MESSAGE_CLASS_W, u"IPM.Schedule.Meeting.Request")}, 2, false},
      {"request with status", {TextProp(PR_MESSAGE_CLASS_W, u"IPM.Schedule.Meeting.Request"), LongProp(busy, 3)}, 3,
       false},
      {"note", {TextProp(PR_MESSAGE_CLASS_W, u"IPM.Note"), TimeProp(PR_MESSAGE_DELIVERY_TIME, delivered)}, -1, true},
  };
  RefPtr<EmailMessageTranslator> translator = Translator(store_.get());
  for (const auto& c : kCases) {
    const std::string id = SaveMessage(inbox_.get(), c.props);
    RefPtr<IMessage> working = OpenMessage(store_.get(), id);
    ASSERT_EQ(S_OK, translator->PrepareMessageForConversionToMime(working.get())) << c.name;
    bool found = false;
    LONG status = 0;
    // A missing property is no error: the call still returns S_OK and found stays false, as the
    // note case expects. A request without a status gets 2, and one that has 3 keeps it.
    ASSERT_EQ(S_OK, GetPropertyLong(working.get(), busy, &found, &status));
    EXPECT_EQ(c.busy >= 0, found) << c.name;
    if (c.busy >= 0) {
      EXPECT_EQ(c.busy, status) << c.name;
    }
    FILETIME submitted{};
    FILETIME expected{};
    ASSERT_EQ(S_OK, GetPropertyTime(working.get(), PR_CLIENT_SUBMIT_TIME, &submitted));
    ASSERT_EQ(S_OK, GetPropertyTime(working.get(), c.delivery_time ? PR_MESSAGE_DELIVERY_TIME : PR_CREATION_TIME,
                                    &expected));
    EXPECT_EQ(FileTimeToTicks(expected), FileTimeToTicks(submitted)) << c.name;
    if (c.delivery_time) {
      // Comparing with the saved constant as well shows that preparation did not move the delivery
      // time itself, which the comparison of the two properties alone would miss.
      EXPECT_EQ(delivered, FileTimeToTicks(submitted));
    }
  }
}

TEST_F(LocalTranslatorTest, TheLimitBeforeConversionDecidesAlsoWithMboxRecords) {
  const std::string id = SaveMessage(inbox_.get(), {TextProp(PR_SUBJECT_W, u"sized"),
                                                    TextProp(PR_MESSAGE_CLASS_W, u"IPM.Note"),
                                                    TextProp(PR_BODY_W, u"Some text to convert.")});
  const LONG size = SizeOf(store_.get(), id);
  // The cases below use size - 1 as a limit, and a limit of 0 is refused as an invalid state, so
  // the size must be at least 2.
  ASSERT_GT(size, 1);
  EXPECT_EQ(26214400, FLAGS_max_msg_size_before_conversion_in_bytes);
  EXPECT_EQ(35882577, FLAGS_max_msg_size_after_conversion_in_bytes);
  const struct {
    int32_t before;
    int32_t after;
    bool mbox;
    HRESULT result;
    bool stream;
  } kCases[] = {
      {size, 35882577, false, S_OK, true},
      {size - 1, 35882577, false, HR_UPLOAD_MESSAGE_TOO_LARGE, false},
      {size - 1, 35882577, true, HR_UPLOAD_MESSAGE_TOO_LARGE, true},
      {size, 10, false, HR_UPLOAD_MESSAGE_TOO_LARGE, true},
      {size, 10, true, HR_UPLOAD_MESSAGE_TOO_LARGE, true},
  };
  // The limit is inclusive: a message of exactly size bytes passes, and a limit one byte lower
  // refuses it. With mbox logging on, the refused message is still converted and its stream handed
  // out, yet the result stays the failure. Beyond the limit after conversion, the stream is handed
  // out with or without logging.
  for (const auto& c : kCases) {
    FLAGS_enable_mbox_logging = c.mbox;
    RefPtr<MemoryStream> mime;
    EXPECT_EQ(c.result, Translate(Translator(store_.get(), c.before, c.after).get(), inbox_.get(), id, &mime,
                                  store_.get()))
        << c.before << "/" << c.after << "/" << c.mbox;
    EXPECT_EQ(c.stream, static_cast<bool>(mime)) << c.before << "/" << c.after << "/" << c.mbox;
    if (mime) {
      EXPECT_NE(std::string::npos, StreamText(mime.get()).find("Subject: sized"));
    }
  }
  // Two cases have the limit of size - 1 and two the limit of 10, so each line is traced twice.
  // The message converted only for the mbox record fits its limit after conversion and adds no
  // second kind of line.
  EXPECT_EQ(2u, trace_.LinesWith("Message too large: " + std::to_string(size) + " bytes").size());
  EXPECT_EQ(2u, trace_.LinesWith("Mime too large").size());
}

// Separates two kinds of failure: a null argument gives E_INVALIDARG from a well configured
// translator, while bad settings give HR_INVALID_STATE with good arguments.
TEST_F(LocalTranslatorTest, BadInput) {
  const std::string id = SaveMessage(inbox_.get(), {TextProp(PR_SUBJECT_W, u"x")});
  RefPtr<IMessage> message = OpenMessage(store_.get(), id);
  RefPtr<MemoryStream> mime;
  RefPtr<EmailMessageTranslator> good = Translator(store_.get());
  EXPECT_EQ(E_INVALIDARG, good->Translate(nullptr, message.get(), mime.Receive()));
  EXPECT_EQ(E_INVALIDARG, good->Translate(inbox_.get(), nullptr, mime.Receive()));
  EXPECT_EQ(E_INVALIDARG, good->Translate(inbox_.get(), message.get(), nullptr));
  const struct {
    int32_t before;
    int32_t after;
    const char16_t* domain;
    const char16_t* address;
  } kCases[] = {{0, 100, kUserDomain, kUserAddress},
                {100000, 0, kUserDomain, kUserAddress},
                {100000, 100000, u"", kUserAddress},
                {100000, 100000, kUserDomain, u""},
                {100000, 100000, nullptr, kUserAddress}};
  // Each case has exactly one bad setting, so the failure can come from nothing else. Creating
  // such a translator succeeds; the settings are refused only when Translate is called, and no
  // stream is handed out.
  for (const auto& c : kCases) {
    EXPECT_EQ(HR_INVALID_STATE, Translator(store_.get(), c.before, c.after, c.domain, c.address)
                                    ->Translate(inbox_.get(), message.get(), mime.Receive()));
    EXPECT_FALSE(mime);
  }
}

}  // namespace
}  // namespace mailsource
