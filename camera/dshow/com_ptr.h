// An owned reference to a COM interface, given back when its holder goes.
//
// mingw-w64's Microsoft::WRL::ComPtr is not used: its Attach takes a reference of its own on
// top of the one handed over (each object made through it would never go), and its move
// assignment copies.
#pragma once

#include <utility>

namespace camera::dshow {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller owns (a new object's first one).
  static ComPtr Adopt(T* owned) {
    ComPtr held;
    held.ptr_ = owned;
    return held;
  }

  void Reset() {
    if (T* held = std::exchange(ptr_, nullptr)) held->Release();
  }
  // Where a call that hands out a reference puts it; what was held is given back first.
  T** Receive() {
    Reset();
    return &ptr_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  // A reference of its own for the caller to own (nullptr when empty).
  T* Share() const {
    if (ptr_ != nullptr) ptr_->AddRef();
    return ptr_;
  }
  // The held reference, now the caller's.
  T* Detach() { return std::exchange(ptr_, nullptr); }

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace camera::dshow
