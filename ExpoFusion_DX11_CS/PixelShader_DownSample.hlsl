// Half-size box average of the frame: each target pixel samples the corner that four source
// texels share, and linear filtering averages them.
#include "PixelCommon.hlsli"

float4 PS_DownSample_Main(PSInput input) : SV_TARGET
{
    return sampleSource(input.texcoord);
}
