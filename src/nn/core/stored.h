// What stored records are made of.
//
// A net is one block of memory that can be copied to any address, so its records refer to each
// other by offsets. Each kind of offset is a type of its own, and 0 always means "none". Records
// lie on 4-byte boundaries: anything wider, or stored off its boundary, is an Unaligned<T>.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "imgcore/numeric.h"

// Pins a field of a stored record to its byte offset.
#define QENN_ASSERT_OFFSET(Record, field, bytes) static_assert(offsetof(Record, field) == (bytes))

namespace zephyl::nn {

static_assert(std::endian::native == std::endian::little && sizeof(void*) == 8);

// A value at any address. It is read and written whole; its address is never handed out.
template <class T>
class [[gnu::packed]] Unaligned {
 public:
  constexpr Unaligned() = default;
  constexpr Unaligned(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator T() const { return value_; }  // NOLINT(google-explicit-constructor)
  constexpr T get() const { return value_; }
  constexpr T operator->() const { return value_; }

 private:
  T value_{};
};

// A record of type T inside the arena image: its distance from the image's first byte.
template <class T>
struct Ref {
  uint32_t offset = 0;

  constexpr explicit operator bool() const { return offset != 0; }
  constexpr bool operator==(const Ref&) const = default;

  // The same record seen as its base or as its concrete class.
  template <class Other>
  constexpr Ref<Other> as() const {
    return {offset};
  }
};

// Offsets into the param block and the workspace count from 8, so that 0 stays free for "none".
inline constexpr uint32_t kOffsetBias = 8;

struct ParamOffset {
  uint32_t biased = 0;
  constexpr explicit operator bool() const { return biased != 0; }
};

struct WorkspaceOffset {
  uint32_t biased = 0;
  constexpr explicit operator bool() const { return biased != 0; }
};

using ClassId = uint32_t;

// The first word of every object: its class id with the top bit set, until the first lookup
// replaces it by the class's index in the registry. Stored images only ever hold ids.
struct ClassTag {
  static constexpr uint32_t kUnresolved = 0x80000000U;

  uint32_t word = kUnresolved;

  static constexpr ClassTag of(ClassId id) { return {kUnresolved | id}; }
  constexpr bool resolved() const { return (word & kUnresolved) == 0; }
};

}  // namespace zephyl::nn
