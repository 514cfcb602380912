// The blurred half-size luma back at full size: each pixel is the bilinear mix of the four
// half-size texels around it, the neighbour beyond the last column or row clamped to it.
#include "ComputeCommon.hlsli"

Texture2D Input_Buf_SRC : register(t0);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

[numthreads(64, 8, 1)]
void CS_UpSample2_Main(uint3 id : SV_DispatchThreadID)
{
    int x = int(id.x);
    int y = int(id.y);
    int hx = x / 2;
    int hy = y / 2;
    int nx = min(hx + 1, width / 2 - 1);
    int ny = min(hy + 1, height / 2 - 1);
    float4 o = Input_Buf_SRC[int2(hx, hy)];
    float4 r = Input_Buf_SRC[int2(nx, hy)];
    float4 b = Input_Buf_SRC[int2(hx, ny)];
    float4 rb = Input_Buf_SRC[int2(nx, ny)];
    float fx = frac(float(x) / 2.0);
    float fy = frac(float(y) / 2.0);
    float4 blend = o * (1.0 - fy) * (1.0 - fx) + r * (1.0 - fy) * fx + b * fy * (1.0 - fx) + rb * fy * fx;
    Output_Buf[x + y * width] = writeToPixel(blend.b * 255.0, 128.0, 128.0, 1.0);
}
