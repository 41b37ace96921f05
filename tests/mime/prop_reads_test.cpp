// Values read together answer as values read one at a time would: found,
// missing, too large for GetProps, not among those read together, and from
// an object that refuses a call for several values.
#include "mime_test_support.h"
#include "../mapiprops/prop_decorator.h"
#include "mapi/mime/mapi_prop_reader.h"

namespace {

// Counts GetProps calls; refuses those for more than one value while
// refusals are left.
class RefusingProp : public mapiprops::PropDecorator<IMAPIProp> {
 public:
  RefusingProp(IMAPIProp* inner, int refusals) : PropDecorator(inner), refusals_(refusals) {}
  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    ++calls;
    if (tags != nullptr && tags->cValues > 1 && refusals_ > 0) {
      --refusals_;
      *count = 0;
      *values = nullptr;
      return MAPI_E_CALL_FAILED;
    }
    return inner_->GetProps(tags, flags, count, values);
  }
  int calls = 0;

 private:
  int refusals_;
};

class PropReadsTest : public MimeFixture {
 protected:
  // A message with a class, a subject, a long body (past what GetProps hands out),
  // an importance and a time; no sender name.
  RefPtr<IMessage> Filled() {
    RefPtr<IMessage> message = NewMessage();
    EXPECT_EQ(S_OK, StoreFixture::SetUnicode(message.get(), PR_MESSAGE_CLASS_W, u"IPM.Note"));
    EXPECT_EQ(S_OK, StoreFixture::SetUnicode(message.get(), PR_SUBJECT_W, u"Figures"));
    EXPECT_EQ(S_OK, StoreFixture::SetUnicode(message.get(), PR_BODY_W, std::u16string(40000, u'b')));
    EXPECT_EQ(S_OK, StoreFixture::SetLong(message.get(), PR_IMPORTANCE, 2));
    SetTime(message.get(), PR_CLIENT_SUBMIT_TIME, 132000000000000000LL);
    return message;
  }

  // Every read of the table through reads, as (found, value) text.
  static std::vector<std::string> ReadAll(const PropReads& reads) {
    std::vector<std::string> seen;
    std::string text;
    seen.push_back(GetStringProp(reads, PR_SUBJECT_W, &text) ? text : "-");
    seen.push_back(GetStringProp(reads, PR_SENDER_NAME_W, &text) ? text : "-");
    seen.push_back(GetStringProp(reads, PR_BODY_W, &text) ? std::to_string(text.size()) : "-");
    LONG number = 0;
    seen.push_back(GetLongProp(reads, PR_IMPORTANCE, &number) ? std::to_string(number) : "-");
    int64_t time = 0;
    seen.push_back(GetTimeProp(reads, PR_CLIENT_SUBMIT_TIME, &time) ? std::to_string(time) : "-");
    // Not among those read together.
    seen.push_back(GetStringProp(reads, PR_MESSAGE_CLASS_W, &text) ? text : "-");
    return seen;
  }
  static std::vector<std::string> Expected() {
    return {"Figures", "-", "40000", "2", "132000000000000000", "IPM.Note"};
  }
  const std::vector<ULONG> kTags{PR_SUBJECT_W, PR_SENDER_NAME_W, PR_BODY_W, PR_IMPORTANCE, PR_CLIENT_SUBMIT_TIME};
};

TEST_F(PropReadsTest, ValuesReadTogetherAnswerAsValuesReadAlone) {
  RefPtr<IMessage> message = Filled();
  RefPtr<RefusingProp> counted(new RefusingProp(message.get(), 0));
  EXPECT_EQ(Expected(), ReadAll(PropReads(counted.get(), kTags)));
  // One call for the values read together and one for the value that was
  // not among them; the large body is read through its stream.
  EXPECT_EQ(2, counted->calls);
}

TEST_F(PropReadsTest, ARefusedCallAnswersTheFirstReadAndTheRestAreAskedAlone) {
  RefPtr<IMessage> message = Filled();
  RefPtr<RefusingProp> once(new RefusingProp(message.get(), 1));
  std::vector<std::string> expected = Expected();
  expected[0] = "-";  // the first read hears the refusal, as it would alone
  EXPECT_EQ(expected, ReadAll(PropReads(once.get(), kTags)));

  // An object that refuses every call for several values still gives each
  // value asked for alone.
  RefPtr<RefusingProp> always(new RefusingProp(message.get(), 1000));
  PropReads reads(always.get(), kTags);
  std::string text;
  EXPECT_FALSE(GetStringProp(reads, PR_SUBJECT_W, &text));
  EXPECT_EQ(Expected()[1], GetStringProp(reads, PR_SENDER_NAME_W, &text) ? text : "-");
  EXPECT_TRUE(GetStringProp(reads, PR_SUBJECT_W, &text));
  EXPECT_EQ("Figures", text);
}

}  // namespace
