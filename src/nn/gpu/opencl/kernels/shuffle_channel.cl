// Result channel j * groups + i is channel j of the source's group i.

__kernel void KERNEL_NAME(TensorIn source, TensorOut result, int8 words) {
  const int2 sourcePitch = words.s01, resultPitch = words.s23;
  const int channels = words.s4, groups = words.s5, perGroup = words.s6;
  const int quad = get_global_id(0), y = get_global_id(1), plane = get_global_id(2);

  const int c = plane % channels;
  const int from = plane - c + c % groups * perGroup + c / groups;
  storeQuad(result, resultPitch, quad, y, plane, loadQuad(source, sourcePitch, quad, y, from));
}
