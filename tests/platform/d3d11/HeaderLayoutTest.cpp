// The structures cross the boundary between the module and the platform by layout, as they do
// between an application and the Windows runtime: sizes and field offsets must be Windows'.
#include <d3d10.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <gtest/gtest.h>

#include <cstddef>

static_assert(sizeof(D3D11_BUFFER_DESC) == 24);
static_assert(sizeof(D3D11_TEXTURE2D_DESC) == 44);
static_assert(offsetof(D3D11_TEXTURE2D_DESC, SampleDesc) == 20);
static_assert(offsetof(D3D11_TEXTURE2D_DESC, MiscFlags) == 40);
static_assert(sizeof(D3D11_SHADER_RESOURCE_VIEW_DESC) == 24);
static_assert(offsetof(D3D11_SHADER_RESOURCE_VIEW_DESC, Buffer.NumElements) == 12);
static_assert(sizeof(D3D11_UNORDERED_ACCESS_VIEW_DESC) == 20);
static_assert(sizeof(D3D11_RENDER_TARGET_VIEW_DESC) == 20);
static_assert(sizeof(D3D11_SAMPLER_DESC) == 52);
static_assert(offsetof(D3D11_SAMPLER_DESC, MaxLOD) == 48);
static_assert(sizeof(D3D11_INPUT_ELEMENT_DESC) == 32);
static_assert(sizeof(D3D11_MAPPED_SUBRESOURCE) == 16);
static_assert(sizeof(D3D11_SUBRESOURCE_DATA) == 16);
static_assert(sizeof(D3D11_BOX) == 24);
static_assert(sizeof(D3D11_VIEWPORT) == 24);
static_assert(sizeof(DXGI_ADAPTER_DESC) == 304);
static_assert(sizeof(DXGI_ADAPTER_DESC1) == 312);

TEST(D3D11Headers, ConstantsHaveTheWindowsValues) {
  EXPECT_EQ(D3D11_SDK_VERSION, 7u);
  EXPECT_EQ(static_cast<uint32_t>(DXGI_ERROR_WAS_STILL_DRAWING), 0x887A000Au);
  EXPECT_EQ(DXGI_FORMAT_B8G8R8A8_UNORM, 87);
  EXPECT_EQ(DXGI_FORMAT_NV12, 103);
  EXPECT_EQ(DXGI_FORMAT_YUY2, 107);
  EXPECT_EQ(DXGI_FORMAT_P8, 113);
  EXPECT_EQ(D3D11_BIND_DECODER, 0x200);
  EXPECT_EQ(D3D11_MAP_FLAG_DO_NOT_WAIT, 0x100000);
  EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, 0xb100);
}
