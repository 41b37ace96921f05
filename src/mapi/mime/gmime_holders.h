// Owning holders of GMime objects, and GMime's one-time set-up.
#pragma once

#include <gmime/gmime.h>

#include <string>

// g_mime_init once per process (thread-safe).
void EnsureGMimeInitialized();

// Holds one reference of a GObject and drops it when it goes.
template <typename T>
class GObjectHolder {
 public:
  GObjectHolder() = default;
  explicit GObjectHolder(T* object) : object_(object) {}
  ~GObjectHolder() { reset(); }
  GObjectHolder(const GObjectHolder&) = delete;
  GObjectHolder& operator=(const GObjectHolder&) = delete;

  void reset(T* object = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }
  T* get() const { return object_; }
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Holds a g_malloc'd string.
class GStringHolder {
 public:
  explicit GStringHolder(char* text) : text_(text) {}
  ~GStringHolder() { g_free(text_); }
  GStringHolder(const GStringHolder&) = delete;
  GStringHolder& operator=(const GStringHolder&) = delete;
  const char* get() const { return text_; }
  std::string str() const { return text_ == nullptr ? std::string() : std::string(text_); }

 private:
  char* text_;
};

// Format options for output: CRLF lines, RFC 2231 parameters. Freed with
// the holder.
class FormatOptionsHolder {
 public:
  FormatOptionsHolder();
  ~FormatOptionsHolder() { g_mime_format_options_free(options_); }
  FormatOptionsHolder(const FormatOptionsHolder&) = delete;
  FormatOptionsHolder& operator=(const FormatOptionsHolder&) = delete;
  GMimeFormatOptions* get() const { return options_; }

 private:
  GMimeFormatOptions* options_;
};

// A leaf part's content with its transfer encoding undone; empty without any.
std::string DecodedPartBytes(GMimePart* part);

// The bytes of a GMime object as written with the options.
std::string WriteGMimeObject(GMimeObject* object, GMimeFormatOptions* options);
