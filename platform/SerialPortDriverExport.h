// What the driver library exports. The library is compiled with hidden visibility, so a shared build
// makes only the classes and functions marked with this visible to the programs that link it; the
// platform layer underneath stays private to the library.
#pragma once

#define SERIALPORTDRIVER_EXPORT __attribute__((visibility("default")))
