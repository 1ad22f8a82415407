/*
 * Brings up a private MIT Kerberos KDC in dir_. Start checks that the tools exist and picks a
 * loopback port. It writes krb5.conf, kdc.conf and an empty ACL, then runs kdb5_util and
 * kadmin.local through the shell to create the database, two principals and their keytabs. It then
 * forks krb5kdc and polls until the port accepts TCP connections. On success it points this
 * process's KRB5_CONFIG at the generated file; Kinit also passes that file to kinit explicitly.
 * The destructor stops and reaps the child.
 */
#include "peers/avatica/mit_kdc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kestrom::testing {
namespace {

// Binding to port 0 lets the kernel choose a free loopback port; the socket is closed at once so
// krb5kdc can bind that number.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A successful TCP connect is taken as the KDC being up.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// X_OK requires the file to be executable, not merely present.
bool Exists(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

// pid_ is positive only while a forked KDC is owned; Start sets it to -1 when the child has
// already been reaped.
MitKdc::~MitKdc() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool MitKdc::Start(std::string* why) {
  for (const char* tool : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local"}) {
    if (!Exists(tool)) {
      *why = std::string(tool) + " is not installed";
      return false;
    }
  }
  const int port = FreePort();
  const std::string realm = kRealm;
  // DNS lookups are off so the realm resolves only from this file. udp_preference_limit = 1 makes
  // clients use TCP for any message larger than one byte, which is the transport Listening probes.
  std::ofstream(dir_ + "/krb5.conf") << "[libdefaults]\n default_realm = " << realm
                                     << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                                        " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                                        "[realms]\n "
                                     << realm << " = {\n  kdc = 127.0.0.1:" << port << "\n }\n";
  // The KDC serves UDP and TCP on the same chosen port; its database, stash, ACL and log all live
  // under dir_.
  std::ofstream(dir_ + "/kdc.conf") << "[kdcdefaults]\n kdc_ports = " << port << "\n kdc_tcp_ports = " << port
                                    << "\n[realms]\n " << realm << " = {\n  database_name = " << dir_
                                    << "/principal\n  key_stash_file = " << dir_ << "/stash\n  acl_file = " << dir_
                                    << "/kadm5.acl\n }\n[logging]\n kdc = FILE:" << dir_ << "/kdc.log\n";
  std::ofstream(dir_ + "/kadm5.acl") << "";
  const std::string env = "KRB5_CONFIG=" + dir_ + "/krb5.conf KRB5_KDC_PROFILE=" + dir_ + "/kdc.conf ";
  // Output of every setup command is appended to setup.log, and Kinit appends to it too.
  const std::string quiet = " >>" + dir_ + "/setup.log 2>&1";
  // Order matters: the database must exist before principals are added, and each principal before
  // ktadd exports its key.
  const std::string cmds[] = {
      env + "/usr/sbin/kdb5_util -r " + realm + " create -s -P kestrom-master" + quiet,
      env + "/usr/sbin/kadmin.local -r " + realm + " -q 'addprinc -randkey client@" + realm + "'" + quiet,
      env + "/usr/sbin/kadmin.local -r " + realm + " -q 'addprinc -randkey HTTP/127.0.0.1@" + realm + "'" + quiet,
      env + "/usr/sbin/kadmin.local -r " + realm + " -q 'ktadd -k " + client_keytab() + " client@" + realm + "'" +
          quiet,
      env + "/usr/sbin/kadmin.local -r " + realm + " -q 'ktadd -k " + service_keytab() + " HTTP/127.0.0.1@" + realm +
          "'" + quiet,
  };
  for (const std::string& cmd : cmds) {
    if (std::system(cmd.c_str()) != 0) {
      *why = "KDC set-up failed: " + cmd;
      return false;
    }
  }
  pid_ = ::fork();
  // The child exports the same two variables and runs krb5kdc with -n so it stays in the
  // foreground and pid_ is the KDC itself. _exit(127) ends the child without running the parent's
  // cleanup if execl fails.
  if (pid_ == 0) {
    ::setenv("KRB5_CONFIG", (dir_ + "/krb5.conf").c_str(), 1);
    ::setenv("KRB5_KDC_PROFILE", (dir_ + "/kdc.conf").c_str(), 1);
    ::execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", "-r", kRealm, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up to 100 probes 100 ms apart, about 10 seconds in all.
  for (int i = 0; i < 100; ++i) {
    if (Listening(port)) {
      ::setenv("KRB5_CONFIG", krb5_conf().c_str(), 1);
      return true;
    }
    int status = 0;
    // WNOHANG notices a KDC that died during start-up; clearing pid_ keeps the destructor from
    // signalling or waiting on it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "krb5kdc exited";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *why = "krb5kdc did not start listening";
  return false;
}

// Uses the client keytab instead of a password and writes the ticket to dir_/ccache. It returns
// that path, or an empty string with why set when kinit exits non-zero.
std::string MitKdc::Kinit(std::string* why) const {
  const std::string cache = dir_ + "/ccache";
  const std::string cmd = "KRB5_CONFIG=" + krb5_conf() + " kinit -k -t " + client_keytab() + " -c FILE:" + cache +
                          " client@" + kRealm + " >>" + dir_ + "/setup.log 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *why = "kinit failed";
    return "";
  }
  return cache;
}

}  // namespace kestrom::testing
