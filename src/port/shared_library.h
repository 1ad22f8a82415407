// A shared library opened at run time, by its soname.
//
// SharedLibrary::Open maps the library (and what it needs) with every
// symbol bound at once and none of them made global, so that a library the
// program may go without costs nothing until the first use that needs it.
// Failures are values naming the library and the loader's own text:
// "cannot load libcurl.so.4: <loader text>", "cannot find curl_easy_init in
// libcurl.so.4: <loader text>".
//
// Ownership: the object owns one reference on the library and drops it when
// destroyed; opening a soname that the process has already loaded (linked
// or opened) returns that same library. Pointers taken from it stay valid
// only while a reference lives: a table of functions that serves the whole
// process calls KeepForProcess() once it is bound.
//
// Threading: Open and Symbol may be called from any thread.
//
// LoadForProcess below is the one way the program loads a library it may
// go without: a table of functions bound on first use and kept until exit.
#ifndef KESTROM_PORT_SHARED_LIBRARY_H_
#define KESTROM_PORT_SHARED_LIBRARY_H_

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrom::port {

class SharedLibrary {
 public:
  // Opens `soname` ("libcurl.so.4"), searched as the dynamic loader does.
  static Result<SharedLibrary> Open(const std::string& soname);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the function or variable `name`.
  Result<void*> Symbol(const char* name) const;

  // Binds the function or variable `name` to `out`, a pointer of its own
  // type; a symbol at address 0 is a failure too. `out` is left untouched
  // on failure.
  template <typename T>
  Status Bind(const char* name, T*& out) const {
    Result<void*> address = NonNullSymbol(name);
    if (!address) return Fail(address.error());
    out = reinterpret_cast<T*>(*address);
    return {};
  }

  const std::string& soname() const { return soname_; }

  // Keeps the library mapped for the life of the process: the reference
  // is given up without being dropped, and this object resolves nothing
  // more. For tables of functions that any code may call until exit.
  void KeepForProcess() { handle_ = nullptr; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}

  Result<void*> NonNullSymbol(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
};

// Binds the member `name` of the table `table` to the symbol of the same
// name in `lib`; returns the failure from the enclosing function (of
// Status type) when it cannot.
#define KESTROM_BIND_SYMBOL(lib, table, name) \
  if (Status bound = (lib).Bind(#name, (table).name); !bound) return bound

// A table of functions for the whole process: opens `sonames` in order and
// calls `bind(libraries, table)` (libraries[i] is sonames[i]), which binds
// the table's members and may finish whatever set-up the table needs. Once
// `bind` succeeds the libraries stay mapped until exit (KeepForProcess);
// on the first failure, which is the result, none stays mapped.
//
// Meant for a table loaded once, on first use, through a function-local
// static, which also makes concurrent first calls wait for the one that
// loads:
//
//   Result<const CurlApi*> CurlApi::Get() {
//     static const Result<CurlApi> table = port::LoadForProcess<CurlApi>({"libcurl.so.4"}, BindCurl);
//     return port::TableOf(table);
//   }
template <typename Table, typename Bind>
Result<Table> LoadForProcess(std::initializer_list<const char*> sonames, Bind bind) {
  std::vector<SharedLibrary> libraries;
  for (const char* soname : sonames) {
    Result<SharedLibrary> lib = SharedLibrary::Open(soname);
    if (!lib) return Fail(lib.error());
    libraries.push_back(std::move(*lib));
  }
  Table table;
  if (Status bound = bind(std::span<const SharedLibrary>(libraries), table); !bound) return Fail(bound.error());
  for (SharedLibrary& lib : libraries) lib.KeepForProcess();
  return table;
}

// The address of a loaded table, or the failure that loading it ended in.
template <typename Table>
Result<const Table*> TableOf(const Result<Table>& loaded) {
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

}  // namespace kestrom::port

#endif  // KESTROM_PORT_SHARED_LIBRARY_H_
