// An intrusive doubly linked list of LinkListNode<T> under its own lock. The
// nodes belong to their owners; emptying the list unlinks them and hands each
// value to the cleanup function, when the list has one.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/tracer.h"

template <typename T, void (*Cleanup)(T) = nullptr>
class LinkedList {
 public:
  using Node = LinkListNode<T>;

  // Constant-initialised, so a list in static storage is usable before any
  // dynamic initialiser runs.
  constexpr LinkedList() = default;
  ~LinkedList() { DeleteList(); }
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // The list's lock; hold it while walking from GetHead.
  CriticalSection& lock() { return lock_; }
  Node* GetHead() const { return head_; }

  // Links an unlinked node in front of the others.
  HRESULT AddHead(Node* node) {
    if (node == nullptr) return E_INVALIDARG;
    CriticalSectionLock guard(lock_);
    if (IsLinkedLocked(node)) return HR_INVALID_STATE;
    node->previous = nullptr;
    node->next = head_;
    if (head_ != nullptr) head_->previous = node;
    head_ = node;
    return S_OK;
  }

  // Unlinks a node; 0x8007139F when it is not (consistently) linked here.
  HRESULT RemoveNode(Node* node) {
    if (node == nullptr) return E_INVALIDARG;
    CriticalSectionLock guard(lock_);
    if (!IsLinkedLocked(node)) return HR_INVALID_STATE;
    if (node->next != nullptr && node->next->previous != node) return HR_INVALID_STATE;
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      head_ = node->next;
    }
    if (node->next != nullptr) node->next->previous = node->previous;
    node->previous = nullptr;
    node->next = nullptr;
    return S_OK;
  }

  bool IsLinked(const Node* node) {
    if (node == nullptr) return false;
    CriticalSectionLock guard(lock_);
    return IsLinkedLocked(node);
  }

  // Unlinks every node; a node that cannot be unlinked is traced and skipped.
  void DeleteList() {
    CriticalSectionLock guard(lock_);
    Node* node = head_;
    while (node != nullptr) {
      Node* next = node->next;
      if (FAILED(RemoveNode(node))) {
        TRACE_LINE("LinkedList::DeleteList", TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC,
                   u"RemoveNodeFromList failed.  Skipping node.");
        if (node == head_) head_ = next;
      } else if constexpr (Cleanup != nullptr) {
        Cleanup(node->value);
      }
      node = next;
    }
    head_ = nullptr;
  }

 private:
  bool IsLinkedLocked(const Node* node) const {
    if (node->previous == nullptr) return head_ == node;
    return node->previous->next == node;
  }

  CriticalSection lock_;
  Node* head_ = nullptr;
};
