// A throw-away MIT Kerberos KDC on 127.0.0.1 for SPNEGO tests: realm
// KESTROM.TEST, a client principal "client" and the service principal
// HTTP/127.0.0.1, each with its own keytab, all in a temporary folder.
// Start() returns false (and the test should skip) when the KDC tools are
// missing or the KDC does not come up. The KDC stops in the destructor.
#ifndef KESTROM_TESTS_PEERS_AVATICA_MIT_KDC_H_
#define KESTROM_TESTS_PEERS_AVATICA_MIT_KDC_H_

#include <string>

namespace kestrom::testing {

class MitKdc {
 public:
  explicit MitKdc(std::string dir) : dir_(std::move(dir)) {}
  ~MitKdc();
  MitKdc(const MitKdc&) = delete;
  MitKdc& operator=(const MitKdc&) = delete;

  // Sets KRB5_CONFIG of this process to the KDC's krb5.conf on success.
  bool Start(std::string* why);

  static constexpr const char* kRealm = "KESTROM.TEST";
  std::string krb5_conf() const { return dir_ + "/krb5.conf"; }
  std::string client_keytab() const { return dir_ + "/client.keytab"; }
  std::string service_keytab() const { return dir_ + "/http.keytab"; }
  // Runs kinit for the client into a credential cache file; its path.
  std::string Kinit(std::string* why) const;

 private:
  std::string dir_;
  int pid_ = -1;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_AVATICA_MIT_KDC_H_
