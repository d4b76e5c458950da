// What the driver library exports.
//
// Linux: the library is compiled with hidden visibility, so a shared build makes only the classes
// and functions marked with this visible to the programs that link it; the platform layer
// underneath stays private to the library.
//
// Windows: a DLL exports what is marked (dllexport while the library itself is compiled, with
// SERIALPORTDRIVER_BUILDING), and a program imports it (dllimport). A static library, and the
// programs that link one, define SERIALPORTDRIVER_STATIC: nothing is exported or imported.
#pragma once

#if defined(_WIN32)
#if defined(SERIALPORTDRIVER_BUILDING)
#define SERIALPORTDRIVER_EXPORT __declspec(dllexport)
#elif defined(SERIALPORTDRIVER_STATIC)
#define SERIALPORTDRIVER_EXPORT
#else
#define SERIALPORTDRIVER_EXPORT __declspec(dllimport)
#endif
#else
#define SERIALPORTDRIVER_EXPORT __attribute__((visibility("default")))
#endif
