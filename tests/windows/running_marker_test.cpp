#include <gtest/gtest.h>

#include <windows.h>

#include "platform/running_marker.hpp"

namespace morvelle {
namespace {

// Whether the mutex can be opened as the installer opens it.
DWORD open_as_installer() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, platform::kRunningMutexName);
  if (mutex == nullptr) return GetLastError();
  CloseHandle(mutex);
  return ERROR_SUCCESS;
}

// The installer sees the marker while any copy holds it, and not once the last has let go.
TEST(RunningMarker, TheInstallerSeesItWhileACopyHoldsIt) {
  EXPECT_EQ(open_as_installer(), DWORD{ERROR_FILE_NOT_FOUND});
  {
    auto first = platform::hold_running_marker();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(open_as_installer(), DWORD{ERROR_SUCCESS});
    {
      auto second = platform::hold_running_marker();
      ASSERT_TRUE(second) << second.error().to_string();
    }
    EXPECT_EQ(open_as_installer(), DWORD{ERROR_SUCCESS}) << "a second copy's end took the first one's marker";
  }
  EXPECT_EQ(open_as_installer(), DWORD{ERROR_FILE_NOT_FOUND});
}

} // namespace
} // namespace morvelle
