# 32-bit ARM with hardware floating point (Debian armhf) with Debian's cross
# toolchain:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake ...
set(BRINDLECAP_TRIPLE arm-linux-gnueabihf)
set(BRINDLECAP_PROCESSOR armv7l)
set(BRINDLECAP_QEMU qemu-arm-static)
set(BRINDLECAP_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-arm.cmake)
# g++ notes on every std::map iterator passed by value that GCC 7.1 changed
# how such arguments are passed on 32-bit ARM; everything here is built by
# one compiler, so the note says nothing.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
