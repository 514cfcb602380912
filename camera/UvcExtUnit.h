// Access to a camera's vendor extension units. Protocol 0 moves 8-bit sensor registers through
// a command and a data control and has an EV-compensation control on the next node; protocol 1
// moves 16-bit registers through an address and a data control. Every request is a topology
// property request on the extension unit's node; an unconnected accessor answers 1.
#pragma once
#include <cstdint>
#include <memory>

#include "KsControlHolder.h"

DEFINE_GUID(KSPROPSETID_ZorvRegisterUnit0, 0x1229A78C, 0x47B4, 0x4094, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38);
DEFINE_GUID(KSPROPSETID_ZorvRegisterUnit1, 0x7D5A1D99, 0x5B32, 0x428B, 0x8C, 0xAD, 0x67, 0x1B, 0x8A, 0x65, 0xF3, 0x7A);
constexpr ULONG kIsp0CommandControl = 10;
constexpr ULONG kIsp0DataControl = 11;
constexpr ULONG kIsp1AddressControl = 4;
constexpr ULONG kIsp1DataControl = 5;

class CUvcExtUnit {
 public:
  CUvcExtUnit() = default;
  CUvcExtUnit(const CUvcExtUnit&) = delete;
  CUvcExtUnit& operator=(const CUvcExtUnit&) = delete;
  virtual ~CUvcExtUnit() = default;
  virtual int32_t WriteRegister(uint16_t address, uint16_t value) { return 1; }
  virtual int32_t GetEV(int16_t* value) { return 1; }
  virtual int32_t SetEV(int16_t value) { return 1; }
  virtual int32_t GetEVRange(uint16_t* step, uint16_t* minimum, uint16_t* maximum, uint16_t* defaultValue) { return 1; }

  // Shares the camera-control object's holder and addresses the unit's node.
  void Connect(KsControlRef control, uint32_t node) {
    m_pControl = std::move(control);
    m_uNodeId = node;
  }
  const KsControlRef& Control() const { return m_pControl; }
  uint32_t NodeId() const { return m_uNodeId; }

 protected:
  KsControlRef m_pControl;
  uint32_t m_uNodeId = 0;
};

class CUvcExtUnit_Isp0 final : public CUvcExtUnit {
 public:
  int32_t WriteRegister(uint16_t address, uint16_t value) override;
  int32_t GetEV(int16_t* value) override;
  int32_t SetEV(int16_t value) override;
  int32_t GetEVRange(uint16_t* step, uint16_t* minimum, uint16_t* maximum, uint16_t* defaultValue) override;
};

class CUvcExtUnit_Isp1 final : public CUvcExtUnit {
 public:
  int32_t WriteRegister(uint16_t address, uint16_t value) override;
};
