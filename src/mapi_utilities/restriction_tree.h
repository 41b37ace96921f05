// A restriction tree built node by node for IMAPITable::Restrict: AND, OR,
// NOT and EXIST nodes and the value restrictions of mapi_restriction.h, all
// owned by the tree, so the root stays valid as long as the tree lives.
#pragma once

#include <memory>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "mapi_utilities/mapi_restriction.h"

// Owns every node of one restriction tree; nodes never move once made.
class RestrictionTree {
 public:
  SRestriction* Node() {
    nodes_.push_back(std::make_unique<SRestriction>());
    return nodes_.back().get();
  }
  SRestriction* Nodes(ULONG count) {
    arrays_.push_back(std::make_unique<SRestriction[]>(count));
    return arrays_.back().get();
  }
  SPropValue* Value() {
    values_.push_back(std::make_unique<SPropValue>());
    return values_.back().get();
  }
  // Restrictions that point into themselves are kept here.
  template <typename T>
  T* Keep(std::unique_ptr<T> restriction) {
    T* raw = restriction.get();
    kept_.push_back(std::shared_ptr<void>(std::move(restriction)));
    return raw;
  }

  SRestriction* Exist(ULONG tag) {
    SRestriction* node = Node();
    node->rt = RES_EXIST;
    node->res.resExist.ulPropTag = tag;
    return node;
  }
  SRestriction* Not(SRestriction* inner) {
    SRestriction* node = Node();
    node->rt = RES_NOT;
    node->res.resNot.lpRes = inner;
    return node;
  }
  // AND or OR over copies of the members.
  SRestriction* Join(ULONG type, const std::vector<SRestriction*>& members) {
    SRestriction* items = Nodes(static_cast<ULONG>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) items[i] = *members[i];
    SRestriction* node = Node();
    node->rt = type;
    node->res.resAnd.cRes = static_cast<ULONG>(members.size());
    node->res.resAnd.lpRes = items;
    return node;
  }
  // EXIST(tag) AND tag relop time.
  HRESULT Time(ULONG tag, ULONG relop, const FILETIME* time, SRestriction** out) {
    auto restriction = std::make_unique<FiletimeRestriction>();
    restriction->SetRelop(relop);
    const HRESULT hr = restriction->Initialize(tag, time);
    if (FAILED(hr)) return hr;
    *out = Keep(std::move(restriction))->Get();
    return S_OK;
  }

 private:
  std::vector<std::unique_ptr<SRestriction>> nodes_;
  std::vector<std::unique_ptr<SRestriction[]>> arrays_;
  std::vector<std::unique_ptr<SPropValue>> values_;
  std::vector<std::shared_ptr<void>> kept_;
};
