// Closures: a callable object with one operation, Run().
#pragma once

namespace vorlix::protobuf {

class Closure {
 public:
  Closure() = default;
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;
  virtual ~Closure();

  virtual void Run() = 0;
};

namespace internal {

// A closure over a function without arguments. A self-deleting closure
// deletes itself after its one Run().
class FunctionClosure0 : public Closure {
 public:
  using FunctionType = void (*)();

  FunctionClosure0(FunctionType function, bool self_deleting) : function_(function), self_deleting_(self_deleting) {}
  ~FunctionClosure0() override;

  void Run() override {
    bool needs_delete = self_deleting_;  // read first: Run may be the last use
    function_();
    if (needs_delete) delete this;
  }

 private:
  FunctionType function_;
  bool self_deleting_;
};

}  // namespace internal

// A closure that runs once and then deletes itself.
inline Closure* NewCallback(void (*function)()) { return new internal::FunctionClosure0(function, true); }

// A closure that may run any number of times; the caller deletes it.
inline Closure* NewPermanentCallback(void (*function)()) { return new internal::FunctionClosure0(function, false); }

}  // namespace vorlix::protobuf
