/* What every double offers its test besides the platform's calls: a failure on request, and a
 * count of what it holds. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The n-th call of the double's allocating entry point from now fails (1 = the next); 0 never. */
void double_fail_call(int n);
/* Buffers, mappings, descriptors and clients that the double holds for its caller. */
int double_live(void);
/* Calls of the allocating entry point so far. */
int double_calls(void);

#ifdef __cplusplus
}
#endif
