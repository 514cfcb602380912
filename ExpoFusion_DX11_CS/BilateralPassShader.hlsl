// Edge-keeping denoise of the luma over the disc of offsets in ImageSize: each neighbour
// weighs by its distance and its luma difference, summed in double precision.
#include "ComputeCommon.hlsli"

StructuredBuffer<Pixel> Input_Buf : register(t0);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

[numthreads(64, 8, 1)]
void CS_BilateralPass_Main(uint3 id : SV_DispatchThreadID)
{
    int x = int(id.x);
    int y = int(id.y);
    int4 p = readPixel(Input_Buf[x + y * width]);
    double colour = 0.0;
    double weight = 0.0;
    float sigma2 = float(iBilateralSigma * iBilateralSigma);
    for (int k = 0; k < maxNeighbour; ++k)
    {
        int dx = index_x[k >> 2][k & 3];
        int dy = index_y[k >> 2][k & 3];
        int xx = clamp(x + dx, 0, width - 1);
        int yy = clamp(y + dy, 0, height - 1);
        int s = readPixel(Input_Buf[xx + yy * width]).x;
        int d = p.x - s;
        float w = exp(-0.5 * float(dx * dx + dy * dy + d * d) / sigma2);
        colour += double(s) * double(w);
        weight += double(w);
    }
    Output_Buf[x + y * width] = writeToPixel(float(colour / weight), float(p.y), float(p.z), float(p.w));
}
