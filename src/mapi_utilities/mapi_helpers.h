// Binding MAPI for the process (MapiInit / MapiCleanup), the converter probe,
// the holders of MAPI memory and the rule for extended errors.
#pragma once

#include "mapi/objects/mapi_types.h"

class IMAPIProp;
class IMAPIFolder;
class FunctionFrame;

// MapiInit state flags.
constexpr ULONG MAPI_INIT_COM = 1;
constexpr ULONG MAPI_INIT_BOUND = 2;
constexpr ULONG MAPI_INIT_INITIALIZED = 4;

HRESULT MapiInit(ULONG* flags);
HRESULT MapiCleanup(ULONG* flags);
// Creates and releases the layer's MIME converter.
HRESULT TryInitializeIConverterSession();
// The process's count of COM initialisations not yet undone.
int ComInitializeCount();

class MAPIBufferPtr {
 public:
  MAPIBufferPtr() = default;
  explicit MAPIBufferPtr(void* taken) : p_(taken) {}
  ~MAPIBufferPtr() { Free(); }
  MAPIBufferPtr(const MAPIBufferPtr&) = delete;
  MAPIBufferPtr& operator=(const MAPIBufferPtr&) = delete;
  void Free();
  void* get() const { return p_; }
  // Hands the buffer to the caller, who frees it with MAPIFreeBuffer.
  void* Detach() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  void** Receive() {
    Free();
    return &p_;
  }

 private:
  void* p_ = nullptr;
};

class SRowSetPtr {
 public:
  SRowSetPtr() = default;
  ~SRowSetPtr() { Free(); }
  SRowSetPtr(const SRowSetPtr&) = delete;
  SRowSetPtr& operator=(const SRowSetPtr&) = delete;
  void Free();
  LPSRowSet get() const { return p_; }
  LPSRowSet Detach() {
    LPSRowSet p = p_;
    p_ = nullptr;
    return p;
  }
  LPSRowSet* Receive() {
    Free();
    return &p_;
  }

 private:
  LPSRowSet p_ = nullptr;
};

class ADRLISTPtr {
 public:
  ADRLISTPtr() = default;
  ~ADRLISTPtr() { Free(); }
  ADRLISTPtr(const ADRLISTPtr&) = delete;
  ADRLISTPtr& operator=(const ADRLISTPtr&) = delete;
  void Free();
  LPADRLIST get() const { return p_; }
  LPADRLIST Detach() {
    LPADRLIST p = p_;
    p_ = nullptr;
    return p;
  }
  LPADRLIST* Receive() {
    Free();
    return &p_;
  }

 private:
  LPADRLIST p_ = nullptr;
};

class ENTRYIDPtr {
 public:
  ENTRYIDPtr() = default;
  ~ENTRYIDPtr() { Free(); }
  ENTRYIDPtr(const ENTRYIDPtr&) = delete;
  ENTRYIDPtr& operator=(const ENTRYIDPtr&) = delete;

  HRESULT InitFrom(IMAPIProp* prop);
  HRESULT InitFrom(const SPropValue* value);
  HRESULT InitFrom(const SBinary* binary);
  // cb 0 leaves the holder as it is.
  HRESULT InitFrom(ULONG cb, const ENTRYID* entry_id);
  void Free();

  LPENTRYID get() const { return entry_id_; }
  ULONG size() const { return cb_; }

 private:
  LPENTRYID entry_id_ = nullptr;
  ULONG cb_ = 0;
};

// When hr is MAPI_E_EXTENDED_ERROR and the frame's category is neither 0 nor
// NoAssert, asks the object for its MAPIERROR, traces it through the frame
// and frees it. hr is returned unchanged.
HRESULT ReportExtendedError(FunctionFrame* frame, IMAPIProp* object, HRESULT hr);

// A walk over a folder and every folder below it, parent before children,
// subfolders in hierarchy-table order, doing one piece of work per folder.
// A derived walker overrides DoWork or TryDoWork. TryDoWork's result: a
// failure ends that folder's walk with it; S_OK walks the subfolders, each
// with the child context the call stored; any other success (S_FALSE) skips
// them. Failures below the walked folder are traced with the subfolder's
// entry id and skipped, unless stop-on-error is set. Every walker of the
// system is FolderWalker<void *, 0> (stop-on-error clear); the members are
// defined for that instantiation only.
template <typename Context, int StopOnError>
class FolderWalker {
 public:
  FolderWalker() = default;
  virtual ~FolderWalker() = default;
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // The work for one folder; this body fails with E_FAIL.
  virtual HRESULT DoWork(IMAPIFolder* folder, Context context, Context* child_context);
  // What the walk calls; this body calls DoWork.
  virtual HRESULT TryDoWork(IMAPIFolder* folder, Context context, Context* child_context);

  // The top-level call passes a null context.
  HRESULT Walk(IMAPIFolder* folder, Context context);

 protected:
  bool stop_on_error_ = StopOnError != 0;
};

extern template class FolderWalker<void*, 0>;
