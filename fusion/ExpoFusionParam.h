// The fifteen fusion parameters, their presets and the ambient modes.
#pragma once
#include <string>

enum AmbientMode : int {
  AmbientDimLight = 0,
  AmbientBackLight = 1,
  AmbientStrongLight = 2,
  AmbientNormal = 3,
  AmbientAuto = 4,
  AmbientCustom = 5,
};

struct ExpoFusionParam {
  static constexpr int kCount = 15;

  // In this order they travel as an array of 15 doubles between the transform and the engines.
  double fSt;
  double fAlpha;
  double nBVmin;
  double nBVmax;
  double fSigma;
  double fClaheClipLimit;
  double iClaheTileSize;
  double WdrFusion;
  double ClaheFusion;
  double Contrast;
  double Saturation;
  double Brightness;
  double Gamma;
  double iBilateralSigma;
  double iBilateralDiameter;
  std::string name;

  ExpoFusionParam();  // Default
  ~ExpoFusionParam();
  static ExpoFusionParam DimLight();
  static ExpoFusionParam StrongLight();
  static ExpoFusionParam BackLight();
  static ExpoFusionParam Normal();

  // The fifteen values as a block; the name is not copied.
  void CopyTo(double out[kCount]) const;
  void CopyFrom(const double in[kCount]);
};
