// A way to make one allocation fail: this test program replaces the global allocation functions,
// and the n-th allocation of a thread, counted from the call that arms it, throws bad_alloc.
#pragma once

namespace zephyl::nn::test {

// Arms the thread's n-th allocation from now to fail (0 disarms); returns how many allocations
// were still to go before the one that was armed, 0 when it has failed or none was armed.
int failNthAllocation(int n);

}  // namespace zephyl::nn::test
