// The sum of one value of every invocation of a work-group, through shared memory, for local sizes
// of up to MAX_GROUP invocations that the shader learns only at run time.
#define MAX_GROUP 1024
shared vec4 partial[MAX_GROUP];

shared uint members;

// The invocations of the work-group, counted at run time.
uint countMembers() {
  if (gl_LocalInvocationIndex == 0) members = 0u;
  barrier();
  atomicAdd(members, 1u);
  barrier();
  return members;
}

// The sum of every invocation's value, known to all of them. The tree halves from MAX_GROUP down,
// so a group of any size works.
vec4 groupSum(vec4 value, uint count) {
  uint i = gl_LocalInvocationIndex;
  partial[i] = value;
  barrier();
  for (uint span = MAX_GROUP / 2; span > 0; span /= 2) {
    if (i < span && i + span < count) partial[i] += partial[i + span];
    barrier();
  }
  vec4 sum = partial[0];
  barrier();
  return sum;
}
