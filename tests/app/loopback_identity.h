#pragma once

// The loopback client's identity for whole-host tests and benchmarks: made by the client itself,
// and trusted by a host the way the user's approval would have stored it.

#include <filesystem>
#include <sstream>
#include <string>

#include "e2e_support.h"
#include "permissions/trusted_peer_store.h"

namespace norvane::e2e {

struct LoopbackIdentity {
  std::string fingerprint;
  Uuid peerID;
};

// Makes (or reads) the identity the client keeps in `identityDir`; empty when the client failed.
inline LoopbackIdentity makeLoopbackIdentity(const std::string& clientBinary,
                                             const std::filesystem::path& identityDir,
                                             int* status = nullptr) {
  const std::string out =
      capture(clientBinary + " --print-identity --identity-dir " + identityDir.string(), status);
  LoopbackIdentity identity;
  std::istringstream lines(out);
  std::string key, value;
  while (lines >> key >> value) {
    if (key == "fingerprint") identity.fingerprint = value;
    if (key == "peer-id") identity.peerID = Uuid::fromString(value).value_or(Uuid{});
  }
  return identity;
}

// The host reads its trusted peers once at start, so this comes before the host starts.
inline void trustLoopbackIdentity(const LoopbackIdentity& identity, const std::string& name,
                                  const std::filesystem::path& hostDataFolder) {
  PersistentTrustedPeerStore(hostDataFolder)
      .trustPeer(TrustedPeer{identity.peerID, name, identity.fingerprint, Date::now(), std::nullopt,
                             false});
}

}  // namespace norvane::e2e
