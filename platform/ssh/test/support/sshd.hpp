// A real sshd for tests, started on a free loopback port with its own configuration,
// host keys and log, and stopped (with every process it started) at the end.
// Key material is made once per machine with ssh-keygen into a cache directory.
// The tests log in as a dedicated user, created on first use.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv::ssh::test {

inline constexpr const char* kUser = "kvsshtest";
// The test user's password is a setting; the default serves the loopback-only sshd.
inline const std::string kPassword = [] {
  const char* value = std::getenv("KV_SSHTEST_PASSWORD");
  return std::string(value && *value ? value : "kv-Test-pa55word");
}();

inline void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serialises one-time set-up between test processes.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// Runs an account command, trying again (for up to five seconds) while another process,
// such as the JavaScript tests' peers running beside these tests, holds the account
// database's lock.
inline void run_account_command(const std::string& command) {
  for (int i = 0; i < 100; ++i) {
    if (std::system(command.c_str()) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("command failed: " + command);
}

inline void ensure_test_user() {
  FileLock lock("/tmp/kv-sshproto-user.lock");
  // Another process may make the user meanwhile: then it is there.
  const std::string useradd = std::string("useradd --create-home --shell /bin/sh ") + kUser + " >/dev/null 2>&1";
  for (int i = 0; i < 100 && ::getpwnam(kUser) == nullptr; ++i) {
    if (std::system(useradd.c_str()) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (::getpwnam(kUser) == nullptr) throw std::runtime_error("command failed: " + useradd);
  // Set every time: cheap, and survives someone else's change.
  run_account_command(std::string("echo '") + kUser + ":" + kPassword + "' | chpasswd 2>/dev/null");
}

// Host keys of every type, user keys, a host CA and a host certificate.
inline const std::string& key_dir() {
  static const std::string dir = [] {
    std::string d = "/tmp/kv-sshproto-keys-v2";
    FileLock lock("/tmp/kv-sshproto-keys.lock");
    if (::access((d + "/done").c_str(), F_OK) != 0) {
      run_or_throw("rm -rf " + d + " && mkdir -p " + d + " && chmod 755 " + d);
      const std::string kg = "ssh-keygen -q -N '' -C '' ";
      run_or_throw(kg + "-t ed25519 -f " + d + "/host_ed25519");
      run_or_throw(kg + "-t ecdsa -b 256 -f " + d + "/host_ecdsa256");
      run_or_throw(kg + "-t ecdsa -b 384 -f " + d + "/host_ecdsa384");
      run_or_throw(kg + "-t ecdsa -b 521 -f " + d + "/host_ecdsa521");
      run_or_throw(kg + "-t rsa -b 3072 -f " + d + "/host_rsa");
      run_or_throw(kg + "-t dsa -f " + d + "/host_dsa 2>/dev/null || true");
      run_or_throw(kg + "-t ed25519 -f " + d + "/host_ca");
      run_or_throw("ssh-keygen -q -s " + d + "/host_ca -h -I testhost -n 127.0.0.1 " + d + "/host_ed25519.pub");
      run_or_throw(kg + "-t ed25519 -f " + d + "/user_ed25519");
      run_or_throw(kg + "-t ecdsa -b 256 -f " + d + "/user_ecdsa256");
      run_or_throw(kg + "-t rsa -b 3072 -f " + d + "/user_rsa");
      run_or_throw(kg + "-t ed25519 -f " + d + "/user_unknown");
      run_or_throw("cat " + d + "/user_ed25519.pub " + d + "/user_ecdsa256.pub " + d + "/user_rsa.pub > " + d +
                   "/authorized_keys && chmod 644 " + d + "/*.pub " + d + "/authorized_keys");
      run_or_throw("touch " + d + "/done");
    }
    return d;
  }();
  return dir;
}

inline std::uint16_t free_port() {
  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + rng() % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

// The pids of every descendant of `root`.
inline std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      children.emplace(ppid, pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

class Sshd {
 public:
  // `extra` lines are appended to the configuration (later lines do not override earlier
  // ones in sshd, so the defaults below leave out what tests change).
  explicit Sshd(const std::string& extra = "", bool default_host_keys = true) {
    ensure_test_user();
    const std::string& keys = key_dir();
    char tmpl[] = "/tmp/kv-sshd-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    ::mkdir("/run/sshd", 0755);
    port_ = free_port();
    std::ofstream conf(dir_ + "/sshd_config");
    conf << "Port " << port_ << "\nListenAddress 127.0.0.1\nPidFile none\n";
    conf << extra << "\n";
    if (default_host_keys) {
      for (const char* k : {"host_ed25519", "host_ecdsa256", "host_rsa"})
        conf << "HostKey " << keys << "/" << k << "\n";
    }
    conf << "AllowUsers " << kUser << "\nPermitRootLogin no\nStrictModes no\n"
         << "AuthorizedKeysFile " << keys << "/authorized_keys\n"
         << "UsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication yes\nPubkeyAuthentication yes\n"
         << "MaxAuthTries 50\nMaxSessions 50\nMaxStartups 100\nUseDNS no\nLogLevel DEBUG1\n"
         << "AllowTcpForwarding yes\nAllowAgentForwarding yes\nSubsystem sftp internal-sftp\n";
    conf.close();
    const std::string log = dir_ + "/sshd.log";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // A test that dies (a timeout, a crash) takes its sshd with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string cfg = dir_ + "/sshd_config";
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), "-E", log.c_str(), nullptr);
      ::_exit(127);
    }
    wait_listening();
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd() {
    for (pid_t p : descendants(pid_)) ::kill(p, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (!std::getenv("KV_KEEP_SSHD")) run_or_throw("rm -rf " + dir_);
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string log() const { return read_file(dir_ + "/sshd.log"); }
  // Whether the log shows `text` within `limit` (the server writes it on its own time).
  bool log_shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The per-connection processes the listener started.
  std::vector<pid_t> connection_processes() const { return descendants(pid_); }

 private:
  void wait_listening() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        throw std::runtime_error("sshd exited: " + read_file(dir_ + "/sshd.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("sshd did not start listening");
  }

  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kv::ssh::test
