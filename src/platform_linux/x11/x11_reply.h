#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace norvane::x11 {

// xcb hands out replies and errors allocated with malloc; the caller frees them.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Owns what an xcb_*_reply call returned: `auto r = x11::reply(xcb_foo_reply(c, cookie, nullptr))`.
template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw);
}

// Whether the server has the extension (the answer is cached by xcb after the first ask).
inline bool hasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data && data->present;
}

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  bool atLeast(unsigned wantedMajor, unsigned wantedMinor) const {
    return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
  }
};

// The version the server speaks of an extension, from its query-version request:
// `x11::version(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply)`. Nothing when
// the server does not answer. Every extension names the reply's fields the same way.
template <class R, class Cookie>
std::optional<Version> version(xcb_connection_t* connection, Cookie cookie,
                               R* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  const Reply<R> r(replyOf(connection, cookie, nullptr));
  if (!r) return std::nullopt;
  return Version{static_cast<unsigned>(r->major_version), static_cast<unsigned>(r->minor_version)};
}

}  // namespace norvane::x11
