// Kernel-streaming property requests: the identifier that heads every request, the node form
// for requests addressed to one topology node, the request flags and the layouts of the
// BASICSUPPORT and DEFAULTVALUES replies. Layouts are those of the 64-bit Windows ABI; the
// static_asserts pin the sizes and offsets that callers index by hand.
#pragma once
#include <windows.h>

#include <cstddef>

// {Set, Id, Flags}; the union with a 64-bit member gives the 8-byte alignment (and the padding
// at the end of structures that embed it) that the system's requests have.
struct KSIDENTIFIER {
  union {
    struct {
      GUID Set;
      ULONG Id;
      ULONG Flags;
    };
    LONGLONG Alignment;
  };
};
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using KSMETHOD = KSIDENTIFIER;
using PKSMETHOD = KSMETHOD*;
using KSEVENT = KSIDENTIFIER;
using PKSEVENT = KSEVENT*;
static_assert(sizeof(KSPROPERTY) == 24);

// A property request for one node of the filter's topology (flag KSPROPERTY_TYPE_TOPOLOGY).
struct KSP_NODE {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);

#define KSPROPERTY_TYPE_GET 0x00000001u
#define KSPROPERTY_TYPE_SET 0x00000002u
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200u
#define KSPROPERTY_TYPE_RELATIONS 0x00000400u
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800u
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000u
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000u

// BASICSUPPORT and DEFAULTVALUES replies: a description, then MembersListCount lists, each a
// header followed by its members.
struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

#define KSPROPERTY_MEMBER_RANGES 0x00000001u
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002u
#define KSPROPERTY_MEMBER_VALUES 0x00000003u
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001u

struct KSPROPERTY_BOUNDS_LONG {
  union {
    struct {
      LONG SignedMinimum;
      LONG SignedMaximum;
    };
    struct {
      ULONG UnsignedMinimum;
      ULONG UnsignedMaximum;
    };
  };
};

struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

DEFINE_GUID(KSPROPTYPESETID_General, 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

// The node type that marks a vendor's own unit, e.g. a UVC extension unit.
DEFINE_GUID(KSNODETYPE_DEV_SPECIFIC, 0x941C7AC0, 0xC559, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
