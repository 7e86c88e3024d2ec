// Fused activations on 8-bit output codes, after requantisation: relu keeps the codes of real
// values of at least 0, relu6 those of 0 to 6, prelu scales the distance below the zero point by
// the channel's slope and rounds halves away from zero. Everything here is exact in float, so the
// codes are those of the same steps in any other float arithmetic.

// The largest code whose real value is at most 6.
int relu6Bound(int zeroPoint, float scale) {
  int code = clamp(zeroPoint + int(6.0 / scale), zeroPoint, 255);
  while (code < 255 && float(code + 1 - zeroPoint) * scale <= 6.0) ++code;
  while (code > zeroPoint && float(code - zeroPoint) * scale > 6.0) --code;
  return code;
}

// `upper` is relu6Bound's for relu6; activation 0 none, 1 relu, 2 relu6, 3 prelu.
int activateCode(int code, int activation, int zeroPoint, int upper, float slope) {
  if (activation == 1) return max(code, zeroPoint);
  if (activation == 2) return clamp(code, zeroPoint, upper);
  if (activation == 3 && code < zeroPoint) {
    float scaled = float(code - zeroPoint) * slope;
    float rounded = sign(scaled) * floor(abs(scaled) + 0.5);
    return clamp(zeroPoint + int(rounded), 0, 255);
  }
  return code;
}
