// The fusion: input luma, tone-mapped luma ToneLUT[Y][local mean] and CLAHE luma blended with
// the weights 1 - WDR - CLAHE, WDR and CLAHE; the chroma is kept.
#include "ComputeCommon.hlsli"

Texture2D Input_Texture : register(t0);
Texture2D LUTTexture : register(t1);
StructuredBuffer<Pixel> Input_Buf_Gaussian : register(t2);
StructuredBuffer<Pixel> Input_Buf_CLAHE : register(t3);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

[numthreads(64, 8, 1)]
void CS_LUT_Main(uint3 id : SV_DispatchThreadID)
{
    int x = int(id.x);
    int y = int(id.y);
    int index = x + y * width;
    float4 s = texelYUVA(Input_Texture[int2(x, y)]) * 255.0;
    float luma = clamp(s.x, 16.0, 235.0);
    int mean = clamp(Input_Buf_Gaussian[index].colour & 0xff, 16, 235);
    float clahe = float(Input_Buf_CLAHE[index].colour & 0xff);
    // The table texel holds the tone value / 255 in its red channel.
    float tone = LUTTexture[int2(mean, int(luma))].r;
    float fused = (1.0 - PercentOfWDR - PercentOfCLAHE) * luma + tone * PercentOfWDR * 255.0 + clahe * PercentOfCLAHE;
    Output_Buf[index] = writeToPixelFull(fused, s.y, s.z, 1.0);
}
