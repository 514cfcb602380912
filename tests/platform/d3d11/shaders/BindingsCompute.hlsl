// One compute shader reading each register class at slot 0 (and t1), so that a b0, t0, t1, s0
// and u0 that collided in one binding would show in the output.
cbuffer Params : register(b0) {
  int width;
  int height;
  int bias;
  int probe;  // an element index of inValues past its end: robust reads answer 0
  int4 table[4];
};
Texture2D<float4> image : register(t0);
StructuredBuffer<int> inValues : register(t1);
SamplerState mirror : register(s0);
RWStructuredBuffer<int> outValues : register(u0);

[numthreads(8, 8, 1)]
void CS_Bindings(uint3 id : SV_DispatchThreadID) {
  if ((int)id.x >= width || (int)id.y >= height) return;
  int i = id.x + id.y * width;
  // Blue channel of the texel as an integer 0..255.
  int texel = (int)(image[int2(id.x, id.y)].z * 255.0 + 0.5);
  // A sample one and a half texels left of the image, at a texel centre: mirror addressing
  // reflects it onto texel 1 of the row (clamping would give texel 0, wrapping texel W-2).
  float2 uv = float2(-1.5 / width, (id.y + 0.5) / height);
  int mirrored = (int)(image.SampleLevel(mirror, uv, 0).z * 255.0 + 0.5);
  outValues[i] = inValues[i] + bias + texel * 256 + mirrored * 65536 + table[1].y * (id.x == 0 && id.y == 0);
}

// An out-of-range read of a structured buffer and of a texture, written where a test finds it.
[numthreads(1, 1, 1)]
void CS_OutOfRange(uint3 id : SV_DispatchThreadID) {
  outValues[0] = inValues[probe];
  outValues[1] = (int)(image[int2(width + 5, 0)].z * 255.0 + 0.5) + 7;
  outValues[2] = 42;
}
