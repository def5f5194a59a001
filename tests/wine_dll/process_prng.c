/* A stand-in for bcryptprimitives.dll, which every Windows 10 and 11 has and Wine 8 lacks:
 * wgpu_native.dll imports ProcessPrng from it. For running the Windows build under Wine in tests
 * only; it never goes into the packaged folder. */
#include <windows.h>

#include <bcrypt.h>

#include <limits.h>

/* Fills the buffer from the system's random generator; like the real one, it always succeeds. */
__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : (ULONG)size;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return FALSE;
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
