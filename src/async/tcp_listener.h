#pragma once

#include <asio.hpp>

#include <cstdint>
#include <memory>

namespace norvane {

// A listening TCP acceptor on its own strand: dual-stack IPv6 where the system has it, IPv4
// otherwise, local address reuse on. Port 0 binds any free port. Null with `ec` set on failure.
inline std::shared_ptr<asio::ip::tcp::acceptor> openListeningAcceptor(
    const asio::any_io_executor& executor, std::uint16_t port, asio::error_code& ec) {
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(asio::make_strand(executor));
  ec.clear();
  asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v6(), port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    asio::error_code ignored;
    acceptor->close(ignored);
    ec.clear();
    endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port);
    acceptor->open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    acceptor->close(ignored);
    return nullptr;
  }
  return acceptor;
}

}  // namespace norvane
