/*
 * Acts as a COM device-notification client that wakes the capture thread by setting an event on
 * its own duplicate of the caller's handle. It signals on a default-device change for the watched
 * flow in the console role, on any device state change or removal, and on a change of the
 * device-format property. Device additions are ignored, and the object deletes itself when its
 * last COM reference is released.
 */
#include "audio/endpoint_watcher_windows.hpp"

namespace morvelle {

namespace {

// PKEY_AudioEngine_DeviceFormat, spelt out so no property-key library is needed.
constexpr GUID kDeviceFormatKeyId = {0xf19f064d, 0x082c, 0x4e27, {0xbc, 0x73, 0x68, 0x82, 0xa1, 0xbb, 0x8e, 0x4c}};
constexpr DWORD kDeviceFormatKeyPid = 0;

// Returns null when duplication fails, and signal() then does nothing.
HANDLE duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

} // namespace

EndpointWatcher::EndpointWatcher(HANDLE changed, EDataFlow flow) : changed_(duplicate(changed)), flow_(flow) {}

ULONG STDMETHODCALLTYPE EndpointWatcher::AddRef() { return ++references_; }

// After the count reaches zero the object is gone, so the returned value is read from the local
// copy.
ULONG STDMETHODCALLTYPE EndpointWatcher::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE EndpointWatcher::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE EndpointWatcher::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
  // Other roles and flows are ignored, so only the console default of the watched direction wakes
  // the thread.
  if (flow == flow_ && role == eConsole) signal();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatcher::OnDeviceStateChanged(LPCWSTR, DWORD) {
  signal();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatcher::OnDeviceRemoved(LPCWSTR) {
  signal();
  return S_OK;
}

// A new device becomes relevant only if it turns default, which arrives through
// OnDefaultDeviceChanged.
HRESULT STDMETHODCALLTYPE EndpointWatcher::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE EndpointWatcher::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  if (IsEqualGUID(key.fmtid, kDeviceFormatKeyId) && key.pid == kDeviceFormatKeyPid) signal();
  return S_OK;
}

void EndpointWatcher::signal() const {
  if (changed_) SetEvent(changed_.get());
}

} // namespace morvelle
