// A stand-in for the client library, for the restore program that the tests start: it
// hands every call on to the real library (named by $PELVAR_REAL_FBCLIENT) and gives the
// verbose output of a service back in small pieces, each answered as the services manager
// answers while the service is still writing the rest: a piece asked for by lines comes
// bare, a piece of the output as it stands comes marked "truncated". The pieces end after
// every blank and after at most seven bytes, so every line of the output reaches the
// reader cut where a busy server may cut it; and the service is let go slowly.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

// The client library's own types: the sanitized restore program calls these functions
// through pointers of the library's types, and clang's UndefinedBehaviorSanitizer checks
// that a called function's type is the pointer's.
using Status = intptr_t;
using Handle = unsigned int;
using Reserved = int;

constexpr char kEnd = 1, kTruncated = 2, kLine = 62, kToEof = 63;

void* Real(const char* name) {
  static void* module = [] {
    const char* path = std::getenv("PELVAR_REAL_FBCLIENT");
    return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  if (module == nullptr) std::abort();
  void* entry = dlsym(module, name);
  if (entry == nullptr) std::abort();
  return entry;
}

template <class Fn>
Fn RealCall(const char* name) {
  return reinterpret_cast<Fn>(Real(name));
}

// The pieces of the last answer not given out yet, each a whole answer.
std::deque<std::string> pieces;

std::string Answer(char item, const std::string& text, const std::string& markers) {
  std::string out(1, item);
  out.push_back(static_cast<char>(text.size() & 0xFF));
  out.push_back(static_cast<char>(text.size() >> 8));
  return out + text + markers;
}

void Cut(char item, const std::string& text, const std::string& markers) {
  const std::string early = item == kToEof ? std::string{kTruncated, kEnd} : std::string{kEnd};
  size_t from = 0;
  while (from < text.size()) {
    size_t to = from;
    while (to < text.size() && to - from < 7) {
      if (text[to++] == ' ') break;
    }
    pieces.push_back(Answer(item, text.substr(from, to - from), to == text.size() ? markers : early));
    from = to;
  }
}

void Give(char* buffer, unsigned short length) {
  const std::string piece = pieces.front();
  pieces.pop_front();
  std::memset(buffer, 0, length);
  std::memcpy(buffer, piece.data(), std::min<size_t>(piece.size(), length));
}

}  // namespace

extern "C" {

Status isc_service_attach(Status* status, unsigned short name_length, const char* name, Handle* handle,
                          unsigned short spb_length, const char* spb) {
  using Fn = Status (*)(Status*, unsigned short, const char*, Handle*, unsigned short, const char*);
  return RealCall<Fn>("isc_service_attach")(status, name_length, name, handle, spb_length, spb);
}

Status isc_service_detach(Status* status, Handle* handle) {
  pieces.clear();
  // Slow to let the service go, as a busy server is: the restore program ends a while
  // after it has passed on the last line of the output.
  timespec pause{0, 300 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  return RealCall<Status (*)(Status*, Handle*)>("isc_service_detach")(status, handle);
}

Status isc_service_start(Status* status, Handle* handle, Reserved* reserved, unsigned short spb_length,
                         const char* spb) {
  pieces.clear();
  using Fn = Status (*)(Status*, Handle*, Reserved*, unsigned short, const char*);
  return RealCall<Fn>("isc_service_start")(status, handle, reserved, spb_length, spb);
}

Status isc_service_query(Status* status, Handle* handle, Reserved* reserved, unsigned short send_length,
                         const char* send, unsigned short request_length, const char* request,
                         unsigned short buffer_length, char* buffer) {
  if (!pieces.empty()) {
    status[0] = 1;
    status[1] = 0;
    status[2] = 0;
    Give(buffer, buffer_length);
    return 0;
  }
  using Fn = Status (*)(Status*, Handle*, Reserved*, unsigned short, const char*, unsigned short, const char*,
                        unsigned short, char*);
  const Status result = RealCall<Fn>("isc_service_query")(status, handle, reserved, send_length, send,
                                                          request_length, request, buffer_length, buffer);
  if (result != 0 || buffer_length < 3) return result;
  const char item = buffer[0];
  if (item != kLine && item != kToEof) return result;
  const size_t length = static_cast<unsigned char>(buffer[1]) | (static_cast<unsigned char>(buffer[2]) << 8);
  if (length < 2 || 3 + length > buffer_length) return result;
  const std::string text(buffer + 3, length);
  std::string markers;
  for (size_t at = 3 + length; at < buffer_length; ++at) {
    markers.push_back(buffer[at]);
    if (buffer[at] == kEnd) break;
  }
  Cut(item, text, markers);
  Give(buffer, buffer_length);
  return result;
}

int isc_sqlcode(const Status* status) {
  return RealCall<int (*)(const Status*)>("isc_sqlcode")(status);
}

int fb_interpret(char* buffer, unsigned int length, const Status** status) {
  return RealCall<int (*)(char*, unsigned int, const Status**)>("fb_interpret")(buffer, length, status);
}

int isc_interprete(char* buffer, Status** status) {
  return RealCall<int (*)(char*, Status**)>("isc_interprete")(buffer, status);
}

int fb_shutdown(unsigned int timeout, int reason) {
  return RealCall<int (*)(unsigned int, int)>("fb_shutdown")(timeout, reason);
}

}  // extern "C"
