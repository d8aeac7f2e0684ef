// What the macOS SDK's <stdio.h> (through <sys/stdio.h>) declares for the no-replace rename,
// with the same signature and flag value. Only for compiling the macOS branch of the file
// system for syntax on Linux, where there is no Mac to build on; a real macOS build uses the SDK.
#pragma once
#include <stdio.h>

#ifndef RENAME_EXCL
#define RENAME_EXCL 0x00000004
#endif
extern "C" int renameatx_np(int fromfd, const char* from, int tofd, const char* to,
                            unsigned int flags);
