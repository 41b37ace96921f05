/*
 * Builds the libetpan search key for one window of messages by collecting the keys chosen by the
 * capability bits in a list and wrapping that list in one key. The small helpers each make one
 * kind of key and return null on failure, which BuildWindowSearchKey reports as E_OUTOFMEMORY.
 * Ownership moves upwards: a libetpan constructor takes over its parts only when it succeeds, so
 * after a failure the caller still has to free them. Every error path below follows from that
 * rule.
 */
#include "imap_migration/imap_search_keys.h"

#include <libetpan/libetpan.h>

#include "platform/system_time.h"
#include "utilities/date_time.h"

namespace {

// Owns a key until it is handed on.
struct KeyHolder {
  mailimap_search_key* key = nullptr;
  ~KeyHolder() {
    if (key != nullptr) mailimap_search_key_free(key);
  }
  // Clears the holder, so the destructor cannot free a key that now belongs to another.
  mailimap_search_key* Take() {
    mailimap_search_key* taken = key;
    key = nullptr;
    return taken;
  }
};

// Names only the fields used here; the header, text and UID fields among the others are passed as
// null. Fields that do not belong to the given type must stay null or 0.
mailimap_search_key* NewKey(int type, mailimap_date* before, mailimap_date* on, mailimap_date* since,
                            uint32_t larger, mailimap_search_key* or1, mailimap_search_key* or2, uint32_t smaller,
                            mailimap_set* set, clist* multiple) {
  return mailimap_search_key_new(type, nullptr, before, nullptr, nullptr, nullptr, nullptr, on, since, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, larger, nullptr, or1, or2, nullptr,
                                 nullptr, nullptr, smaller, nullptr, set, multiple);
}

// Keeps day, month and year only, so the time of day has no effect on the search. Null means
// either a failed conversion or no memory.
mailimap_date* DateOf(const DateTime* value) {
  SYSTEMTIME fields{};
  if (FAILED(value->GetSYSTEMTIME(&fields))) return nullptr;
  return mailimap_date_new(fields.wDay, fields.wMonth, fields.wYear);
}

// The key wrapped in a one-element list: "(key)".
mailimap_search_key* WrapWithMultipleKey(mailimap_search_key* key) {
  KeyHolder held{key};
  clist* list = clist_new();
  if (list == nullptr) return nullptr;
  if (clist_append(list, key) < 0) {
    clist_free(list);
    return nullptr;
  }
  // The list refers to the key now, and two owners would free it twice.
  held.Take();
  mailimap_search_key* wrapped = NewKey(MAILIMAP_SEARCH_KEY_MULTIPLE, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                        0, nullptr, list);
  if (wrapped == nullptr) {
    // clist_free releases the list's cells but not their contents, so the key needs a free of its
    // own.
    mailimap_search_key_free(key);
    clist_free(list);
  }
  return wrapped;
}

// OR (ON date) (SINCE date), or OR (ON date) (BEFORE date): the date itself
// is always included.
mailimap_search_key* DateRangeKey(const DateTime* value, bool since) {
  // IMAP's BEFORE leaves out the date it names, so an end of 5 March needs ON 5 March beside
  // BEFORE 5 March to keep that day's messages.
  mailimap_date* on_date = DateOf(value);
  if (on_date == nullptr) return nullptr;
  mailimap_search_key* on = NewKey(MAILIMAP_SEARCH_KEY_ON, nullptr, on_date, nullptr, 0, nullptr, nullptr, 0,
                                   nullptr, nullptr);
  if (on == nullptr) {
    mailimap_date_free(on_date);
    return nullptr;
  }
  KeyHolder on_key{WrapWithMultipleKey(on)};
  if (on_key.key == nullptr) return nullptr;
  // A second date object is needed because each key frees its own; sharing one would free it
  // twice.
  mailimap_date* edge_date = DateOf(value);
  if (edge_date == nullptr) return nullptr;
  mailimap_search_key* edge =
      since ? NewKey(MAILIMAP_SEARCH_KEY_SINCE, nullptr, nullptr, edge_date, 0, nullptr, nullptr, 0, nullptr, nullptr)
            : NewKey(MAILIMAP_SEARCH_KEY_BEFORE, edge_date, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                     nullptr);
  if (edge == nullptr) {
    mailimap_date_free(edge_date);
    return nullptr;
  }
  KeyHolder edge_key{WrapWithMultipleKey(edge)};
  if (edge_key.key == nullptr) return nullptr;
  mailimap_search_key* either =
      NewKey(MAILIMAP_SEARCH_KEY_OR, nullptr, nullptr, nullptr, 0, on_key.key, edge_key.key, 0, nullptr, nullptr);
  if (either == nullptr) return nullptr;
  // The OR key owns both halves only from here; until then the holders free them on an early
  // return.
  on_key.Take();
  edge_key.Take();
  return either;
}

mailimap_search_key* RangeKey(uint32_t first, uint32_t last) {
  mailimap_set* set = mailimap_set_new_interval(first, last);
  if (set == nullptr) return nullptr;
  mailimap_search_key* key =
      NewKey(MAILIMAP_SEARCH_KEY_SET, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, set, nullptr);
  if (key == nullptr) mailimap_set_free(set);
  return key;
}

}  // namespace

HRESULT BuildWindowSearchKey(int32_t caps, const DateTime* start, const DateTime* end, uint32_t first,
                             uint32_t last, ImapSizeKey size_key, uint32_t size_limit, mailimap_search_key** key) {
  if (key == nullptr) return E_INVALIDARG;
  *key = nullptr;
  clist* keys = clist_new();
  if (keys == nullptr) return E_OUTOFMEMORY;
  // Frees the contents first, then the cells, and must not run once the list has passed to a
  // finished key.
  auto free_keys = [&] {
    for (clistiter* it = clist_begin(keys); it != nullptr; it = clist_next(it)) {
      mailimap_search_key_free(static_cast<mailimap_search_key*>(clist_content(it)));
    }
    clist_free(keys);
  };
  // Takes over the key it is given: it ends up in the list or is freed. A null key counts as
  // failure, so the makers' results can be passed in unchecked.
  auto add = [&](mailimap_search_key* made) {
    if (made == nullptr) return false;
    if (clist_append(keys, made) < 0) {
      mailimap_search_key_free(made);
      return false;
    }
    return true;
  };
  // Once a step fails, made stays false and the later steps are skipped, leaving a single cleanup
  // for all of them.
  bool made = true;
  if ((caps & kImapSearchRange) != 0) made = add(RangeKey(first, last));
  if (made && (caps & kImapSearchUndeleted) != 0) {
    made = add(NewKey(MAILIMAP_SEARCH_KEY_UNDELETED, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                      nullptr));
  }
  // Each end of the range is optional; with both unset the bit adds nothing.
  if (made && (caps & kImapSearchDates) != 0) {
    if (start != nullptr && !start->unset()) made = add(DateRangeKey(start, true));
    if (made && end != nullptr && !end->unset()) made = add(DateRangeKey(end, false));
  }
  if (made && (caps & kImapSearchSize) != 0) {
    // SMALLER and LARGER both exclude the number they name. With a limit of 1000, SMALLER 1001
    // still finds a message of 1000 bytes and LARGER 1000 starts at 1001, so the two searches
    // neither overlap nor leave a gap.
    made = size_key == ImapSizeKey::kAtMost
               ? add(NewKey(MAILIMAP_SEARCH_KEY_SMALLER, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                            size_limit + 1, nullptr, nullptr))
               : add(NewKey(MAILIMAP_SEARCH_KEY_LARGER, nullptr, nullptr, nullptr, size_limit, nullptr, nullptr, 0,
                            nullptr, nullptr));
  }
  if (!made) {
    free_keys();
    return E_OUTOFMEMORY;
  }
  mailimap_search_key* whole = nullptr;
  // The list can be empty even with a bit set, for example caps 0x04 with both dates unset.
  if (clist_count(keys) > 0) {
    whole = NewKey(MAILIMAP_SEARCH_KEY_MULTIPLE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, keys);
  } else {
    clist_free(keys);
    // Marks the list as gone, so the failure branch below does not free it again.
    keys = nullptr;
    whole = NewKey(MAILIMAP_SEARCH_KEY_ALL, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
  }
  if (whole == nullptr) {
    if (keys != nullptr) free_keys();
    return E_OUTOFMEMORY;
  }
  *key = whole;
  return S_OK;
}
