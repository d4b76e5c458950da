// Socket addresses as both systems' socket files build and name them: the same calls on POSIX and
// on Winsock. Included by platform/linux/SocketPosix.cpp and platform/windows/SocketWindows.cpp
// after their own system headers (which declare sockaddr_storage, inet_pton, inet_ntop, htons).
#pragma once

#include <cstdint>
#include <string>

namespace net::address {

// `text`, a numeric IPv4 or IPv6 address, with `port` in `storage`; false when it is neither.
// `size` is the length of the address filled in.
template <typename Size>
bool FromNumeric(const std::string& text, std::uint16_t port, sockaddr_storage& storage, Size& size) {
  storage = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = static_cast<Size>(sizeof *v4);
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = static_cast<Size>(sizeof *v6);
    return true;
  }
  return false;
}

inline std::uint16_t Port(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

// "127.0.0.1:40312", "[::1]:40312"; empty for other kinds of address (a local socket's).
inline std::string PeerName(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(Port(storage));
  }
  if (storage.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(Port(storage));
  }
  return {};
}

}  // namespace net::address
