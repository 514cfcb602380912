// IKsTopologyInfo: the nodes and connections of a kernel-streaming filter's topology, through
// which a camera's extension units are found (their node type is KSNODETYPE_DEV_SPECIFIC).
#pragma once
#include <ks.h>
#include <unknwn.h>

DEFINE_GUID(IID_IKsTopologyInfo, 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

struct KSTOPOLOGY_CONNECTION {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};

struct IKsTopologyInfo : public IUnknown {
  STDMETHOD(get_NumCategories)(DWORD* pdwNumCategories) PURE;
  STDMETHOD(get_Category)(DWORD dwIndex, GUID* pCategory) PURE;
  STDMETHOD(get_NumConnections)(DWORD* pdwNumConnections) PURE;
  STDMETHOD(get_ConnectionInfo)(DWORD dwIndex, KSTOPOLOGY_CONNECTION* pConnectionInfo) PURE;
  STDMETHOD(get_NodeName)(DWORD dwNodeId, WCHAR* pwchNodeName, DWORD dwBufSize, DWORD* pdwNameLen) PURE;
  STDMETHOD(get_NumNodes)(DWORD* pdwNumNodes) PURE;
  STDMETHOD(get_NodeType)(DWORD dwNodeId, GUID* pNodeType) PURE;
  STDMETHOD(CreateNodeInstance)(DWORD dwNodeId, REFIID iid, void** ppvObject) PURE;

 protected:
  ~IKsTopologyInfo() = default;
};
LUMETRA_DECLARE_IID(IKsTopologyInfo, IID_IKsTopologyInfo);
