// What the three pixel shaders share: the full-screen quad's interpolants, the half-size source
// texture with its linear mirror sampler, and the 32-byte ImageSize of the pixel passes.
#ifndef PIXEL_COMMON_HLSLI
#define PIXEL_COMMON_HLSLI

Texture2D srcTexture : register(t0);
SamplerState samLinear : register(s0);

cbuffer ImageSize : register(b0)
{
    int width;   // of the half-size image
    int height;
    int Sigma;
    float norm;
    float saturation;
    float contrast;
};

struct PSInput
{
    float4 position : SV_POSITION;
    float2 texcoord : TEXCOORD0;
};

// Only level 0 of the textures is ever written, so every read is of level 0.
float4 sampleSource(float2 uv)
{
    return srcTexture.SampleLevel(samLinear, uv, 0);
}

// One direction of the separable blur of the luma (blue) channel: the centre tap weighs 1, the
// taps at distance i the Gaussian weight, all times norm = 1 / (sqrt(2 pi) * Sigma). Mirror
// addressing supplies the taps beyond the edges. Chroma and alpha pass unchanged.
float4 gaussianLuma(float2 uv, float2 stepUV)
{
    float4 m = sampleSource(uv);
    float4 v = m;
    uint taps = uint(3 * Sigma);
    float sigma2 = float(Sigma * Sigma);
    for (uint i = 1; i <= taps; ++i)
    {
        float coeff = exp(-0.5 * float(i * i) / sigma2);
        v += sampleSource(uv - float(i) * stepUV) * coeff + sampleSource(uv + float(i) * stepUV) * coeff;
    }
    v *= norm;
    m.b = v.b;
    return m;
}

#endif
