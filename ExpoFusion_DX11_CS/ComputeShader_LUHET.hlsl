// CLAHE luma: each pixel through the bilinear mix of the tables of the (up to) four tile centres
// around it, so that no tile border shows.
#include "ComputeCommon.hlsli"

Texture2D Input_Texture : register(t0);
StructuredBuffer<Pixel> Input_TileTables : register(t1);
RWStructuredBuffer<Pixel> Output_Buf : register(u0);

float tileEntry(int ty, int tx, int luma)
{
    return float(Input_TileTables[(ty * int(tilesX) + tx) * 256 + luma].colour & 0xff);
}

[numthreads(32, 8, 1)]
void CS_LUHET_Main(uint3 id : SV_DispatchThreadID)
{
    int x = int(id.x);
    int y = int(id.y);
    float4 s = texelYUVA(Input_Texture[int2(x, y)]);
    // The tables hold entries for video-range luma only; outside it the nearest end is used.
    int luma = clamp(int(s.x * 255.0), 16, 235);

    int tileW = width / int(tilesX);
    int tileH = height / int(tilesY);
    float tyf = float(y) / float(tileH) - 0.5;
    float ty1f = floor(tyf);
    float ya = tyf - ty1f;
    int ty1 = max(int(ty1f), 0);
    int ty2 = min(int(ty1f) + 1, int(tilesY) - 1);
    float txf = float(x) / float(tileW) - 0.5;
    float tx1f = floor(txf);
    float xa = txf - tx1f;
    int tx1 = max(int(tx1f), 0);
    int tx2 = min(int(tx1f) + 1, int(tilesX) - 1);

    float res = tileEntry(ty1, tx1, luma) * (1.0 - xa) * (1.0 - ya) + tileEntry(ty1, tx2, luma) * xa * (1.0 - ya) +
                tileEntry(ty2, tx1, luma) * (1.0 - xa) * ya + tileEntry(ty2, tx2, luma) * xa * ya;
    Output_Buf[x + y * width] = writeToPixel(res, 128.0, 128.0, 1.0);
}
