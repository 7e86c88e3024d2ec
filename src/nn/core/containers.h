// The containers that live inside an arena image: list, vector and list of free ranges.
// Their records are in net.h, and `net.items(container)` gives their entries as a span.
// A function that returns bool answers false, and changes nothing, when the arena is full.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "nn/core/arena.h"
#include "nn/core/net.h"

namespace zephyl::nn {

// `count` entries of zero.
template <class T>
bool QenN_List_Init(QenN_Net& net, QenN_List<T>& list, uint32_t count) {
  list = {};
  if (count >= 2) {
    const uint32_t array = QenN_Arena_Alloc(net, count * static_cast<uint32_t>(sizeof(T)));
    if (array == 0) return false;
    list.first = std::bit_cast<T>(array);
    std::fill_n(&net[Ref<T>{array}], count, T{});
  }
  list.count = count;
  return true;
}

// A list without an array is left as it is.
template <class T>
void QenN_List_Free(QenN_Net& net, QenN_List<T>& list) {
  if (list.count < 2) return;
  arenaDelete(net, std::bit_cast<Ref<T>>(list.first), list.count);
  list = {};
}

namespace detail {

template <class T>
bool reallocate(QenN_Net& net, QenN_Vector<T>& vector, uint32_t capacity) {
  Ref<T> array;
  if (capacity != 0) {
    const uint64_t bytes = uint64_t{capacity} * sizeof(T);
    if (bytes < net.arenaSize) array.offset = QenN_Arena_Alloc(net, static_cast<uint32_t>(bytes));
    if (!array) return false;
    std::copy_n(&net[vector.array], vector.count, &net[array]);
  }
  arenaDelete(net, vector.array, vector.capacity);
  vector.capacity = capacity;
  vector.array = array;
  return true;
}

template <class T>
bool makeRoomForOne(QenN_Net& net, QenN_Vector<T>& vector) {
  if (vector.count < vector.capacity) return true;
  const uint32_t grown = vector.capacity + vector.capacity / 2 + 1;
  return grown > vector.capacity && reallocate(net, vector, grown);
}

template <class T>
void insertAt(QenN_Net& net, QenN_Vector<T>& vector, uint32_t position, T value) {
  ++vector.count;
  const std::span<T> items = net.items(vector);
  std::copy_backward(items.begin() + position, items.end() - 1, items.end());
  items[position] = value;
}

}  // namespace detail

template <class T>
bool QenN_Vector_Init(QenN_Net& net, QenN_Vector<T>& vector, uint32_t capacity) {
  vector = {};
  return detail::reallocate(net, vector, capacity);
}

template <class T>
bool QenN_Vector_Reserve(QenN_Net& net, QenN_Vector<T>& vector, uint32_t capacity) {
  return capacity <= vector.capacity || detail::reallocate(net, vector, capacity);
}

template <class T>
void QenN_Vector_Free(QenN_Net& net, QenN_Vector<T>& vector) {
  arenaDelete(net, vector.array, vector.capacity);
  vector = {};
}

// Also false for a position behind the end, and for the value 0, which a vector never holds.
template <class T>
bool QenN_Vector_Insert(QenN_Net& net, QenN_Vector<T>& vector, uint32_t position, T value) {
  if (position > vector.count || !detail::makeRoomForOne(net, vector) || value == T{}) return false;
  detail::insertAt(net, vector, position, value);
  return true;
}

template <class T>
bool QenN_Vector_Append(QenN_Net& net, QenN_Vector<T>& vector, T value) {
  return QenN_Vector_Insert(net, vector, vector.count, value);
}

template <class T>
void QenN_Vector_Erase(QenN_Net& net, QenN_Vector<T>& vector, uint32_t position) {
  if (position >= vector.count) return;
  const std::span<T> items = net.items(vector);
  std::copy(items.begin() + position + 1, items.end(), items.begin() + position);
  --vector.count;
}

template <class T>
void QenN_Vector_ShrinkToFit(QenN_Net& net, QenN_Vector<T>& vector) {
  if (vector.count < vector.capacity) detail::reallocate(net, vector, vector.count);
}

template <class T>
bool QenN_Vector_Contains(QenN_Net& net, const QenN_Vector<T>& vector, T value) {
  const std::span<T> items = net.items(vector);
  return std::find(items.begin(), items.end(), value) != items.end();
}

// A list whose one free range is {start, size}. Sizes are rounded up to multiples of 4 below.
bool QenN_RangeList_Init(QenN_Net& net, QenN_RangeList& list, uint32_t start, uint32_t size);

// The start of the first range that is large enough, or 0.
uint32_t QenN_RangeList_Alloc(QenN_Net& net, QenN_RangeList& list, uint32_t bytes);

// A range that is free already, wholly or in part, is ignored. A memory context can therefore
// release without knowing whether its allocation took place.
void QenN_RangeList_Free(QenN_Net& net, QenN_RangeList& list, uint32_t start, uint32_t bytes);

void QenN_RangeList_Release(QenN_Net& net, QenN_RangeList& list);

inline constexpr uint32_t kNotFound = 0xFFFFFFFFU;

// The index of `value` in an ascending array, or kNotFound.
uint32_t QenN_BinarySearchU32(const uint32_t* sorted, int32_t count, uint32_t value);

}  // namespace zephyl::nn
