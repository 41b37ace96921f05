// The descriptor pool: its tables with their checkpoints, the lookups across
// files with the fallback loaders, and the generated pool.
#include <cstring>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/descriptor_builder.h"
#include "protobuf/descriptor_database.h"
#include "protobuf/descriptor_tables.h"
#include "protobuf/stubs/once.h"
#include "protobuf/stubs/shutdown.h"

namespace vorlix::protobuf {

// ------------------------------------------------------------------- tables

DescriptorPool::Tables::~Tables() {
  // Messages first: they may point into blocks and strings.
  for (Message* message : messages_) delete message;
  // Blocks are released as raw memory and no destructor runs for what was placed in them. Whatever
  // needs destruction has to be in one of the other lists.
  for (void* block : allocations_) ::operator delete(block);
  for (std::string* text : strings_) delete text;
  for (FileDescriptorTables* tables : file_tables_) delete tables;
}

// Notes the current length of each ownership list and each log of added keys. Rolling back means
// cutting them to these lengths, so between checkpoints entries may only be appended. The values
// are matched to the struct's fields by position.
void DescriptorPool::Tables::AddCheckpoint() {
  checkpoints_.push_back(CheckpointState{
      static_cast<int>(strings_.size()), static_cast<int>(messages_.size()), static_cast<int>(file_tables_.size()),
      static_cast<int>(allocations_.size()), static_cast<int>(symbols_after_checkpoint_.size()),
      static_cast<int>(files_after_checkpoint_.size()), static_cast<int>(extensions_after_checkpoint_.size())});
}

// Accepts the work done since the last checkpoint. While an outer checkpoint remains, the logs are
// kept, because a failure there must undo the inner work too: if the outer build began at 0
// symbols and an inner one added 5, rolling back the outer erases those 5 as well.
void DescriptorPool::Tables::ClearLastCheckpoint() {
  VX_PB_CHECK(!checkpoints_.empty());
  checkpoints_.pop_back();
  if (checkpoints_.empty()) {
    // The outermost build succeeded: what it added is permanent.
    symbols_after_checkpoint_.clear();
    files_after_checkpoint_.clear();
    extensions_after_checkpoint_.clear();
  }
}

// Undoes what was added since the last checkpoint and drops that checkpoint; earlier ones stay
// valid, as their lengths are no greater.
void DescriptorPool::Tables::RollbackToLastCheckpoint() {
  VX_PB_CHECK(!checkpoints_.empty());
  const CheckpointState& checkpoint = checkpoints_.back();

  // Map entries go before any memory is freed, since their values point to objects made by the
  // build being undone. The log gives the exact keys to erase: with 10 logged before the
  // checkpoint and 13 now, entries 10 to 12 go.
  for (size_t i = static_cast<size_t>(checkpoint.symbols_before); i < symbols_after_checkpoint_.size(); i++) {
    symbols_by_name_.erase(symbols_after_checkpoint_[i]);
  }
  for (size_t i = static_cast<size_t>(checkpoint.files_before); i < files_after_checkpoint_.size(); i++) {
    files_by_name_.erase(files_after_checkpoint_[i]);
  }
  for (size_t i = static_cast<size_t>(checkpoint.extensions_before); i < extensions_after_checkpoint_.size(); i++) {
    extensions_.erase(extensions_after_checkpoint_[i]);
  }
  symbols_after_checkpoint_.resize(static_cast<size_t>(checkpoint.symbols_before));
  files_after_checkpoint_.resize(static_cast<size_t>(checkpoint.files_before));
  extensions_after_checkpoint_.resize(static_cast<size_t>(checkpoint.extensions_before));

  for (size_t i = static_cast<size_t>(checkpoint.strings_before); i < strings_.size(); i++) delete strings_[i];
  for (size_t i = static_cast<size_t>(checkpoint.messages_before); i < messages_.size(); i++) delete messages_[i];
  for (size_t i = static_cast<size_t>(checkpoint.file_tables_before); i < file_tables_.size(); i++) {
    delete file_tables_[i];
  }
  for (size_t i = static_cast<size_t>(checkpoint.allocations_before); i < allocations_.size(); i++) {
    ::operator delete(allocations_[i]);
  }
  strings_.resize(static_cast<size_t>(checkpoint.strings_before));
  messages_.resize(static_cast<size_t>(checkpoint.messages_before));
  file_tables_.resize(static_cast<size_t>(checkpoint.file_tables_before));
  allocations_.resize(static_cast<size_t>(checkpoint.allocations_before));
  checkpoints_.pop_back();
}

// A miss is a default Symbol, which callers recognise with IsNull().
Symbol DescriptorPool::Tables::FindSymbol(std::string_view key) const {
  auto found = symbols_by_name_.find(key);
  return found == symbols_by_name_.end() ? Symbol() : found->second;
}

const FileDescriptor* DescriptorPool::Tables::FindFile(std::string_view key) const {
  auto found = files_by_name_.find(key);
  return found == files_by_name_.end() ? nullptr : found->second;
}

const FieldDescriptor* DescriptorPool::Tables::FindExtension(const Descriptor* extendee, int number) const {
  auto found = extensions_.find(std::make_pair(extendee, number));
  return found == extensions_.end() ? nullptr : found->second;
}

// A name already taken is refused and not logged. Logging it would make a later rollback erase the
// entry of the earlier owner.
bool DescriptorPool::Tables::AddSymbol(const std::string& full_name, Symbol symbol) {
  if (!symbols_by_name_.emplace(std::string_view(full_name), symbol).second) return false;
  symbols_after_checkpoint_.push_back(full_name);
  return true;
}

bool DescriptorPool::Tables::AddFile(const FileDescriptor* file) {
  if (!files_by_name_.emplace(std::string_view(file->name()), file).second) return false;
  files_after_checkpoint_.push_back(file->name());
  return true;
}

// The key holds the extended type's descriptor, so the field's containing type must be set before
// this call. As with symbols, a clash leaves the first entry in place and out of the log.
bool DescriptorPool::Tables::AddExtension(const FieldDescriptor* field) {
  auto key = std::make_pair(field->containing_type(), field->number());
  if (!extensions_.emplace(key, field).second) return false;
  extensions_after_checkpoint_.push_back(key);
  return true;
}

// The tables own the copy; the pointer holds until a rollback past this point or the end of the
// tables.
const std::string* DescriptorPool::Tables::AllocateString(std::string_view value) {
  auto* result = new std::string(value);
  strings_.push_back(result);
  return result;
}

// Returns zeroed memory in which no constructor has run, so pointers and counts in a new record
// start as null and 0 on the usual platforms. The block is listed for release by rollback or the
// destructor.
void* DescriptorPool::Tables::AllocateBytes(size_t size) {
  void* block = ::operator new(size);
  std::memset(block, 0, size);
  allocations_.push_back(block);
  return block;
}

FileDescriptorTables* DescriptorPool::Tables::AllocateFileTables() {
  auto* result = new FileDescriptorTables;
  file_tables_.push_back(result);
  return result;
}

// Symbols, files and extensions are counted from the lookup maps, not from the logs, which are
// emptied once the outermost build succeeds.
DescriptorPool::TableCounts DescriptorPool::Tables::Counts() const {
  TableCounts counts;
  counts.strings = static_cast<int>(strings_.size());
  counts.messages = static_cast<int>(messages_.size());
  counts.file_tables = static_cast<int>(file_tables_.size());
  counts.allocations = static_cast<int>(allocations_.size());
  counts.symbols = static_cast<int>(symbols_by_name_.size());
  counts.files = static_cast<int>(files_by_name_.size());
  counts.extensions = static_cast<int>(extensions_.size());
  counts.checkpoints = static_cast<int>(checkpoints_.size());
  return counts;
}

// --------------------------------------------------------------------- pool

DescriptorPool::ErrorCollector::~ErrorCollector() = default;

// The cast picks the database constructor; a bare nullptr would fit the underlay overload equally
// well.
DescriptorPool::DescriptorPool() : DescriptorPool(static_cast<DescriptorDatabase*>(nullptr)) {}

DescriptorPool::DescriptorPool(DescriptorDatabase* fallback_database, ErrorCollector* error_collector)
    : fallback_database_(fallback_database),
      default_error_collector_(error_collector),
      underlay_(nullptr),
      tables_(new Tables),
      enforce_dependencies_(true),
      allow_unknown_(false) {}

// The underlay is held as a plain pointer and is not deleted here, so it must outlive this pool.
// Lookups try it after this pool's own tables.
DescriptorPool::DescriptorPool(const DescriptorPool* underlay)
    : fallback_database_(nullptr),
      default_error_collector_(nullptr),
      underlay_(underlay),
      tables_(new Tables),
      enforce_dependencies_(true),
      allow_unknown_(false) {}

DescriptorPool::~DescriptorPool() = default;

DescriptorPool::TableCounts DescriptorPool::InternalCountsForTest() const {
  MutexLock lock(&mutex_);
  return tables_->Counts();
}

// Tries the own tables, then the underlay, then the fallback database. The underlay call goes
// through its public method, which takes that pool's lock while this one is held, so locks are
// taken from the overlay downwards.
const FileDescriptor* DescriptorPool::FindFileByName(const std::string& name) const {
  MutexLock lock(&mutex_);
  const FileDescriptor* result = tables_->FindFile(name);
  if (result != nullptr) return result;
  if (underlay_ != nullptr) {
    result = underlay_->FindFileByName(name);
    if (result != nullptr) return result;
  }
  // Loading puts the file into the tables and returns only a flag, hence the second lookup.
  if (TryFindFileInFallbackDatabase(name)) return tables_->FindFile(name);
  return nullptr;
}

// Same order of sources as FindFileByName(). Although const, it may build a file and so add to the
// tables, which is why the lock covers the whole lookup.
Symbol DescriptorPool::FindSymbol(const std::string& name) const {
  MutexLock lock(&mutex_);
  Symbol result = tables_->FindSymbol(name);
  if (!result.IsNull()) return result;
  if (underlay_ != nullptr) {
    result = underlay_->FindSymbol(name);
    if (!result.IsNull()) return result;
  }
  // A successful load may still lack the name, since the database can answer for an enclosing one;
  // the second lookup then gives a null Symbol.
  if (TryFindSymbolInFallbackDatabase(name)) return tables_->FindSymbol(name);
  return Symbol();
}

// Takes no lock itself, as FindSymbol() does. A name that belongs to another kind of symbol gives
// null, the same as an unknown one.
const Descriptor* DescriptorPool::FindMessageTypeByName(const std::string& name) const {
  Symbol result = FindSymbol(name);
  return result.type == Symbol::MESSAGE ? result.descriptor : nullptr;
}

// Ordinary fields share the FIELD symbol type with extensions, so the flag has to be tested too.
const FieldDescriptor* DescriptorPool::FindExtensionByName(const std::string& name) const {
  Symbol result = FindSymbol(name);
  if (result.type == Symbol::FIELD && result.field_descriptor->is_extension()) return result.field_descriptor;
  return nullptr;
}

// Own tables and underlay are searched by descriptor address, not by type name, so a type of the
// same name from an unrelated pool does not match. Only the database is asked by name.
const FieldDescriptor* DescriptorPool::FindExtensionByNumber(const Descriptor* extendee, int number) const {
  MutexLock lock(&mutex_);
  const FieldDescriptor* result = tables_->FindExtension(extendee, number);
  if (result != nullptr) return result;
  if (underlay_ != nullptr) {
    result = underlay_->FindExtensionByNumber(extendee, number);
    if (result != nullptr) return result;
  }
  if (TryFindExtensionInFallbackDatabase(extendee, number)) return tables_->FindExtension(extendee, number);
  return nullptr;
}

const FileDescriptor* DescriptorPool::BuildFile(const FileDescriptorProto& proto) {
  return BuildFileCollectingErrors(proto, nullptr);
}

// Holds the lock for the whole build and uses a fresh builder, which serves one build. Errors go
// to the collector given here; the pool's default collector is used for files loaded from the
// database.
const FileDescriptor* DescriptorPool::BuildFileCollectingErrors(const FileDescriptorProto& proto,
                                                                ErrorCollector* error_collector) {
  MutexLock lock(&mutex_);
  return DescriptorBuilder(this, tables_.get(), error_collector).BuildFile(proto);
}

const FileDescriptor* DescriptorPool::BuildFileFromDatabase(const FileDescriptorProto& proto) const {
  // Lock held by the caller.
  return DescriptorBuilder(this, tables_.get(), default_error_collector_).BuildFile(proto);
}

// Requires the lock. Returns true only after the file was found and built.
bool DescriptorPool::TryFindFileInFallbackDatabase(const std::string& name) const {
  if (fallback_database_ == nullptr) return false;
  if (tables_->known_bad_files_.count(name) != 0) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileByName(name, &file_proto) || BuildFileFromDatabase(file_proto) == nullptr) {
    // Missing files and failed builds are both remembered, so the next request for the name stops
    // at the check above. Rollback does not touch this set, so the entry outlives the failed
    // build.
    tables_->known_bad_files_.insert(name);
    return false;
  }
  return true;
}

// Walks outwards through the enclosing names: "foo.Bar.baz" tests "foo.Bar", then "foo". The full
// name itself is not tested, as the caller has already missed it. Needs this pool's lock held.
bool DescriptorPool::IsSubSymbolOfBuiltType(const std::string& name) const {
  std::string prefix = name;
  for (;;) {
    const std::string::size_type dot_position = prefix.find_last_of('.');
    if (dot_position == std::string::npos) break;
    prefix = prefix.substr(0, dot_position);
    Symbol symbol = tables_->FindSymbol(prefix);
    // A package may be spread over several files; only a type closes the
    // name space below it.
    if (!symbol.IsNull() && symbol.type != Symbol::PACKAGE) return true;
  }
  if (underlay_ != nullptr) {
    // The call below reads the underlay's tables directly and does not lock them, unlike the
    // public lookups, so the lock is taken here.
    MutexLock lock(&underlay_->mutex_);
    return underlay_->IsSubSymbolOfBuiltType(name);
  }
  return false;
}

// Requires the lock. True means that a new file was built, not that it defines the name;
// FindSymbol() checks that afterwards.
bool DescriptorPool::TryFindSymbolInFallbackDatabase(const std::string& name) const {
  if (fallback_database_ == nullptr) return false;
  // A name below a built type is complete already: asking would only find
  // the same file again.
  if (IsSubSymbolOfBuiltType(name)) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileContainingSymbol(name, &file_proto)) return false;
  // The database points at a file we have, which does not define the name.
  if (tables_->FindFile(file_proto.name()) != nullptr) return false;
  return BuildFileFromDatabase(file_proto) != nullptr;
}

// Requires the lock, and runs after the tables and the underlay have missed. The database is asked
// by the type's full name, which has no leading dot and so fits the keys of
// EncodedDescriptorDatabase.
bool DescriptorPool::TryFindExtensionInFallbackDatabase(const Descriptor* containing_type, int number) const {
  if (fallback_database_ == nullptr) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileContainingExtension(containing_type->full_name(), number, &file_proto)) {
    return false;
  }
  // A file already built has had its extensions entered, so building it again could not supply the
  // missing one.
  if (tables_->FindFile(file_proto.name()) != nullptr) return false;
  return BuildFileFromDatabase(file_proto) != nullptr;
}

// ----------------------------------------------------------- generated pool

namespace {

// Created together by InitGeneratedPool() and deleted together at shutdown. The pool refers to the
// database without owning it.
EncodedDescriptorDatabase* generated_database_ = nullptr;
DescriptorPool* generated_pool_ = nullptr;
OnceFlag generated_pool_init_;

// The once flag is not reset, so after this runs generated_pool() returns null instead of creating
// a new pool.
void DeleteGeneratedPool() {
  // The database first: the pool never asks it again once shutdown runs.
  delete generated_database_;
  generated_database_ = nullptr;
  delete generated_pool_;
  generated_pool_ = nullptr;
}

// The database must exist before the pool that is given its address. Cleanup is registered last,
// when both pointers are set.
void InitGeneratedPool() {
  generated_database_ = new EncodedDescriptorDatabase;
  generated_pool_ = new DescriptorPool(generated_database_);
  OnShutdown(&DeleteGeneratedPool);
}

// Shared by generated_pool() and InternalAddGeneratedFile(), so whichever is called first creates
// the pair.
void InitGeneratedPoolOnce() { OnceInit(&generated_pool_init_, &InitGeneratedPool); }

}  // namespace

const DescriptorPool* DescriptorPool::generated_pool() {
  InitGeneratedPoolOnce();
  return generated_pool_;
}

void DescriptorPool::InternalAddGeneratedFile(const void* encoded_file_descriptor, int size) {
  // Only start-up code calls this, before other threads exist; the pool's
  // lock is not needed.
  InitGeneratedPoolOnce();
  // Registration only indexes the bytes; descriptors are built when a lookup first needs the file.
  // The database keeps the pointer, so the bytes must stay in place until shutdown. Malformed data
  // or a clash with a registered file fails the check.
  VX_PB_CHECK(generated_database_->Add(encoded_file_descriptor, size));
}

}  // namespace vorlix::protobuf
