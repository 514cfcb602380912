// The device program of the OpenCL fusion engine: one frame of the exposure fusion in thirteen
// kernels (luma out, CLAHE, half-size blur, tone map, blend, optional bilateral filter, luma back,
// gamma table and ProcAmp). Frames are YUVA cells (Y, U, V, 0) seen as uchar4; planes are one
// byte per pixel, row-major and tight; luma lives in video range 16..235.
//
// Every product and sum rounds on its own, so that a scalar model on the host computes the same
// bits (a contracted multiply-add would round once).
#pragma OPENCL FP_CONTRACT OFF

#define LUMA_MIN 16
#define LUMA_MAX 235
#define LUMA_BINS 220

// The rounded value read as unsigned before clamping: used where the value cannot be negative.
inline uchar clamp_luma_unsigned(int v) { return (uchar)clamp((uint)v, (uint)LUMA_MIN, (uint)LUMA_MAX); }
inline uchar clamp_luma(int v) { return (uchar)clamp(v, LUMA_MIN, LUMA_MAX); }
inline uchar8 clamp_luma_unsigned8(int8 v) {
  return convert_uchar8(clamp(as_uint8(v), (uint8)(LUMA_MIN), (uint8)(LUMA_MAX)));
}

__kernel void ExtractYFromYUVA(__global const uchar4* srcYUVA, __global uchar* destY, const int cols, const int rows) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= cols || y >= rows) return;
  const int i = mad24(y, cols, x);
  destY[i] = srcYUVA[i].s0;
}

// The fourth byte of a YUVA cell is 0; it is written so that no stale device memory leaves.
__kernel void CombineYToYUVA(__global const uchar* srcY, __global const uchar4* srcYUVA, __global uchar4* destYUVA,
                             const int cols, const int rows) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= cols || y >= rows) return;
  const int i = mad24(y, cols, x);
  const uchar4 cell = srcYUVA[i];
  destYUVA[i] = (uchar4)(srcY[i], cell.s1, cell.s2, 0);
}

// Sum of val over the 256 work-items of the group, left in smem[256].
inline void reduce(__local volatile int* smem, int val, int tid) {
  smem[tid] = val;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int s = 128; s >= 2; s >>= 1) {
    if (tid < s) smem[tid] += smem[tid + s];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (tid == 0) smem[256] = smem[0] + smem[1];
  barrier(CLK_LOCAL_MEM_FENCE);
}

// Inclusive running sum over the 220 bins, up to bin tid.
inline int calc_lut(__local int* smem, int val, int tid) {
  smem[tid] = val;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (tid == 0)
    for (int i = 1; i < LUMA_BINS; ++i) smem[i] += smem[i - 1];
  barrier(CLK_LOCAL_MEM_FENCE);
  return smem[tid];
}

// One 32 x 8 work-group per tile: the tile's clipped-histogram equalisation curve, entries 16..235
// of the tile's table row.
__kernel void calcLut(__global const uchar* src, __global uchar* lut, const int srcStep, const int dstStep,
                      const int2 tileSize, const int tilesX, const int clipLimit, const float lutScale) {
  __local int smem[512];
  __local int totalClipped;
  const int tx = get_group_id(0);
  const int ty = get_group_id(1);
  const int tid = get_local_id(1) * get_local_size(0) + get_local_id(0);

  smem[tid] = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int i = get_local_id(1); i < tileSize.y; i += get_local_size(1)) {
    const int base = (ty * tileSize.y + i) * srcStep + tx * tileSize.x;
    // Luma outside video range would index outside the 220 bins.
    for (int j = get_local_id(0); j < tileSize.x; j += get_local_size(0))
      atomic_inc(&smem[clamp((int)src[base + j], LUMA_MIN, LUMA_MAX) - LUMA_MIN]);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  int h = smem[tid];
  barrier(CLK_LOCAL_MEM_FENCE);

  if (clipLimit > 0) {
    int clipped = 0;
    if (h > clipLimit) {
      clipped = h - clipLimit;
      h = clipLimit;
    }
    reduce(smem, clipped, tid);
    if (tid == 0) totalClipped = smem[256];
    barrier(CLK_LOCAL_MEM_FENCE);
    const int total = totalClipped;
    const int redistBatch = total / LUMA_BINS;
    h = tid > LUMA_BINS - 1 ? 0 : h + redistBatch;
    const int residual = total - redistBatch * LUMA_BINS;
    if ((uint)tid < (uint)residual) ++h;
  }

  const int cdf = calc_lut(smem, h, tid);
  const int ires = convert_int_rte(lutScale * (float)cdf) + LUMA_MIN;
  if (tid < LUMA_BINS) lut[(ty * tilesX + tx) * dstStep + tid + LUMA_MIN] = clamp_luma_unsigned(ires);
}

// The two tiles whose centres enclose coordinate c along one axis, limited to the grid, and the
// weight of the second; the weight is taken before the limits.
inline float neighbour_tiles(int c, int tileSize, int tiles, int* first, int* second) {
  const float f = (float)c / (float)tileSize - 0.5f;
  const int t1 = convert_int_rtn(f);
  *first = max(t1, 0);
  *second = min(t1 + 1, tiles - 1);
  return f - (float)t1;
}

#define TRANSFORM_LANES 8

// Eight table entries, one per lane: tile row base (in entries) plus each lane's tile and luma.
inline float8 lut_entries(__global const uchar* lut, int rowBase, int8 tile, int lutStep, int8 v) {
  const int8 at = (rowBase + tile) * lutStep + v;
  return (float8)(lut[at.s0], lut[at.s1], lut[at.s2], lut[at.s3], lut[at.s4], lut[at.s5], lut[at.s6], lut[at.s7]);
}

// Each pixel through the bilinear mix of the tables of its four nearest tile centres, eight
// pixels of a row per work-item as float8 lanes (the width is a multiple of 32); every lane
// computes exactly the scalar mix, so the result is that of one work-item per pixel.
__kernel void transform(__global const uchar* src, __global uchar* dst, __global uchar* lut, const int srcStep,
                        const int dstStep, const int lutStep, const int cols, const int rows, const int2 tileSize,
                        const int tilesX, const int tilesY) {
  const int x0 = get_global_id(0) * TRANSFORM_LANES;
  const int y = get_global_id(1);
  if (x0 >= cols || y >= rows) return;

  int ty1, ty2;
  const float ya = neighbour_tiles(y, tileSize.y, tilesY, &ty1, &ty2);
  const float8 txf = convert_float8((int8)(0, 1, 2, 3, 4, 5, 6, 7) + x0) / (float)tileSize.x - 0.5f;
  const int8 t1 = convert_int8_rtn(txf);
  const float8 xa = txf - convert_float8(t1);
  const int8 tx1 = max(t1, 0);
  const int8 tx2 = min(t1 + 1, tilesX - 1);

  const int8 v = convert_int8(vload8(0, src + mad24(y, srcStep, x0)));
  float8 res = 0.0f;
  res += lut_entries(lut, ty1 * tilesX, tx1, lutStep, v) * ((1.0f - xa) * (1.0f - ya));
  res += lut_entries(lut, ty1 * tilesX, tx2, lutStep, v) * (xa * (1.0f - ya));
  res += lut_entries(lut, ty2 * tilesX, tx1, lutStep, v) * ((1.0f - xa) * ya);
  res += lut_entries(lut, ty2 * tilesX, tx2, lutStep, v) * (xa * ya);
  vstore8(clamp_luma_unsigned8(convert_int8_rte(res)), 0, dst + mad24(y, dstStep, x0));
}

// Full-size grid: the top-left pixel of each 2 x 2 block.
__kernel void DownScale(__global const uchar* pSrc, __global uchar* pDst) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int w = get_global_size(0);
  if ((x & 1) != 0 || (y & 1) != 0) return;
  pDst[mad24(y / 2, w / 2, x / 2)] = pSrc[mad24(y, w, x)];
}

// Full-size grid: bilinear from the half-size image, the last column and row repeating.
__kernel void UpScale(__global const uchar* pSrc, __global uchar* pDst) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int w = get_global_size(0);
  const int h = get_global_size(1);
  const int hw = w / 2;
  const int hh = h / 2;
  const int sx = convert_int_rtz((float)x * 0.5f);
  const int sy = convert_int_rtz((float)y * 0.5f);
  const int sxr = min(sx + 1, hw - 1);
  const int syb = min(sy + 1, hh - 1);
  const float fx = 0.5f * (float)x - (float)sx;
  const float fy = 0.5f * (float)y - (float)sy;
  const float c00 = pSrc[mad24(sy, hw, sx)];
  const float c10 = pSrc[mad24(sy, hw, sxr)];
  const float c01 = pSrc[mad24(syb, hw, sx)];
  const float c11 = pSrc[mad24(syb, hw, sxr)];
  float value = c00 * (1.0f - fy) * (1.0f - fx);
  value += c10 * (1.0f - fy) * fx;
  value += c01 * fy * (1.0f - fx);
  value += c11 * fy * fx;
  pDst[mad24(y, w, x)] = (uchar)convert_int_rtz(clamp(value, 16.0f, 235.0f));
}

// The blur runs eight pixels of a row per work-item as float8 lanes, so that the runtime can
// use vector loads and arithmetic; each lane computes exactly the scalar sum (centre, then for
// each tap the right and the left neighbour, every product and sum rounded), so the result is
// the same bits as one work-item per pixel. The half-size width is a multiple of 16 (the frame's
// of 32); the grid is rounded up to whole work-groups and work-items outside the image write
// nothing. Rows are ImageWidth long (the buffers are tight).
#define GAUSS_LANES 8

inline float8 gauss_taps_row(__global const uchar* row, int x0, int i, int width) {
  // Inside the row the eight neighbours are one load; at its ends each lane repeats the edge.
  if (x0 + GAUSS_LANES - 1 + i <= width - 1) return convert_float8(vload8(0, row + x0 + i));
  const int8 lane = (int8)(0, 1, 2, 3, 4, 5, 6, 7) + x0 + i;
  const int8 at = min(lane, width - 1);
  return (float8)(row[at.s0], row[at.s1], row[at.s2], row[at.s3], row[at.s4], row[at.s5], row[at.s6], row[at.s7]);
}

inline float8 gauss_taps_row_left(__global const uchar* row, int x0, int i) {
  if (x0 - i >= 0) return convert_float8(vload8(0, row + x0 - i));
  const int8 lane = (int8)(0, 1, 2, 3, 4, 5, 6, 7) + x0 - i;
  const int8 at = max(lane, 0);
  return (float8)(row[at.s0], row[at.s1], row[at.s2], row[at.s3], row[at.s4], row[at.s5], row[at.s6], row[at.s7]);
}

inline void gauss_store(__global uchar* dst, float8 sum, float norm) {
  vstore8(clamp_luma_unsigned8(convert_int8_rte(sum * norm)), 0, dst);
}

__kernel void GaussianX(__global const uchar* pSrc, __global uchar* pDst, __global const float* GaussianCoeff,
                        const float norm, const int Sigma, const int ImageWidth, const int ImageHeight) {
  const int x0 = get_global_id(0) * GAUSS_LANES;
  const int y = get_global_id(1);
  if (x0 >= ImageWidth || y >= ImageHeight) return;
  __global const uchar* row = pSrc + mad24(y, ImageWidth, 0);
  float8 sum = convert_float8(vload8(0, row + x0));
  for (int i = 1; i < 3 * Sigma; ++i) {
    const float c = GaussianCoeff[i];
    sum += gauss_taps_row(row, x0, i, ImageWidth) * c;
    sum += gauss_taps_row_left(row, x0, i) * c;
  }
  gauss_store(pDst + mad24(y, ImageWidth, x0), sum, norm);
}

__kernel void GaussianY(__global const uchar* pSrc, __global uchar* pDst, __global const float* GaussianCoeff,
                        const float norm, const int Sigma, const int ImageWidth, const int ImageHeight) {
  const int x0 = get_global_id(0) * GAUSS_LANES;
  const int y = get_global_id(1);
  if (x0 >= ImageWidth || y >= ImageHeight) return;
  float8 sum = convert_float8(vload8(0, pSrc + mad24(y, ImageWidth, x0)));
  for (int i = 1; i < 3 * Sigma; ++i) {
    const float c = GaussianCoeff[i];
    sum += convert_float8(vload8(0, pSrc + mad24(min(y + i, ImageHeight - 1), ImageWidth, x0))) * c;
    sum += convert_float8(vload8(0, pSrc + mad24(max(y - i, 0), ImageWidth, x0))) * c;
  }
  gauss_store(pDst + mad24(y, ImageWidth, x0), sum, norm);
}

// The tone table: row = the pixel's luma, column = its blurred luma.
__kernel void WDR_LUT(__global const uchar* pSrc, __global const uchar* pGaussianY, __global uchar* pDst,
                      __global const int* LLUT) {
  const int i = mad24((int)get_global_id(1), (int)get_global_size(0), (int)get_global_id(0));
  pDst[i] = clamp_luma(LLUT[mad24((int)pSrc[i], 256, (int)pGaussianY[i])]);
}

// A negative weight can make the sum negative; the signed clamp keeps that black.
__kernel void Fusion(__global const uchar* pSrc, __global const uchar* pCLAHE, __global const uchar* pWDR,
                     __global uchar* pDst, const float WDRFusionParam, const float CLAHEFusionParam,
                     const float OriginalFusionParam) {
  const int i = mad24((int)get_global_id(1), (int)get_global_size(0), (int)get_global_id(0));
  float d = CLAHEFusionParam * (float)pCLAHE[i];
  d = OriginalFusionParam * (float)pSrc[i] + d;
  d = WDRFusionParam * (float)pWDR[i] + d;
  pDst[i] = clamp_luma(convert_int_rte(d));
}

__kernel void CreateGammaTable(__global float* pDstTable, const float InverseGamma) {
  const int tid = get_group_id(0) * get_local_size(0) + get_local_id(0);
  if (tid < LUMA_MIN || tid > LUMA_MAX) return;
  pDstTable[tid] = pow((float)(tid - LUMA_MIN) / 219.0f, InverseGamma + 0.00001f) * 219.0f + 16.0f;
}

// Eight cells of a row per work-item as float8 lanes, each lane the scalar arithmetic (the
// width is a multiple of 32). fmax and fmin take the number when the other side is NaN, so a
// broken contrast or saturation still indexes the gamma table inside 16..235.
__kernel void ProcAmp(__global const uchar4* pSrc, __global uchar4* pDst, const float Contrast, const float Saturation,
                      const int Brightness, __global const float* GammaTable) {
  const int x0 = get_global_id(0) * 8;
  const int i = mad24((int)get_global_id(1), (int)get_global_size(0) * 8, x0);
  __global const uchar* src = (__global const uchar*)(pSrc + i);
  const uchar16 a = vload16(0, src);
  const uchar16 b = vload16(1, src);
  const int8 y0 = convert_int8((uchar8)(a.s0, a.s4, a.s8, a.sc, b.s0, b.s4, b.s8, b.sc));
  const int8 u0 = convert_int8((uchar8)(a.s1, a.s5, a.s9, a.sd, b.s1, b.s5, b.s9, b.sd));
  const int8 v0 = convert_int8((uchar8)(a.s2, a.s6, a.sa, a.se, b.s2, b.s6, b.sa, b.se));
  float8 Y = convert_float8(y0 - 16) * Contrast + (float)Brightness;
  Y = Y + 16.0f;
  const float8 U = (convert_float8(u0 - 128) * Contrast) * Saturation + 128.0f;
  const float8 V = (convert_float8(v0 - 128) * Contrast) * Saturation + 128.0f;
  Y = fmin(fmax(Y, 16.0f), 235.0f);
  const int8 at = convert_int8_rtz(Y);
  Y = (float8)(GammaTable[at.s0], GammaTable[at.s1], GammaTable[at.s2], GammaTable[at.s3], GammaTable[at.s4],
               GammaTable[at.s5], GammaTable[at.s6], GammaTable[at.s7]);
  const uchar8 yo = convert_uchar8(convert_int8_rtz(fmin(fmax(Y, 16.0f), 235.0f)));
  const uchar8 uo = convert_uchar8(convert_int8_rtz(fmin(fmax(U, 0.0f), 255.0f)));
  const uchar8 vo = convert_uchar8(convert_int8_rtz(fmin(fmax(V, 0.0f), 255.0f)));
  __global uchar* dst = (__global uchar*)(pDst + i);
  vstore16((uchar16)(yo.s0, uo.s0, vo.s0, 0, yo.s1, uo.s1, vo.s1, 0, yo.s2, uo.s2, vo.s2, 0, yo.s3, uo.s3, vo.s3, 0), 0,
           dst);
  vstore16((uchar16)(yo.s4, uo.s4, vo.s4, 0, yo.s5, uo.s5, vo.s5, 0, yo.s6, uo.s6, vo.s6, 0, yo.s7, uo.s7, vo.s7, 0), 1,
           dst);
}

// Neighbours beyond the first or last pixel of the plane read that pixel.
__kernel void Bilateral_Filter(__global const uchar* pSrc, __global uchar* pDst, const int max_neighbour,
                               __global const float* color_weight, __global const float* space_weight,
                               __global const int* space_offset) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int w = get_global_size(0);
  const int h = get_global_size(1);
  if (x >= w || y >= h) return;
  const int i = mad24(y, w, x);
  const int ctr = pSrc[i];
  float sum = 0.0f;
  float wsum = 0.0f;
  for (int k = 0; k < max_neighbour; ++k) {
    const int n = clamp(i + space_offset[k], 0, w * h - 1);
    const int v = pSrc[n];
    const float weight = space_weight[k] * color_weight[abs(v - ctr)];
    sum += (float)v * weight;
    wsum += weight;
  }
  pDst[i] = clamp_luma(convert_int_rte(sum / wsum));
}
