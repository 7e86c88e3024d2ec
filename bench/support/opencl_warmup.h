// Makes the OpenCL driver's own memory resident before a measurement: its libraries, its compiler
// and the worker threads with their scratch, which stay for the life of the process.
#pragma once

namespace zephyl::bench {

// Builds a small program and runs it over every compute unit. False without a usable driver.
bool warmOpenClDriver();

}  // namespace zephyl::bench
