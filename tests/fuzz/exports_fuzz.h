// The script that drives the exports, shared by the fuzzer and by the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::fuzz {

// Once per process: a private system root and a silent log.
void setUp();

// Plays one input from start to end and releases all it made.
void playInput(const uint8_t* data, size_t size);

}  // namespace zephyl::fuzz
