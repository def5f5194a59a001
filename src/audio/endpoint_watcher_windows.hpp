#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>

#include "platform/win_handle.hpp"

namespace morvelle {

// The device notifications that concern capture from one data flow. The system calls these on
// threads of its own; each only signals the capture thread's event, which does the work. A COM
// object: reference-counted, created with one reference.
class EndpointWatcher final : public IMMNotificationClient {
public:
  // `changed` is duplicated, so a late call can still signal it after the capture has gone.
  EndpointWatcher(HANDLE changed, EDataFlow flow);
  EndpointWatcher(const EndpointWatcher&) = delete;
  EndpointWatcher& operator=(const EndpointWatcher&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;

  // A new default device for the flow, in the console role.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR device_id) override;
  // Any device disabled, unplugged or removed (the capture thread checks whether it was its own).
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR device_id, DWORD new_state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR device_id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR device_id) override;
  // A device's shared-mode format changed: its streams are invalidated and must be opened anew.
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR device_id, const PROPERTYKEY key) override;

private:
  ~EndpointWatcher() = default;
  void signal() const;

  std::atomic<ULONG> references_{1};
  platform::WinHandle changed_;
  EDataFlow flow_;
};

} // namespace morvelle
