// Horizontal pass of the luma blur on the half-size image.
#include "PixelCommon.hlsli"

float4 PS_X_main(PSInput input) : SV_TARGET
{
    return gaussianLuma(input.texcoord, float2(1.0 / float(width), 0.0));
}
