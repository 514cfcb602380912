// The 256-entry gamma table of the ProcAmp pass, one group of 256 threads: entries 16..235
// follow the power curve 1 / gamma over video range, every other entry holds 16.
#include "ComputeCommon.hlsli"

RWStructuredBuffer<Pixel> Output_Buf : register(u0);

groupshared int GammaEntries[256];

[numthreads(32, 8, 1)]
void ComputeShader_GammaTable(uint3 local : SV_GroupThreadID)
{
    uint i = 32 * local.y + local.x;
    GammaEntries[i] = 0;
    GroupMemoryBarrierWithGroupSync();
    if (i >= 16 && i <= 235)
    {
        float base = float(i - 16) * (1.0 / 219.0);
        // The small excess keeps gamma 1 from rounding entries up; 0 to any power is 0.
        float exponent = 1.0 / gamma + 0.00001;
        float curve = base > 0.0 ? exp2(log2(base) * exponent) : 0.0;
        GammaEntries[i] = int(curve * 219.0 + 16.0);
    }
    GroupMemoryBarrierWithGroupSync();
    Output_Buf[i].colour = int(clamp(float(GammaEntries[i]), 16.0, 235.0));
}
