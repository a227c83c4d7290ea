# 64-bit ARM (Debian arm64) with Debian's cross toolchain:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake ...
set(BRINDLECAP_TRIPLE aarch64-linux-gnu)
set(BRINDLECAP_PROCESSOR aarch64)
set(BRINDLECAP_QEMU qemu-aarch64-static)
set(BRINDLECAP_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-arm.cmake)
