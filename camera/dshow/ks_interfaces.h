// The kernel-streaming interfaces a bound capture filter offers, as this backend uses them.
//
// IKsControl comes from mingw-w64's ksproxy.h, which needs ks.h's records before it (ks.h's own
// declaration is for kernel-mode builds only); its IID is in strmiids. IKsTopologyInfo is
// declared by none of mingw-w64's headers, so it is declared here from its documented
// interface, in its documented method order.
#pragma once

// Each needs the ones before it; min and max stay std's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
// clang-format on

#ifndef _IKsControl_
#error "ksproxy.h did not declare IKsControl"
#endif

namespace camera::dshow {

// {720D4AC0-7533-11D0-A5D6-28DB04C10000}
inline constexpr IID kIidKsTopologyInfo = {
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

struct IKsTopologyInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Category(DWORD index, GUID* category) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD index,
                                                       KSTOPOLOGY_CONNECTION* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD node, WCHAR* name, DWORD buffer_chars,
                                                 DWORD* name_chars) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD node, REFIID iid, void** object) = 0;
};

}  // namespace camera::dshow
