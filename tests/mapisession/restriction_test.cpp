// Restrictions that require their property, applied by a real table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_restriction.h"
#include "utilities/core/holders.h"

namespace {

// Checks the typed restriction builders in two ways: by filtering a small in-memory table and by
// looking into the tree they produce. A builder takes an optional relation through SetRelop, then
// a tag and value through Initialize, and Get hands out the finished tree. That order matters,
// since the tests set the relation before the Initialize that is to use it.
constexpr ULONG kCount = PROP_TAG(PT_LONG, 0x6701);

// Rows 1 and 2 carry the count (5 and 7); row 3 lacks it.
RefPtr<IMAPITable> CountTable() {
  ULONG columns[] = {2, PR_ROWID, kCount};
  void* raw = nullptr;
  EXPECT_EQ(S_OK, CreateTable(&IID_IMAPITableData, nullptr, nullptr, nullptr, 0, PR_ROWID,
                              reinterpret_cast<SPropTagArray*>(columns), &raw));
  RefPtr<ITableData> data(static_cast<ITableData*>(raw));
  const LONG counts[] = {5, 7};
  for (LONG id = 1; id <= 3; ++id) {
    SPropValue props[2] = {};
    props[0].ulPropTag = PR_ROWID;
    props[0].Value.l = id;
    props[1].ulPropTag = kCount;
    // For row 3 the tag is set but the row is passed with one property, so the count never reaches
    // the table.
    if (id <= 2) props[1].Value.l = counts[id - 1];
    SRow row{0, id <= 2 ? 2u : 1u, props};
    EXPECT_EQ(S_OK, data->HrModifyRow(&row));
  }
  RefPtr<IMAPITable> view;
  EXPECT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, view.Receive()));
  return view;
}

// Each call sets a new restriction on the same view. The first column is the row id, and the limit
// of 10 rows is above the table's three.
std::vector<LONG> MatchingRows(IMAPITable* table, SRestriction* restriction) {
  EXPECT_EQ(S_OK, table->Restrict(restriction, 0));
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, table->QueryRows(10, 0, &rows));
  std::vector<LONG> ids;
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) ids.push_back(rows->aRow[i].lpProps[0].Value.l);
  FreeProws(rows);
  return ids;
}

TEST(MapiRestriction, NotEqualNeverMatchesAnItemLackingTheProperty) {
  RefPtr<IMAPITable> table = CountTable();
  LongRestriction not_five;
  // Row 1 holds 5 and fails the comparison, row 2 holds 7 and passes, and row 3 is dropped by the
  // existence test.
  not_five.SetRelop(RELOP_NE);
  ASSERT_EQ(S_OK, not_five.Initialize(kCount, 5));
  EXPECT_EQ(MatchingRows(table.get(), not_five.Get()), std::vector<LONG>{2});
  LongRestriction seven;
  ASSERT_EQ(S_OK, seven.Initialize(kCount, 7));
  EXPECT_EQ(MatchingRows(table.get(), seven.Get()), std::vector<LONG>{2});
}

TEST(MapiRestriction, TreeShapeAndSecondInitialize) {
  LongRestriction r;
  ASSERT_EQ(S_OK, r.Initialize(kCount, 1));
  // The second Initialize must replace both the tag and the value 1, and pick up the relation set
  // in between.
  r.SetRelop(RELOP_GT);
  ASSERT_EQ(S_OK, r.Initialize(PR_ROWID, 9));
  const SRestriction* root = r.Get();
  ASSERT_EQ(root->rt, RES_AND);
  ASSERT_EQ(root->res.resAnd.cRes, 2u);
  const SRestriction* parts = root->res.resAnd.lpRes;
  EXPECT_EQ(parts[0].rt, RES_EXIST);
  EXPECT_EQ(parts[0].res.resExist.ulPropTag, PR_ROWID);
  EXPECT_EQ(parts[1].rt, RES_PROPERTY);
  EXPECT_EQ(parts[1].res.resProperty.relop, RELOP_GT);
  EXPECT_EQ(parts[1].res.resProperty.lpProp->Value.l, 9);
}

TEST(MapiRestriction, RefusedArgumentsLeaveTheTreeZeroed) {
  StringRestriction text;
  EXPECT_EQ(E_INVALIDARG, text.Initialize(PROP_TAG(PT_STRING8, 0x0037), u"x"));
  EXPECT_EQ(E_INVALIDARG, text.Initialize(PR_SUBJECT_W, nullptr));
  SRestriction zero{};
  // Comparing the whole structure shows that neither refused call left a partly built tree.
  EXPECT_EQ(0, std::memcmp(text.Get(), &zero, sizeof(zero)));
  BinaryRestriction binary;
  const BYTE byte = 1;
  // The pointer is valid, so it is the length of 0 that is refused.
  EXPECT_EQ(E_INVALIDARG, binary.Initialize(PR_ENTRYID, 0, &byte));
  BoolRestriction flag;
  EXPECT_EQ(E_INVALIDARG, flag.Initialize(kCount, true));
  GUIDRestriction guid;
  EXPECT_EQ(E_INVALIDARG, guid.Initialize(PROP_TAG(PT_CLSID, 0x6702), nullptr));
  FiletimeRestriction time;
  EXPECT_EQ(E_INVALIDARG, time.Initialize(kCount, nullptr));
}

}  // namespace
