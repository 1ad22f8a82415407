/*
 * Tests the dynamic-loading layer. SharedLibrary::Open loads a library by soname, and Bind and
 * Symbol resolve named symbols in it. LoadForProcess opens a list of libraries in order and hands
 * them to a binder that fills a function table. Failures come back as Result or Status values
 * whose text starts with the operation and the library or symbol name, followed by the loader's
 * own message. The last three tests fetch the curl, Kerberos and MariaDB tables through Get and
 * expect a second Get to return the same pointer.
 */
#include "port/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "avatica/kerberos_api.h"
#include "mysql/mariadb_api.h"
#include "port/curl_api.h"

namespace kestrom::port {
namespace {

// True when p is a prefix of s: rfind starting at position 0 can only match at index 0.
bool StartsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST(SharedLibraryTest, MissingLibraryIsAnErrorNamingIt) {
  // This soname is expected to be absent from the loader's search path, so the failure text comes
  // from the loader itself.
  Result<SharedLibrary> lib = SharedLibrary::Open("libkestrom-no-such-library.so.7");
  ASSERT_FALSE(lib);
  const std::string text = lib.error().Text();
  // The name first, then the loader's own text.
  EXPECT_TRUE(StartsWith(text, "cannot load libkestrom-no-such-library.so.7: ")) << text;
  // This phrase is the loader's wording for a file it cannot find, so the check needs a loader
  // that uses it.
  EXPECT_NE(text.find("cannot open shared object file"), std::string::npos) << text;
}

TEST(SharedLibraryTest, ResolvesFunctionsAndRefusesUnknownSymbols) {
  // libc.so.6 is already loaded into a glibc process, so this Open is expected to succeed; soname
  // returns the name as it was given.
  Result<SharedLibrary> lib = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(lib) << lib.error().Text();
  EXPECT_EQ(lib->soname(), "libc.so.6");

  // Bind takes the pointer by reference and gets the function type from it; decltype makes that
  // type exactly the one of ::strlen.
  decltype(&::strlen) len = nullptr;
  ASSERT_TRUE(lib->Bind("strlen", len));
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len("kestrom"), 7u);

  // A failed Bind must leave its target alone: untouched starts equal to len and is compared with
  // it again after the failure.
  decltype(&::strlen) untouched = len;
  Status missing = lib->Bind("kestrom_no_such_symbol", untouched);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(StartsWith(missing.error().Text(), "cannot find kestrom_no_such_symbol in libc.so.6: "))
      << missing.error().Text();
  EXPECT_EQ(untouched, len);

  // A moved-from library resolves nothing; the new owner still does.
  SharedLibrary owner = std::move(*lib);
  EXPECT_FALSE(lib->Symbol("strlen"));
  Result<void*> again = owner.Symbol("strlen");
  ASSERT_TRUE(again) << again.error().Text();
  // Symbol returns the raw address, which must be the one Bind stored for the same name.
  EXPECT_EQ(*again, reinterpret_cast<void*>(len));
}

// The smallest table LoadForProcess can fill: one field whose name is also the symbol looked up.
struct StrlenTable {
  decltype(&::strlen) strlen = nullptr;
};

// Receives the opened libraries in the order they were listed; the macro binds the field strlen
// from the first one, and return {} yields a success Status.
Status BindStrlen(std::span<const SharedLibrary> libs, StrlenTable& table) {
  KESTROM_BIND_SYMBOL(libs[0], table, strlen);
  return {};
}

TEST(SharedLibraryTest, LoadForProcessOpensInOrderAndReportsTheFirstFailure) {
  Result<StrlenTable> loaded = LoadForProcess<StrlenTable>({"libc.so.6"}, BindStrlen);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  Result<const StrlenTable*> table = TableOf(loaded);
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)->strlen("kestrom"), 7u);

  // libc opens, but the second name does not, so the result carries that name's load error, and
  // TableOf of a failed result is itself a failure.
  Result<StrlenTable> missing =
      LoadForProcess<StrlenTable>({"libc.so.6", "libkestrom-no-such-library.so.7"}, BindStrlen);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(StartsWith(missing.error().Text(), "cannot load libkestrom-no-such-library.so.7: "))
      << missing.error().Text();
  EXPECT_FALSE(TableOf(missing));

  // The binder's own failure is the result.
  Result<StrlenTable> refused = LoadForProcess<StrlenTable>(
      {"libc.so.6"}, [](std::span<const SharedLibrary>, StrlenTable&) -> Status { return Fail("not wanted"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "not wanted");
}

TEST(CurlApiTest, LoadsOnceAndCallsThrough) {
  // Get builds the curl table on first use, so this test needs libcurl at run time.
  Result<const CurlApi*> curl = CurlApi::Get();
  ASSERT_TRUE(curl) << curl.error().Text();
  ASSERT_NE((*curl)->curl_version, nullptr);
  const std::string version = (*curl)->curl_version();
  EXPECT_TRUE(StartsWith(version, "libcurl/")) << version;
  EXPECT_EQ((*curl)->curl_easy_strerror(CURLE_OK), std::string("No error"));
  // A handle made and freed through the table.
  CURL* easy = (*curl)->curl_easy_init();
  ASSERT_NE(easy, nullptr);
  // CURLOPT_URL is only stored on the handle; no transfer is performed.
  EXPECT_EQ((*curl)->curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  (*curl)->curl_easy_cleanup(easy);

  // The same pointer again, so the table is loaded once and then shared.
  Result<const CurlApi*> second = CurlApi::Get();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *curl);
}

TEST(KerberosApiTest, LoadsFunctionsAndThePrincipalNameType) {
  Result<const avatica::KerberosApi*> k = avatica::KerberosApi::Get();
  ASSERT_TRUE(k) << k.error().Text();
  // The variable's value, the OID 1.2.840.113554.1.2.2.1, not its address.
  const gss_OID name_type = (*k)->GSS_KRB5_NT_PRINCIPAL_NAME;
  ASSERT_NE(name_type, nullptr);
  constexpr std::string_view kOid = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01";
  EXPECT_EQ(std::string_view(static_cast<const char*>(name_type->elements), name_type->length), kOid);

  krb5_context ctx = nullptr;
  // krb5 calls return 0 on success; the principal is freed before the context it was parsed with.
  ASSERT_EQ((*k)->krb5_init_context(&ctx), 0);
  krb5_principal principal = nullptr;
  ASSERT_EQ((*k)->krb5_parse_name(ctx, "client@KESTROM.TEST", &principal), 0);
  // krb5_princ_realm is called directly, not through the table, because it is a macro in the krb5
  // header that reads the principal's own fields.
  const krb5_data* realm = krb5_princ_realm(ctx, principal);
  EXPECT_EQ(std::string_view(realm->data, realm->length), "KESTROM.TEST");
  (*k)->krb5_free_principal(ctx, principal);
  (*k)->krb5_free_context(ctx);
  EXPECT_EQ(*avatica::KerberosApi::Get(), *k);
}

TEST(MariaDbApiTest, LoadsOnceAndCallsThrough) {
  Result<const mysql::MariaDbApi*> api = mysql::MariaDbApi::Get();
  ASSERT_TRUE(api) << api.error().Text();
  // A handle made, set and freed through the table, without a server.
  MYSQL* m = (*api)->mysql_init(nullptr);
  ASSERT_NE(m, nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  EXPECT_EQ((*api)->mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol), 0);
  // mysql_optionsv takes the option's values as variadic arguments; this option adds a key and
  // value pair as a connection attribute.
  EXPECT_EQ((*api)->mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program", "kestrom"), 0);
  EXPECT_EQ((*api)->mysql_errno(m), 0u);
  EXPECT_EQ((*api)->mysql_error(m), std::string(""));
  (*api)->mysql_close(m);
  EXPECT_EQ(*mysql::MariaDbApi::Get(), *api);
}

}  // namespace
}  // namespace kestrom::port
