#pragma once

namespace norvane::signaling_intake {

// What the coordinator's receiving loop does with an accepted signaling message the moment it
// arrives. Only what the handling loop can still use waits for it, and the handling loop may be
// held for up to a minute by a trust prompt or for seconds by a session's start: anything else
// is dealt with now, so a peer's junk never piles up there, and a stranger learns at once that
// the host is busy.

struct Facts {
  enum class Kind {
    clientOffer,  // an offer from a peer in the client role
    otherOffer,   // an offer from a peer in another role
    candidate,
    other,  // any other event: nothing for the host to do
  };
  Kind kind = Kind::other;
  // Offers: the sender's key is trusted, or it is the running session's client.
  bool senderTrusted = false;
  // A session runs (or is being answered).
  bool sessionActive = false;
  // Candidates: for the session that runs.
  bool forActiveSession = false;
  // A stranger's offer waits in the handling queue or before the user, on a connection still
  // open: it will have the one prompt.
  bool pairingPending = false;
  // Offers: the sender's key, or its address, had a prompt declined within the cooldown, or has
  // held the prompt as long as it may for now.
  bool coolingDown = false;
  // Offers: a device that asked before the sender waits for the prompt and may have it now.
  bool othersWaitAhead = false;
};

enum class Action {
  // Waits for the handling loop.
  queue,
  // Handled now: it is only logged and dropped.
  dropNow,
  // The busy answer now, for a stranger while another client's session runs.
  busyAnotherSession,
  // The busy answer now, for a stranger while another's pairing request waits.
  busyPairingPending,
  // The busy answer now, for a stranger whose key or address was declined a moment ago or has
  // held the prompt its share of late.
  busyCoolingDown,
  // The busy answer now, for a stranger while devices that asked before it wait for their turns.
  busyOthersWaitAhead,
};

Action triage(const Facts& facts);

}  // namespace norvane::signaling_intake
