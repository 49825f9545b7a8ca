// SPDX-License-Identifier: Apache-2.0
// The module's entry routine: the library has no start-up or shut-down of its
// own, so every notification succeeds and nothing else happens.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
