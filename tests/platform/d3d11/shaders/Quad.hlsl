// A full-screen pass: the vertex shader passes position and texture coordinates through; the
// pixel shaders either copy the source texel by texel or paint where the pixel lies.
struct VSInput {
  float3 position : POSITION;
  float2 uv : TEXCOORD0;
};
struct PSInput {
  float4 position : SV_POSITION;
  float2 uv : TEXCOORD0;
};

PSInput VS_Quad(VSInput input) {
  PSInput output;
  output.position = float4(input.position, 1.0);
  output.uv = input.uv;
  return output;
}

Texture2D<float4> source : register(t0);
SamplerState samp : register(s0);
cbuffer Colour : register(b0) {
  float4 tint;
};

// Sampled at the pixel's texture coordinate: with a target of the source's size each pixel
// samples its own texel's centre.
float4 PS_Sample(PSInput input) : SV_TARGET {
  return source.Sample(samp, input.uv);
}

// Writes the constant colour; the UNORM conversion of the render target does the rounding.
float4 PS_Tint(PSInput input) : SV_TARGET {
  return tint;
}

// Red = the texture coordinate v, which tells which way up the picture is.
float4 PS_Gradient(PSInput input) : SV_TARGET {
  return float4(input.uv.y, input.uv.x, 0.0, 1.0);
}
