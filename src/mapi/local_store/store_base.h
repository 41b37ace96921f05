// A read-only source of objects that a store file lays its own changes over
// (the PST back end). The store file asks it for what its overlay does not
// hold; ids are the source's own and never collide with the overlay's new
// objects, which take ids from kOverlayFirstId up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapi/objects/prop_value.h"

struct ObjectRow;
struct NamedKey;

// The first id (and NID) of an object created over a base.
constexpr int64_t kOverlayFirstId = 0x80000000LL;

class StoreBase {
 public:
  virtual ~StoreBase() = default;
  // The 16 bytes that name the source (its store record key).
  virtual std::string RecordKey() const = 0;
  virtual int64_t RootId() const = 0;
  // MAPI_E_NOT_FOUND for an id the source does not hold.
  virtual HRESULT GetObject(int64_t id, ObjectRow* row) = 0;
  // Children in the source's order; associated < 0 takes both kinds.
  virtual HRESULT Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) = 0;
  // Id 0 is the store itself.
  virtual HRESULT LoadProps(int64_t id, PropMap* props) = 0;
  // LoadProps of an object whose values take at most max_bytes together;
  // MAPI_E_TOO_BIG for a larger one. A source that can learn a value's size
  // before reading it reads no value that would pass the bound.
  virtual HRESULT LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props);
  // At least the properties with these ids, as LoadProps gives them; a
  // source that keeps many large values copies only these.
  virtual HRESULT LoadSomeProps(int64_t id, const std::vector<ULONG>& ids, PropMap* props) {
    (void)ids;
    return LoadProps(id, props);
  }
  // The message or folder a recipient, attachment or embedded message
  // belongs to (the id itself for a folder or message).
  virtual int64_t OwnerOf(int64_t id) = 0;
  // S_FALSE when the source has no such name.
  virtual HRESULT FindName(const NamedKey& key, ULONG* id) = 0;
  virtual HRESULT GetName(ULONG id, NamedKey* key) = 0;
  // The highest named-property id the source's name map assigns (0x7FFF
  // when none).
  virtual ULONG HighestNameId() const = 0;
  // Whether an object read so far carries a value at this named-property
  // id although the name map assigns it no name.
  virtual bool CarriesUnnamedId(ULONG id) {
    (void)id;
    return false;
  }
  // The values a folder's table keeps for an object it lists (a name, a
  // subject, a class), read without the object's own data: what still names
  // an object whose own data cannot be read. MAPI_E_NO_SUPPORT from a source
  // that keeps no such tables.
  virtual HRESULT ListedValues(int64_t parent, int64_t id, PropMap* props) {
    (void)parent;
    (void)id;
    props->clear();
    return MAPI_E_NO_SUPPORT;
  }
  // The folder that receives mail when the store's own settings name none;
  // MAPI_E_NOT_FOUND when there is none.
  virtual HRESULT DefaultReceiveFolder(int64_t* id) = 0;
  // The most bytes one message with all its parts can hold as read from
  // this source; reading more is damage (parts that name the same values
  // again and again).
  virtual uint64_t MaxMessageBytes() const { return UINT64_MAX; }
  // Lines that tell what was done to a message's data, or that of one of
  // its parts, as it was read (one changed bit set back from its
  // checksum); every opener of the message hears them.
  virtual std::vector<std::string> ReadNotes(int64_t id) {
    (void)id;
    return {};
  }
};
