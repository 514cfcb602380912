// The full-screen quad of the pixel passes: positions and texture coordinates pass through.
struct VSInput
{
    float4 position : POSITION;
    float2 texcoord : TEXCOORD0;
};

struct VSOutput
{
    float4 position : SV_POSITION;
    float2 texcoord : TEXCOORD0;
};

VSOutput VSmain(VSInput input)
{
    VSOutput output;
    output.position = input.position;
    output.texcoord = input.texcoord;
    return output;
}
