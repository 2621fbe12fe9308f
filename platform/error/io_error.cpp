/*
 * Builds IoError values and renders them. Each factory sets a form (Os, Custom, Error or Kind) and
 * the fields that form uses: an errno code, a kind, an inner debug text or a display text. debug()
 * renders through the builder in error/debug.hpp and display() gives human text, both switching on
 * the same form. kKinds gives each kind's name and description, and kind_of_errno maps errno
 * values onto kinds.
 */
#include "error/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "error/debug.hpp"

namespace kv::err {

namespace {
struct KindInfo {
  std::string_view name;
  std::string_view description;
};

// Indexed directly by the ErrorKind value, so the entries must stay in the enum's order; the
// static_assert below checks only the count, not the order.
constexpr KindInfo kKinds[] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"FilesystemQuotaExceeded", "filesystem quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
};
// Uncategorized must be the last kind: the table has exactly one entry for each value from 0 up to
// it.
static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);
}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKinds[static_cast<int>(kind)].name; }
std::string_view kind_description(ErrorKind kind) { return kKinds[static_cast<int>(kind)].description; }

ErrorKind kind_of_errno(int code) {
  switch (code) {
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EBUSY: return ErrorKind::ResourceBusy;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EDEADLK: return ErrorKind::Deadlock;
    case EDQUOT: return ErrorKind::FilesystemQuotaExceeded;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    case EISDIR: return ErrorKind::IsADirectory;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case ENOENT: return ErrorKind::NotFound;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSPC: return ErrorKind::StorageFull;
    case ENOSYS: return ErrorKind::Unsupported;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return ErrorKind::NotSeekable;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    // Both access errors map to PermissionDenied, and any code not listed falls to Uncategorized.
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EAGAIN: return ErrorKind::WouldBlock;
    default: return ErrorKind::Uncategorized;
  }
}

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
#else
  // The XSI form reports failure by a nonzero return, and the text then carries the code number
  // instead.
  if (strerror_r(code, buf, sizeof buf) != 0) return "Unknown error " + std::to_string(code);
  return std::string(buf);
#endif
}

IoError IoError::os(int code) {
  IoError e;
  e.form_ = Form::Os;
  e.code_ = code;
  e.kind_ = kind_of_errno(code);
  return e;
}

// errno is read when this runs, so call it straight after the failing call, before anything else
// can change errno.
IoError IoError::last_os_error() { return os(errno); }

IoError IoError::from(const std::error_code& ec) {
  // Standalone Asio reports the system's errors (an errno) in a category of its own,
  // "asio.system", distinct from std::system_category.
  const std::string_view category = ec.category().name();
  // Those three categories carry a raw errno value, so they become the Os form with a kind from
  // kind_of_errno.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category() ||
      category == "asio.system") {
    return os(ec.value());
  }
  // Asio's other categories: what is left are end of file and library texts.
  if (ec.message() == "End of file") return of_kind(ErrorKind::UnexpectedEof);
  return custom_text(ErrorKind::Other, ec.message());
}

// inner_debug is placed verbatim inside the Custom rendering and inner_display is what display()
// returns, so the caller decides both texts.
IoError IoError::custom(ErrorKind kind, std::string inner_debug, std::string inner_display) {
  IoError e;
  e.form_ = Form::Custom;
  e.kind_ = kind;
  e.text_ = std::move(inner_debug);
  e.display_ = std::move(inner_display);
  return e;
}

IoError IoError::custom_text(ErrorKind kind, std::string_view text) {
  // The debug side is the quoted text and the display side the raw text: custom_text(Other, "eof")
  // debugs as Custom { kind: Other, error: "eof" } and displays as eof.
  return custom(kind, quote(text), std::string(text));
}

// Keeps the message unquoted; debug() quotes it when rendering and display() returns it as is.
IoError IoError::with_message(ErrorKind kind, std::string message) {
  IoError e;
  e.form_ = Form::Error;
  e.kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

IoError IoError::of_kind(ErrorKind kind) {
  IoError e;
  e.form_ = Form::Kind;
  e.kind_ = kind;
  return e;
}

std::string IoError::debug() const {
  switch (form_) {
    case Form::Os: {
      const std::string code = std::to_string(code_);
      const std::string message = quote(errno_text(code_));
      // Fields come in the order code, kind, message; only message is quoted, and kind is the bare
      // name from kKinds.
      return record("Os", {{"code", code}, {"kind", kind_name(kind_)}, {"message", message}});
    }
    case Form::Custom: return record("Custom", {{"kind", kind_name(kind_)}, {"error", text_}});
    case Form::Error: {
      const std::string message = quote(text_);
      return record("Error", {{"kind", kind_name(kind_)}, {"message", message}});
    }
    // of_kind(TimedOut) renders as Kind(TimedOut) and displays as "timed out".
    case Form::Kind: return tuple("Kind", {kind_name(kind_)});
  }
  // Reached only for a form value outside the four enumerators, giving an empty rendering.
  return {};
}

std::string IoError::display() const {
  switch (form_) {
    // For code N this gives the system's text for N followed by " (os error N)".
    case Form::Os: return errno_text(code_) + " (os error " + std::to_string(code_) + ")";
    case Form::Custom: return display_;
    case Form::Error: return text_;
    case Form::Kind: return std::string(kind_description(kind_));
  }
  return {};
}

}  // namespace kv::err
