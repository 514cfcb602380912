// One contrast-limited equalisation table per CLAHE tile, one thread group per tile: a
// 220-bin histogram of the tile's luma, clipped at clipLimit with the excess spread evenly
// (the remainder to the lowest bins), then its cumulative sum scaled onto 16..235.
#include "ComputeCommon.hlsli"

Texture2D Input_Texture : register(t0);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

// 256 bins (220 used) and, from 256 on, room for the total of the clip reduction.
groupshared uint HETable[512];

static const uint kBins = 220;

[numthreads(32, 8, 1)]
void CS_HETable_Main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID)
{
    uint tid = local.x + 32 * local.y;
    uint tileW = uint(width) / tilesX;
    uint tileH = uint(height) / tilesY;
    HETable[tid] = 0;
    GroupMemoryBarrierWithGroupSync();

    for (uint i = local.y; i < tileH; i += 8)
    {
        for (uint j = local.x; j < tileW; j += 32)
        {
            float luma = Input_Texture[int2(group.x * tileW + j, group.y * tileH + i)].b;
            // Luma outside video range counts in the nearest end bin rather than outside the table.
            int bin = clamp(int(luma * 255.0 - 16.0), 0, int(kBins) - 1);
            InterlockedAdd(HETable[bin], 1);
        }
    }
    GroupMemoryBarrierWithGroupSync();
    uint h = HETable[tid];
    GroupMemoryBarrierWithGroupSync();

    if (clipLimit > 0)
    {
        uint limit = uint(clipLimit);
        uint clipped = 0;
        if (h > limit)
        {
            clipped = h - limit;
            h = limit;
        }
        HETable[tid] = clipped;
        GroupMemoryBarrierWithGroupSync();
        for (uint half = 128; half >= 2; half >>= 1)
        {
            if (tid < half)
                HETable[tid] += HETable[tid + half];
            GroupMemoryBarrierWithGroupSync();
        }
        if (tid == 0)
            HETable[256] = HETable[0] + HETable[1];
        GroupMemoryBarrierWithGroupSync();
        uint total = HETable[256];
        uint batch = total / kBins;
        if (tid < kBins)
            h += batch;
        uint residual = total - batch * kBins;
        if (tid < residual)
            h += 1;
        GroupMemoryBarrierWithGroupSync();
    }

    HETable[tid] = h;
    GroupMemoryBarrierWithGroupSync();
    if (tid == 0)
    {
        for (uint k = 1; k < kBins; ++k)
            HETable[k] += HETable[k - 1];
    }
    GroupMemoryBarrierWithGroupSync();
    uint cdf = HETable[tid];

    if (tid < kBins)
    {
        int value = int((cdf * 219) / (tileW * tileH)) + 16;
        Output_Buf[(group.y * tilesX + group.x) * 256 + tid + 16].colour = clamp(value, 16, 235);
    }
}
