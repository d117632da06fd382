/*
 * Loads shared objects with dlopen and looks up their symbols; a failure is reported as an errno
 * code plus dlerror's text.
 */
#include <dlfcn.h>

#include <cerrno>

#include "sys/dynlib.h"

const char SYS_DL_EXT[] = ".so";
const unsigned long SYS_DL_NO_EXPORT = ENOENT;

SysLib sys_dl_open(std::string_view path, SysError* error) {
  errno = 0;
  void* h = ::dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const int code = errno;
    const char* why = ::dlerror();
    // dlopen need not set errno, so a zero code falls back to ENOENT, the value of
    // SYS_DL_NO_EXPORT.
    error->code = code ? static_cast<unsigned long>(code) : ENOENT;
    error->text = why ? why : "dlopen failed";
  }
  return SysLib(reinterpret_cast<SysLibHandle>(h));
}

SysLibHandle sys_dl_program() {
  // The handle to the program itself is opened once, on the first call, and kept open.
  static void* const self = ::dlopen(nullptr, RTLD_NOW);
  return reinterpret_cast<SysLibHandle>(self);
}

void* sys_dl_sym(SysLibHandle lib, const char* name) {
  return lib && name ? ::dlsym(reinterpret_cast<void*>(lib), name) : nullptr;
}

// This platform gives no image address: the result is always null.
const void* sys_dl_image(SysLibHandle) { return nullptr; }

void sys_dl_close(SysLibHandle lib) {
  if (lib) ::dlclose(reinterpret_cast<void*>(lib));
}

bool sys_dl_is_loaded(std::string_view path) {
  void* h = ::dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);  // NOLOAD still took a reference
  return true;
}
