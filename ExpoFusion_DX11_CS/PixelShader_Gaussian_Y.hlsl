// Vertical pass of the luma blur on the half-size image.
#include "PixelCommon.hlsli"

float4 PS_Y_main(PSInput input) : SV_TARGET
{
    return gaussianLuma(input.texcoord, float2(0.0, 1.0 / float(height)));
}
