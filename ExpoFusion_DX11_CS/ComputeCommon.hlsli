// What every compute shader of the engine shares: the 2112-byte ImageSize constant buffer that
// the engine fills, and the packed YUVA element of its structured buffers.
#ifndef COMPUTE_COMMON_HLSLI
#define COMPUTE_COMMON_HLSLI

cbuffer ImageSize : register(b0)
{
    int width;
    int height;
    int kernelhalf;
    float norm;
    uint tilesX;
    uint tilesY;
    int clipLimit;
    float PercentOfCLAHE;
    float PercentOfWDR;
    float contrast;
    float saturation;
    int brightness;
    float gamma;
    int maxNeighbour;
    int iBilateralSigma;
    int padding;
    // The bilateral disc, four offsets to a register: entry k is component k % 4 of element k / 4.
    int4 index_y[64];
    int4 index_x[64];
};

// One YUVA pixel: byte 0 Y, byte 1 U, byte 2 V, byte 3 alpha. Tile tables and the gamma table
// keep plain integers in the same element.
struct Pixel
{
    int colour;
};

int4 readPixel(Pixel p)
{
    return int4(p.colour & 0xff, (p.colour >> 8) & 0xff, (p.colour >> 16) & 0xff, (p.colour >> 24) & 0xff);
}

// Clamped before the conversion, so that no value outside the integer range reaches it: the
// truncation of a clamped value equals the clamp of the truncated one. A NaN has no defined
// clamp; the masks keep whatever it converts to inside its own byte.
Pixel packPixel(float luma, float lumaLow, float lumaHigh, float3 rest)
{
    int4 c = int4(clamp(luma, lumaLow, lumaHigh), clamp(rest, 0.0, 255.0)) & 0xff;
    Pixel p;
    p.colour = c.x | (c.y << 8) | (c.z << 16) | (c.w << 24);
    return p;
}

// Video-range luma, 16..235.
Pixel writeToPixel(float y, float u, float v, float a)
{
    return packPixel(y, 16.0, 235.0, float3(u, v, a));
}

// Full-range luma, 0..255.
Pixel writeToPixelFull(float y, float u, float v, float a)
{
    return packPixel(y, 0.0, 255.0, float3(u, v, a));
}

// Texels of the B8G8R8A8 frame textures carry YUVA bytes: blue is Y, green U, red V.
float4 texelYUVA(float4 texel)
{
    return texel.zyxw;
}

#endif
