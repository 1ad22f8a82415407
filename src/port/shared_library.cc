/*
 * Wraps dlopen, dlsym and dlclose: Open loads a library with immediate, local binding and keeps
 * the handle with its soname for error text. A move hands the handle over and leaves the source
 * null, so each handle is closed by one object only. Symbol tells dlsym's two kinds of null result
 * apart through dlerror.
 */
#include "port/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace kestrom::port {
namespace {

// The loader's text for the last failure of this thread.
std::string LoaderText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail("cannot load " + soname + ": " + LoaderText());
  return SharedLibrary(handle, soname);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), soname_(std::move(other.soname_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The reference this object held is dropped before it takes over the other's.
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    soname_ = std::move(other.soname_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return Fail(std::string("cannot find ") + name + ": no library is open");
  (void)dlerror();  // a null symbol is told from a failure by the loader's text
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    const char* text = dlerror();
    // A null address with no loader text is a symbol whose value really is null: it is returned as
    // success here, and NonNullSymbol turns it into a failure.
    if (text != nullptr) return Fail(std::string("cannot find ") + name + " in " + soname_ + ": " + text);
  }
  return address;
}

Result<void*> SharedLibrary::NonNullSymbol(const char* name) const {
  Result<void*> address = Symbol(name);
  if (address && *address == nullptr) {
    return Fail(std::string("cannot find ") + name + " in " + soname_ + ": the symbol is null");
  }
  return address;
}

}  // namespace kestrom::port
