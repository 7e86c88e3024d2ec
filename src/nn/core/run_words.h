// The words of stored records that only run time fills: the addresses of device objects, of host
// buffers and of caller memory. A net image holds 0 in each of them, and init fills them in; but an
// image comes from outside, and whatever it holds there would be destroyed or used as the engine's
// own, also by the uninit that follows a failed create. So where a net is made of an image, these
// words are reset before anything reads them.
//
// An OpEnv, or a record that OpEnvs embed, names the words it keeps beyond those of its back end's
// skeleton (which knows the steps it creates):
//
//   auto runWords() { return std::tie(padded, padding, pooling); }
//
// Each may be an address, a count or flag that describes what an address holds, a tensor record
// (whose data word is reset), a step of either GPU back end, a record that names its own, or an
// array of these.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "nn/core/stored.h"
#include "nn/core/tensor.h"

namespace zephyl::nn {

template <class Words>
void clearRunWords(Words&& words);

template <class T>
void clearRunWord(Unaligned<T*>& address) {
  address = nullptr;
}

template <class T>
requires std::is_arithmetic_v<T>
void clearRunWord(T& word) { word = 0; }

inline void clearRunWord(QenN_Tensor& tensor) { tensor.data = nullptr; }

template <class Record>
requires requires(Record& record) { record.runWords(); }
void clearRunWord(Record& record) { clearRunWords(record.runWords()); }

template <class T, size_t Count>
void clearRunWord(std::array<T, Count>& words) {
  for (T& word : words) clearRunWord(word);
}

template <class Words>
void clearRunWords(Words&& words) {
  std::apply([](auto&... word) { (clearRunWord(word), ...); }, words);
}

// Those of an OpEnv that names its own; the rest have none beyond their skeleton's.
template <class Env>
void clearOwnRunWords(Env& env) {
  if constexpr (requires { env.runWords(); }) clearRunWords(env.runWords());
}

}  // namespace zephyl::nn
