// The benchmark's trivial compute pass: each texel of the frame, repacked into one int of a
// structured buffer (B in byte 0, as the frame's memory holds it).
cbuffer Size : register(b0) {
  int width;
  int height;
};
Texture2D<float4> frame : register(t0);
RWStructuredBuffer<int> packed : register(u0);

[numthreads(64, 8, 1)]
void CS_FrameToBuffer(uint3 id : SV_DispatchThreadID) {
  uint4 c = (uint4)(frame[int2(id.xy)] * 255.0 + 0.5);
  packed[id.x + id.y * width] = (int)(c.z | (c.y << 8) | (c.x << 16) | (c.w << 24));
}
