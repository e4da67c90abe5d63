/*
 * Interns atoms and reads whole window properties over XCB, each call waiting for the server's
 * reply. The public readers differ only in type and format: they all go through one helper that
 * turns any mismatch into null, then copy the value out of the reply.
 */
#include "platform_linux/x11/x11_property.h"

#include <cstring>

#include "platform_linux/x11/x11_reply.h"

namespace norvane::x11 {

namespace {

// The whole value: the length is counted in 32-bit units and the server sends what there is.
constexpr std::uint32_t kWholeProperty = UINT32_MAX / 4;

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                         xcb_atom_t type, std::uint8_t format) {
  // internAtom gives XCB_NONE when it fails, so its result can be passed on unchecked; no request
  // is sent for it.
  if (atom == XCB_NONE) return nullptr;
  auto r = reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atom, type, 0, kWholeProperty), nullptr));
  // A missing property still gets a reply, with type None and format 0, and one of another type
  // comes back without its value; both end here.
  if (!r || r->type != type || r->format != format) return nullptr;
  return r;
}

}  // namespace

xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name) {
  const auto r = reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : XCB_NONE;
}

std::optional<std::vector<std::uint32_t>> cardinalProperty(xcb_connection_t* c, xcb_window_t window,
                                                           xcb_atom_t atom) {
  return wordProperty(c, window, atom, XCB_ATOM_CARDINAL);
}

std::optional<std::vector<std::uint32_t>> wordProperty(xcb_connection_t* c, xcb_window_t window,
                                                       xcb_atom_t atom, xcb_atom_t type) {
  const auto r = property(c, window, atom, type, 32);
  if (!r) return std::nullopt;
  // The length counts items of the property's format, not bytes: three 32-bit values give 3, and
  // 12 bytes are copied.
  std::vector<std::uint32_t> values(r->value_len);
  std::memcpy(values.data(), xcb_get_property_value(r.get()),
              values.size() * sizeof(std::uint32_t));
  return values;
}

std::optional<std::string> stringProperty(xcb_connection_t* c, xcb_window_t window,
                                          xcb_atom_t atom) {
  return byteProperty(c, window, atom, XCB_ATOM_STRING);
}

std::optional<std::string> byteProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                        xcb_atom_t type) {
  const auto r = property(c, window, atom, type, 8);
  if (!r) return std::nullopt;
  // The value has no terminator and may hold zero bytes, so the length comes from the reply.
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

}  // namespace norvane::x11
