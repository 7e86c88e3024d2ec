/* The DSP's net skeleton as the remote-interface tests need it: it serves no net. Each call is
 * answered as the test scripts it, with a result and the bytes of the primary output; unscripted
 * calls are refused. */
#include <stdint.h>
#include <string.h>

union RemoteArgument {
  struct {
    void* data;
    size_t length;
  } buffer;
  uint32_t handle;
};

enum { kNotServed = 0x4E53, kMaxReply = 64 };

static int answer = kNotServed;
static unsigned char reply[kMaxReply];
static size_t replyLength;
static int calls;

void skel_answer(int result, const void* bytes, size_t length) {
  answer = result;
  replyLength = length < kMaxReply ? length : kMaxReply;
  if (bytes != NULL) memcpy(reply, bytes, replyLength);
}

int skel_calls(void) { return __atomic_load_n(&calls, __ATOMIC_RELAXED); }

int kivo_1_2_skel_handle_invoke(uint64_t handle, uint32_t scalars, union RemoteArgument* args) {
  (void)handle;
  __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
  const unsigned inputs = scalars >> 16 & 0xFF;
  const unsigned outputs = scalars >> 8 & 0xFF;
  if (answer == 0 && outputs > 0) {
    union RemoteArgument* primary = &args[inputs];
    const size_t length =
        replyLength < primary->buffer.length ? replyLength : primary->buffer.length;
    if (primary->buffer.data != NULL) memcpy(primary->buffer.data, reply, length);
  }
  return answer;
}
