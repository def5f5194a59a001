#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace morvelle {

// Owns one reference of a COM interface. Move-only.
template <typename T> class ComPtr {
public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* ptr) {
    ComPtr owned;
    owned.ptr_ = ptr;
    return owned;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Out-parameter for a call that hands over a new reference.
  T** assign() {
    reset();
    return &ptr_;
  }
  void** assign_void() { return reinterpret_cast<void**>(assign()); }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

private:
  T* ptr_ = nullptr;
};

// Memory allocated by COM (mix formats, device ids).
struct CoTaskMemFreer {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <typename T> using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;

// COM for the calling thread (multithreaded apartment), for the life of the object.
class ComApartment {
public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

private:
  HRESULT result_;
};

// Readable text of an audio HRESULT, with its code; the system has no texts for most of them.
std::string hresult_text(HRESULT hr);
inline Error with_hresult(const char* message, HRESULT hr) { return Error(message).with_cause(hresult_text(hr)); }

} // namespace morvelle
