// A session address book that knows no entries: recipients resolve from
// their own rows.
#pragma once

#include "../mapiprops/prop_decorator.h"
#include "mapi/address_book/address_book_interfaces.h"

class EmptyAddressBook : public mapiprops::PropDecorator<IAddrBook> {
 public:
  explicit EmptyAddressBook(IAddrBook* inner) : PropDecorator(inner) {}
  HRESULT OpenEntry(ULONG, const ENTRYID*, const IID*, ULONG, ULONG*, IUnknown**) override {
    return MAPI_E_NOT_FOUND;
  }
};
