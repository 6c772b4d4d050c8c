// Move-only holders of kernel resources: a KernelAlloc block and an open
// KernelOpen handle. The drivers release explicitly, in the order each exit
// prescribes (not the reverse of acquisition); the destructors are only a
// backstop. reset()/close() are idempotent.
#ifndef PCX_FILTER_KERNEL_HOLDERS_H
#define PCX_FILTER_KERNEL_HOLDERS_H

#include <cstdint>
#include <cstring>

#include "kernel/services.h"

namespace pcx::filter {

// Largest block the filter asks for; above this a request counts as refused
// without reaching KernelAlloc, so no size can wrap on its way there.
inline constexpr std::int64_t kMaxAllocation = 0x7FFFFFFF;

class KernelBlock {
 public:
  KernelBlock() noexcept = default;
  KernelBlock(const KernelBlock&) = delete;
  KernelBlock& operator=(const KernelBlock&) = delete;
  KernelBlock(KernelBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ~KernelBlock() { reset(); }

  // Asks KernelAlloc for size bytes; false (and nothing held) on refusal.
  [[nodiscard]] bool allocate(std::int64_t size) noexcept {
    reset();
    if (size <= 0 || size > kMaxAllocation) return false;
    data_ = static_cast<std::uint8_t*>(KernelAlloc(static_cast<std::uint32_t>(size)));
    if (data_ == nullptr) return false;
    size_ = static_cast<std::uint32_t>(size);
    return true;
  }
  // As allocate, with every byte cleared, so no heap contents ever leave.
  [[nodiscard]] bool allocateCleared(std::int64_t size) noexcept {
    if (!allocate(size)) return false;
    std::memset(data_, 0, size_);
    return true;
  }
  void reset() noexcept {
    if (data_ != nullptr) KernelFree(data_);
    data_ = nullptr;
    size_ = 0;
  }
  [[nodiscard]] std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
  [[nodiscard]] bool held() const noexcept { return data_ != nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

class KernelFile {
 public:
  KernelFile() noexcept = default;
  explicit KernelFile(std::int32_t handle) noexcept : handle_(handle) {}
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  ~KernelFile() { close(); }

  // Takes ownership of handle, closing any handle held before.
  void adopt(std::int32_t handle) noexcept {
    close();
    handle_ = handle;
  }
  void close() noexcept {
    if (handle_ >= 0) KernelClose(handle_);
    handle_ = -1;
  }
  [[nodiscard]] std::int32_t handle() const noexcept { return handle_; }
  [[nodiscard]] bool open() const noexcept { return handle_ >= 0; }

 private:
  std::int32_t handle_ = -1;
};

}  // namespace pcx::filter

#endif  // PCX_FILTER_KERNEL_HOLDERS_H
