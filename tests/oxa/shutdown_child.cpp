// A program of the Mivex schema set for the shutdown test: it creates,
// fills, serialises, parses and deletes an object of every type of the
// three embedded files, then returns from main. ShutdownLibrary() then runs
// once at exit (registered by "oxa.proto"'s unit); a function registered
// with the runtime reports on stdout that it ran.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "protobuf/descriptor.h"
#include "protobuf/message.h"
#include "protobuf/stubs/shutdown.h"

namespace pb = vorlix::protobuf;

namespace {

void ReportShutdown() {
  static const char kLine[] = "shutdown ran\n";
  (void)!write(1, kLine, sizeof(kLine) - 1);
}

int TouchType(const pb::Descriptor* type) {
  int touched = 1;
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  if (prototype == nullptr) return -1000;
  std::unique_ptr<pb::Message> message(prototype->New());
  const pb::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
      const std::string text(40, 'x');  // held on the heap
      field->is_repeated() ? reflection->AddString(message.get(), field, text)
                           : reflection->SetString(message.get(), field, text);
    } else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      field->is_repeated() ? (void)reflection->AddMessage(message.get(), field)
                           : (void)reflection->MutableMessage(message.get(), field);
    }
  }
  const std::string bytes = message->SerializePartialAsString();
  std::unique_ptr<pb::Message> copy(prototype->New());
  if (!copy->ParsePartialFromString(bytes) || copy->SerializePartialAsString() != bytes) return -1000;
  for (int i = 0; i < type->nested_type_count(); ++i) touched += TouchType(type->nested_type(i));
  return touched;
}

}  // namespace

int main() {
  pb::OnShutdown(&ReportShutdown);
  int touched = 0;
  for (const char* name : {"oxa.proto", "oxa_preference.protodevel", "tundrel_user.protodevel"}) {
    const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(name);
    if (file == nullptr) return 2;
    for (int i = 0; i < file->message_type_count(); ++i) touched += TouchType(file->message_type(i));
  }
  std::printf("touched %d\n", touched);
  std::fflush(stdout);
  return touched == 118 ? 0 : 3;
}
