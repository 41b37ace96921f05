// The edge cases of the embedded schema files as one table: full-name
// lookups, default instances and their members, presence bits, defaults
// and the group framing. Members are read through the classes' inspector
// friend, defined here.
#include <gtest/gtest.h>

#include <functional>

#include "gen_files/oxa/oxa.pb.h"
#include "gen_files/oxa/oxa_preference.pb.h"
#include "gen_files/oxa/tundrel_user.pb.h"
#include "oxa_test_util.h"
#include "protobuf/descriptor.pb.h"

namespace vorlix::protobuf::internal {

// Reads non-public members of the generated classes, so its name and namespace must match their
// friend declaration. It hands out pointers into the objects, which are valid only while the
// object lives.
struct GeneratedClassInspector {
  template <typename T>
  static const uint32* HasBits(const T& message) {
    return message.has_bits_;
  }
  // sizeof does not evaluate its operand, so the array can be measured without an object: 8 bytes
  // of has_bits_ give 2 words.
  template <typename T>
  static size_t HasBitWords() {
    return sizeof(T::has_bits_) / sizeof(uint32);
  }
  // Returns the raw pointers without going through accessors, so a test can tell a null member
  // from one pointing at a default instance. The order here must match the expected list in the
  // default-instance case below.
  static std::vector<const Message*> OxaSyncRequestMembers(const oxa::OxaSyncRequest& m) {
    return {m.sync_request_,        m.config_sync_request_, m.start_sync_request_,        m.main_sync_request_,
            m.query_request_,       m.message_hash_request_, m.list_sync_clients_request_, m.delete_sync_client_request_};
  }
  static std::vector<const Message*> HistogramMembers(const AdStats_CtrStats_Histogram& m) {
    return {m.ClickHistogramData_, m.ImpressionHistogramData_};
  }
  // Returns the pointer rather than the text, so that a shared default string can be told from a
  // private copy with equal text.
  static const std::string* Provider(const DebugLoggingInfo& m) { return m.Provider_; }
  static const std::string* DefaultProvider() { return DebugLoggingInfo::default_Provider_; }
};

}  // namespace vorlix::protobuf::internal

namespace {

namespace pb = vorlix::protobuf;
using Inspector = pb::internal::GeneratedClassInspector;
using oxatest::Type;

// Gives null for an unknown type as well as for an unknown field, so a caller needs one check for
// both.
const pb::FieldDescriptor* Field(const char* type, const char* field) {
  const pb::Descriptor* descriptor = Type(type);
  return descriptor == nullptr ? nullptr : descriptor->FindFieldByName(field);
}

// Which presence bits setting each named field sets, word by word.
template <typename T>
std::vector<pb::uint32> BitsAfterSetting(const char* type, std::initializer_list<const char*> fields) {
  // The words of all fields go into one flat list: with two words per class, field n (from 0)
  // fills entries 2n and 2n+1.
  std::vector<pb::uint32> words;
  for (const char* name : fields) {
    // A fresh object for each field keeps the bits of earlier fields out of the result.
    T message;
    // The name must be a field of T, as the lookup result is used unchecked. For a repeated field
    // this adds one element.
    oxatest::SetSomething(&message, message.GetDescriptor()->FindFieldByName(name));
    const pb::uint32* bits = Inspector::HasBits(message);
    for (size_t w = 0; w < Inspector::HasBitWords<T>(); ++w) words.push_back(bits[w]);
  }
  (void)type;
  return words;
}

// check returns void because the ASSERT macros leave their function with a plain return. A failed
// ASSERT therefore ends only its own case, and the table goes on.
struct Case {
  const char* label;
  std::function<void()> check;
};

const Case kCases[] = {
    {"full names: an enum value, a nested type two deep, a type of the package",
     [] {
       const pb::Descriptor* info = Type("oxa.ListSyncClientsResponse.ClientInfo");
       ASSERT_NE(info, nullptr);
       ASSERT_EQ(info->enum_type_count(), 1);
       EXPECT_EQ(info->enum_type(0)->full_name(), "oxa.ListSyncClientsResponse.ClientInfo.NotificationMethod");
       const pb::EnumValueDescriptor* value = info->enum_type(0)->FindValueByName("HALVERN_OMBRIX");
       ASSERT_NE(value, nullptr);
       EXPECT_EQ(value->number(), 10);
       EXPECT_NE(Type("oxa.InboxConfig.Section"), nullptr);
       const pb::Descriptor* histogram = Type("AdStats.CtrStats.Histogram");
       ASSERT_NE(histogram, nullptr);
       // Descriptors can be compared by address, since the pool holds one object per type.
       EXPECT_EQ(histogram->containing_type(), Type("AdStats.CtrStats"));
       const pb::Descriptor* custom_from = Type("oxa.CustomFrom");
       // CustomFrom shares the oxa package with the types of oxa.proto but lives in another file,
       // so the package does not tell which file a type comes from.
       ASSERT_NE(custom_from, nullptr);
       EXPECT_EQ(custom_from->file()->name(), "oxa_preference.protodevel");
       EXPECT_EQ(custom_from->file()->message_type_count(), 1);
     }},
    {"OxaSyncRequest's default instance: eight members on the default instances, no bit set",
     [] {
       const oxa::OxaSyncRequest& d = oxa::OxaSyncRequest::default_instance();
       const std::vector<const pb::Message*> expected = {
           &oxa::SyncRequest::default_instance(),       &oxa::ConfigSyncRequest::default_instance(),
           &oxa::StartSyncRequest::default_instance(),  &oxa::MainSyncRequest::default_instance(),
           &oxa::QueryRequest::default_instance(),      &oxa::MessageHashRequest::default_instance(),
           &oxa::ListSyncClientsRequest::default_instance(), &oxa::DeleteSyncClientRequest::default_instance()};
       // Compares addresses, not contents: each member must be the very default instance of its
       // type.
       EXPECT_EQ(Inspector::OxaSyncRequestMembers(d), expected);
       EXPECT_EQ(Inspector::HasBits(d)[0], 0U);
       // The members are not null here, yet they add nothing to the size, because their presence
       // bits are clear.
       EXPECT_EQ(d.ByteSize(), 0);
     }},
    {"New gives an independent object; deleting it leaves the default instances",
     [] {
       const oxa::OxaSyncRequest& d = oxa::OxaSyncRequest::default_instance();
       std::unique_ptr<oxa::OxaSyncRequest> fresh(d.New());
       EXPECT_NE(fresh.get(), &d);
       // An object from New() starts with null members; only the default instance has them linked
       // to the other default instances.
       EXPECT_EQ(Inspector::OxaSyncRequestMembers(*fresh), std::vector<const pb::Message*>(8, nullptr));
       const pb::FieldDescriptor* sync = fresh->GetDescriptor()->FindFieldByName("sync_request");
       // MutableMessage creates the child on first use and sets the presence bit. The child
       // belongs to fresh, so it must not be deleted separately.
       pb::Message* child = fresh->GetReflection()->MutableMessage(fresh.get(), sync);
       oxatest::SetSomething(child, child->GetDescriptor()->FindFieldByName("client_id"));
       EXPECT_NE(child, &oxa::SyncRequest::default_instance());
       EXPECT_EQ(Inspector::HasBits(*fresh)[0], 1U);
       // Deletes the child too. Had the child been the shared default instance, the checks after
       // this would be reading a deleted object.
       fresh.reset();
       EXPECT_EQ(Inspector::HasBits(d)[0], 0U);
       EXPECT_EQ(oxa::SyncRequest::default_instance().ByteSize(), 0);
       EXPECT_EQ(Inspector::OxaSyncRequestMembers(d)[0], &oxa::SyncRequest::default_instance());
     }},
    {"MessageData: rows 33 to 36 on bits 0 to 3 of the second word (the repeated row sets none)",
     [] {
       EXPECT_EQ(Inspector::HasBitWords<oxa::MessageData>(), 2U);
       const auto words = BitsAfterSetting<oxa::MessageData>(
           "oxa.MessageData", {"client_operation_id", "permalink", "attribute", "deprecated_cluster_info"});
       // Two words for each of the four fields. Counting rows from 1, row 33 has index 32, which
       // is bit 0 of the second word. The repeated attribute leaves both its words at 0 but still
       // uses up bit 2, so the next field lands on bit 3.
       const std::vector<pb::uint32> expected = {0, 1U << 0, 0, 1U << 1, 0, 0, 0, 1U << 3};
       EXPECT_EQ(words, expected);
       EXPECT_TRUE(Field("oxa.MessageData", "deprecated_cluster_info")->options().deprecated());
     }},
    {"LabelInfo: label_id on bit 2, unseen_count on bit 5",
     [] {
       // Bits follow the position in the field table, not the order of the members in the class:
       // the third field has bit 2 and the sixth bit 5.
       EXPECT_EQ(BitsAfterSetting<oxa::LabelInfo>("oxa.LabelInfo", {"label_id", "unseen_count"}),
                 (std::vector<pb::uint32>{1U << 2, 1U << 5}));
     }},
    {"classes without fields keep one presence word",
     [] {
       EXPECT_EQ(Inspector::HasBitWords<oxa::ListSyncClientsRequest>(), 1U);
       EXPECT_EQ(Inspector::HasBitWords<oxa::DeleteSyncClientRequest>(), 1U);
       EXPECT_EQ(Inspector::HasBitWords<oxa::DownloadRationale>(), 1U);
       EXPECT_EQ(Type("oxa.DownloadRationale")->field_count(), 0);
       EXPECT_EQ(Type("oxa.DownloadRationale")->enum_type_count(), 1);
       // Unlike the classes above, CustomFrom does have fields; they fit in the same single word.
       EXPECT_EQ(Inspector::HasBitWords<oxa::CustomFrom>(), 1U);
     }},
    {"Provider reads \"Vorlix\" with its bit clear; deleting an object leaves the default string",
     [] {
       const pb::FieldDescriptor* provider = Field("DebugLoggingInfo", "Provider");
       const pb::FieldDescriptor* log_id = Field("DebugLoggingInfo", "LogID");
       ASSERT_NE(provider, nullptr);
       auto fresh = std::make_unique<DebugLoggingInfo>();
       const pb::Reflection* reflection = fresh->GetReflection();
       EXPECT_EQ(reflection->GetString(*fresh, provider), "Vorlix");
       EXPECT_FALSE(reflection->HasField(*fresh, provider));
       // An unset string field points at the class-wide default text, so no string is allocated
       // until the field is written.
       EXPECT_EQ(Inspector::Provider(*fresh), Inspector::DefaultProvider());
       EXPECT_EQ(reflection->GetString(*fresh, log_id), "");
       EXPECT_TRUE(log_id->has_default_value());
       fresh.reset();  // must not delete the shared default text
       auto written = std::make_unique<DebugLoggingInfo>();
       written->GetReflection()->SetString(written.get(), provider, "Other");
       // The write must have moved the member to a string of its own; writing through the shared
       // pointer would change the default for every object.
       EXPECT_NE(Inspector::Provider(*written), Inspector::DefaultProvider());
       written.reset();
       // Checked after the delete, to show that destroying an object with its own string leaves
       // the shared text alone.
       EXPECT_EQ(*Inspector::DefaultProvider(), "Vorlix");
       EXPECT_EQ(Inspector::Provider(DebugLoggingInfo::default_instance()), Inspector::DefaultProvider());
       EXPECT_EQ(DebugLoggingInfo().GetReflection()->GetString(DebugLoggingInfo(), provider), "Vorlix");
     }},
    {"enums start at their first stored value: OMBRIX, PENDING, ACTIVE, SYSTEM, HIDE; version 1",
     [] {
       struct Start {
         const char* type;
         const char* field;
         const char* value;
         int number;
       };
       // In proto2 an enum field with no declared default reads as the first value listed, which
       // need not be zero: source_type starts at OMBRIX, number 16.
       for (const Start& start : {Start{"SessionActivity", "source_type", "OMBRIX", 16},
                                  Start{"Session", "source_type", "OMBRIX", 16},
                                  Start{"DelegationConfirmation", "access_status", "PENDING", 1},
                                  Start{"TundrelMailDelegator", "status", "ACTIVE", 1},
                                  Start{"ClipPreferenceSet.CategoryStats", "ID", "SYSTEM", 1},
                                  Start{"LabelMetadata", "visibilityInMessageList", "HIDE", 0},
                                  Start{"LabelMetadata", "visibility", "SHOW", 1},
                                  Start{"DebugLoggingInfo", "ReceivedLevel", "NONE", 0}}) {
         SCOPED_TRACE(std::string(start.type) + "." + start.field);
         std::unique_ptr<pb::Message> fresh(oxatest::NewOf(start.type));
         ASSERT_NE(fresh, nullptr);
         const pb::EnumValueDescriptor* value =
             fresh->GetReflection()->GetEnum(*fresh, fresh->GetDescriptor()->FindFieldByName(start.field));
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(value->name(), start.value);
         EXPECT_EQ(value->number(), start.number);
       }
       std::unique_ptr<pb::Message> confirmation(oxatest::NewOf("DelegationConfirmation"));
       // These fields must have declared defaults, since without one an unset integer reads 0 and
       // an unset bool false.
       EXPECT_EQ(confirmation->GetReflection()->GetInt32(*confirmation, Field("DelegationConfirmation", "version")), 1);
       std::unique_ptr<pb::Message> query(oxatest::NewOf("oxa.QueryRequest"));
       const pb::Reflection* reflection = query->GetReflection();
       EXPECT_EQ(reflection->GetInt32(*query, Field("oxa.QueryRequest", "max_results")), 20);
       EXPECT_EQ(reflection->GetInt64(*query, Field("oxa.QueryRequest", "highest_message_id")), -1);
       EXPECT_TRUE(reflection->GetBool(*query, Field("oxa.QueryRequest", "return_only_matching_messages")));
     }},
    {"infosections is a group; each element is framed by 0x2B and 0x2C",
     [] {
       const pb::FieldDescriptor* group = Field("TundrelContactProto", "infosections");
       ASSERT_NE(group, nullptr);
       EXPECT_EQ(group->type(), pb::FieldDescriptor::TYPE_GROUP);
       const pb::Descriptor* sections = group->message_type();
       // A proto2 group declares a type and a field at once: the type keeps the capitals, and the
       // field name is the same word in lower case.
       EXPECT_EQ(sections->full_name(), "TundrelContactProto.InfoSections");
       ASSERT_EQ(sections->field_count(), 2);
       EXPECT_EQ(sections->field(0)->number(), 6);
       EXPECT_EQ(sections->field(1)->number(), 9);
       TundrelContactProto contact;
       const pb::Reflection* reflection = contact.GetReflection();
       for (const char* description : {"a", "b"}) {
         // The new element is owned by contact and is filled in place.
         pb::Message* element = reflection->AddMessage(&contact, group);
         element->GetReflection()->SetString(element, sections->field(0), description);
       }
       const std::string bytes = contact.SerializePartialAsString();
       // A tag is the field number times 8 plus the wire type. The group is field 5, so its start
       // tag is 43 (0x2B) and its end tag 44 (0x2C). Inside, field 6 as a string has tag 50
       // (0x32), followed by length 1 and the letter. The literal is split before each letter
       // because "a" and "b" are hex digits and would otherwise join the \x01 escape.
       EXPECT_EQ(bytes, std::string("\x2B\x32\x01" "a\x2C\x2B\x32\x01" "b\x2C"));
       TundrelContactProto parsed;
       ASSERT_TRUE(parsed.ParsePartialFromString(bytes));
       // Two elements must come back, which shows that each end tag closes only its own element.
       EXPECT_EQ(reflection->FieldSize(parsed, group), 2);
     }},
    {"both histogram members point at ExponentialHistogramData's default instance",
     [] {
       const auto members = Inspector::HistogramMembers(AdStats_CtrStats_Histogram::default_instance());
       // Two fields of the same message type share one default instance, so the same address is
       // expected twice.
       const std::vector<const pb::Message*> expected(2, &ExponentialHistogramData::default_instance());
       EXPECT_EQ(members, expected);
     }},
};

TEST(OxaSchemaCases, TableOfSchemaEdgeCases) {
  for (const Case& c : kCases) {
    // Adds the label to each failure message, as the checks all run inside one test.
    SCOPED_TRACE(c.label);
    c.check();
  }
}

}  // namespace
