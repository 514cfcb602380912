// Contrast and brightness on luma followed by the gamma table; contrast and saturation on
// chroma around 128.
#include "ComputeCommon.hlsli"

StructuredBuffer<Pixel> Input_Buf_SRC : register(t0);
StructuredBuffer<Pixel> Input_Buf_Gamma : register(t1);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

[numthreads(64, 8, 1)]
void CS_ProcAMP_Main(uint3 id : SV_DispatchThreadID)
{
    int index = int(id.x) + int(id.y) * width;
    int4 p = readPixel(Input_Buf_SRC[index]);
    // The second clamp keeps the table index inside the table even for a NaN contrast.
    int t = clamp(int(clamp(float(p.x - 16) * contrast + float(brightness) + 16.0, 16.0, 235.0)), 16, 235);
    float luma = float(Input_Buf_Gamma[t].colour);
    // The store truncates after its clamp to 0..255, which gives the clamp of the truncated value.
    float u = float(p.y - 128) * contrast * saturation + 128.0;
    float v = float(p.z - 128) * contrast * saturation + 128.0;
    Output_Buf[index] = writeToPixel(luma, u, v, 1.0);
}
