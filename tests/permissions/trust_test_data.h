/*
 * Supplies fixed ids, fingerprints and entry builders for trusted devices, so that tests can
 * compare whole lists with what a store returns or saves.
 */
#pragma once

// Devices the trust suites store and evaluate.

#include <optional>
#include <string>

#include "shared_models/identity_models.h"

namespace norvane::test {

// Sixty-four lowercase hex digits each, the form trustPeer accepts.
inline const std::string kFpA(64, 'a');
inline const std::string kFpB(64, 'b');
inline const std::string kFpC(64, 'c');
inline const Uuid kIdA = Uuid::fromString("AAAAAAAA-0000-4000-8000-000000000001").value();
inline const Uuid kIdB = Uuid::fromString("BBBBBBBB-0000-4000-8000-000000000002").value();
inline const Uuid kIdC = Uuid::fromString("CCCCCCCC-0000-4000-8000-000000000003").value();

// The defaults give an entry trusted at 100, with no last-seen time and not revoked.
inline TrustedPeer peer(const Uuid& id, const std::string& name, const std::string& fp,
                        double trustedAt = 100, std::optional<Date> lastSeen = std::nullopt,
                        bool revoked = false) {
  return TrustedPeer{id, name, fp, Date{trustedAt}, lastSeen, revoked};
}
inline TrustedPeer revokedPeer(const Uuid& id, const std::string& name, const std::string& fp) {
  return peer(id, name, fp, 100, std::nullopt, true);
}

}  // namespace norvane::test
